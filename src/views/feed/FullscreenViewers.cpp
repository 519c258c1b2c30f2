#include "views/feed/FullscreenViewers.h"

#include "cache/FeedMediaCacheStore.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "platform/os/MediaPicker.h"
#include "views/feed/Mp4TrackInfo.h"
#include "views/feed/OfflineFeedImageView.h"
#include "views/feed/ShareSheet.h"
#include "views/feed/VideoPlayback.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {

QPushButton* barButton(const QString& text, const QString& symbol, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Typography::systemFont(16, QFont::DemiBold));
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; background: transparent; padding: 4px; }"));
    if (!symbol.isEmpty()) {
        button->setIcon(Icons::icon(symbol, Qt::white));
        button->setIconSize(QSize(20, 20));
        button->setAccessibleName(QStringLiteral("Teilen"));
    }
    return button;
}

void openShare(QWidget* parent, ShareSheet::Item item)
{
    auto* sheet = new ShareSheet(std::move(item), parent);
    sheet->open();
}

} // namespace

bool keepUsableVideoFile(const QString& path)
{
    QFile file(path);
    QByteArray head;
    if (file.open(QIODevice::ReadOnly))
        head = file.read(12);
    file.close();
    // Matroska and WebM (older posts) are kept too: the player plays what
    // the media framework can, and a file deleted here would be fetched
    // again at every appearance.
    if (MediaPicker::isMp4Container(head) || head.startsWith(QByteArray::fromHex("1a45dfa3")))
        return true;
    qWarning().noquote() << QStringLiteral("🗑️ Unbrauchbare Videodatei aus dem Cache entfernt: ") + QFileInfo(path).fileName();
    QFile::remove(path);
    return false;
}

FullscreenBar::FullscreenBar(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 10);
    auto* done = barButton(QStringLiteral("Fertig"), {}, this);
    auto* share = barButton({}, QStringLiteral("square.and.arrow.up"), this);
    connect(done, &QPushButton::clicked, this, &FullscreenBar::done);
    connect(share, &QPushButton::clicked, this, &FullscreenBar::share);
    row->addWidget(done);
    row->addStretch();
    row->addWidget(share);
}

void FullscreenBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, int(255 * 0.35)));
}

// --- Image -------------------------------------------------------------------

FullscreenImageView::FullscreenImageView(const QUrl& url, QWidget* parent)
    : QWidget(parent)
    , m_url(url)
    , m_bar(new FullscreenBar(this))
{
    setMinimumSize(320, 240);
    connect(m_bar, &FullscreenBar::done, this, &FullscreenImageView::doneRequested);
    connect(m_bar, &FullscreenBar::share, this, [this] { openShare(this, {{}, {}, m_url}); });
}

void FullscreenImageView::toggleControls()
{
    m_showControls = !m_showControls;
    m_bar->setVisible(m_showControls);
}

void FullscreenImageView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_image.isNull())
        loadImage();
}

void FullscreenImageView::loadImage()
{
    m_loading = true;
    m_errorMessage.reset();
    update();
    auto task = [](QPointer<FullscreenImageView> self, QUrl url) -> QCoro::Task<void> {
        std::optional<QImage> image;
        if (url.isLocalFile()) {
            QImage local;
            if (local.load(url.toLocalFile()))
                image = local;
        } else {
            image = FeedMediaCacheStore::shared().cachedImage(url);
            if (!image) {
                const auto result = co_await FeedMediaCacheStore::shared().loadImage(url);
                image = result.value;
            }
        }
        if (!self)
            co_return;
        if (image)
            self->m_image = *image;
        else
            self->m_errorMessage = QStringLiteral("Fehler beim Laden des Bildes.");
        self->m_loading = false;
        self->update();
        emit self->loadFinished();
    };
    task(QPointer<FullscreenImageView>(this), m_url);
}

void FullscreenImageView::resizeEvent(QResizeEvent*)
{
    m_bar->setGeometry(0, 0, width(), m_bar->sizeHint().height());
}

void FullscreenImageView::mouseReleaseEvent(QMouseEvent*) { toggleControls(); }

void FullscreenImageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!m_image.isNull()) {
        paintImageFilled(p, m_image, rect(), 0, true);
    } else if (m_loading) {
        paintSpinner(p, rect().center(), 14, Qt::white);
        QTimer::singleShot(50, this, qOverload<>(&QWidget::update));
    } else if (m_errorMessage) {
        const QPixmap icon = Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), AppTheme::accent(), 34, devicePixelRatioF());
        p.drawPixmap(QPointF(width() / 2.0 - 17, height() / 2.0 - 40), icon);
        p.setPen(Qt::white);
        p.setFont(Typography::font(TextStyle::Body));
        p.drawText(QRect(16, height() / 2, width() - 32, 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, *m_errorMessage);
    }
}

// --- Video -------------------------------------------------------------------

FullscreenVideoView::FullscreenVideoView(const QUrl& url, QWidget* parent)
    : QWidget(parent)
    , m_url(url)
    , m_bar(new FullscreenBar(this))
{
    setMinimumSize(320, 240);
    m_bar->hide();
    connect(m_bar, &FullscreenBar::done, this, &FullscreenVideoView::doneRequested);
    connect(m_bar, &FullscreenBar::share, this, [this] { openShare(this, {m_url.isLocalFile() ? m_url.toLocalFile() : QString(), {}, m_url}); });
}

void FullscreenVideoView::toggleControls()
{
    m_showControls = !m_showControls;
    m_bar->setVisible(m_showControls);
    m_bar->raise();
}

void FullscreenVideoView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_player)
        m_player->play();
    else
        setupPlayer();
}

void FullscreenVideoView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_player)
        m_player->pause();
}

void FullscreenVideoView::setupPlayer()
{
    if (m_settingUp)
        return;
    m_settingUp = true;
    m_errorMessage.reset();
    update();
    auto task = [](QPointer<FullscreenVideoView> self, QUrl url) -> QCoro::Task<void> {
        std::optional<QString> path;
        QString failure;
        if (url.isLocalFile()) {
            if (QFileInfo::exists(url.toLocalFile()))
                path = url.toLocalFile();
            else
                failure = QStringLiteral("Die Datei fehlt.");
        } else {
            const auto result = co_await FeedMediaCacheStore::shared().loadFile(url, QStringLiteral("mp4"));
            path = result.value;
            failure = result.error.localizedDescription();
        }
        if (path && !keepUsableVideoFile(*path)) {
            path.reset();
            failure = QStringLiteral("Die Datei ist kein lesbares Video.");
        }
        std::optional<Mp4VideoTrack> track;
        if (path)
            track = co_await Mp4VideoTrack::readInBackground(*path);
        if (!self)
            co_return;
        self->m_settingUp = false;
        if (!path) {
            qWarning().noquote() << QStringLiteral("⚠ FullscreenVideoView: Fehler beim Laden des Videos: ") + failure;
            self->m_errorMessage = QStringLiteral("Fehler beim Laden des Videos.");
            self->update();
            emit self->loadFailed();
            co_return;
        }
        VideoPlayback* player = VideoPlayback::create(self);
        player->setSource(*path);
        player->setMuted(false);
        loopForever(player);
        delete self->m_frameView;
        delete self->m_player;
        self->m_player = player;
        self->m_frameView = new VideoFrameView(player, track ? track->quarterTurns() : 0, self);
        self->m_frameView->setGeometry(self->rect());
        self->m_frameView->setAttribute(Qt::WA_TransparentForMouseEvents);
        self->m_frameView->show();
        self->m_bar->raise();
        if (self->isVisible())
            player->play();
        emit self->playerReady();
    };
    task(QPointer<FullscreenVideoView>(this), m_url);
}

void FullscreenVideoView::resizeEvent(QResizeEvent*)
{
    m_bar->setGeometry(0, 0, width(), m_bar->sizeHint().height());
    if (m_frameView)
        m_frameView->setGeometry(rect());
}

void FullscreenVideoView::mouseReleaseEvent(QMouseEvent*) { toggleControls(); }

void FullscreenVideoView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_player)
        return;
    if (m_errorMessage) {
        const QPixmap icon = Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), AppTheme::accent(), 34, devicePixelRatioF());
        p.drawPixmap(QPointF(width() / 2.0 - 17, height() / 2.0 - 40), icon);
        p.setPen(Qt::white);
        p.setFont(Typography::font(TextStyle::Body));
        p.drawText(QRect(16, height() / 2, width() - 32, 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, *m_errorMessage);
    } else {
        paintSpinner(p, rect().center(), 14, Qt::white);
        QTimer::singleShot(50, this, qOverload<>(&QWidget::update));
    }
}

void presentFullscreenImage(QWidget* parent, const QUrl& url)
{
    auto* view = new FullscreenImageView(url);
    QDialog* sheet = presentSheet(parent, view, QStringLiteral("Bild"), QSize(1000, 720));
    QObject::connect(view, &FullscreenImageView::doneRequested, sheet, &QDialog::accept);
}

void presentFullscreenVideo(QWidget* parent, const QUrl& url)
{
    auto* view = new FullscreenVideoView(url);
    QDialog* sheet = presentSheet(parent, view, QStringLiteral("Video"), QSize(1000, 720));
    QObject::connect(view, &FullscreenVideoView::doneRequested, sheet, &QDialog::accept);
}
