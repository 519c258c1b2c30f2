#include "views/feed/InlineVideoViews.h"

#include "cache/FeedMediaCacheStore.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/utilities/Mp4TrackInfo.h"
#include "views/feed/FullscreenViewers.h"
#include "views/feed/OfflineFeedImageView.h"
#include "views/feed/VideoPlayback.h"

#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

// --- OfflineFeedVideoPlayer ---------------------------------------------------

OfflineFeedVideoPlayer::OfflineFeedVideoPlayer(const QUrl& remoteURL, QWidget* parent)
    : QWidget(parent)
    , m_remoteURL(remoteURL)
{
}

void OfflineFeedVideoPlayer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_player)
        m_player->play();
    else if (!m_hasError)
        load();
}

void OfflineFeedVideoPlayer::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_player)
        m_player->pause();
}

void OfflineFeedVideoPlayer::load()
{
    if (m_loading)
        return;
    m_loading = true;
    m_hasError = false;
    update();
    auto task = [](QPointer<OfflineFeedVideoPlayer> self, QUrl url) -> QCoro::Task<void> {
        FeedMediaCacheStore& cache = FeedMediaCacheStore::shared();
        std::optional<QString> path = cache.cachedFileURL(url, QStringLiteral("mp4"));
        if (path && !keepUsableVideoFile(*path))
            path.reset();
        QString failure;
        if (!path) {
            const auto result = co_await cache.loadFile(url, QStringLiteral("mp4"));
            path = result.value;
            failure = result.error.localizedDescription();
            if (path && !keepUsableVideoFile(*path)) {
                path.reset();
                failure = QStringLiteral("Die Datei ist kein lesbares Video.");
            }
        }
        std::optional<Mp4VideoTrack> track;
        if (path)
            track = co_await Mp4VideoTrack::readInBackground(*path);
        if (!self)
            co_return;
        self->m_loading = false;
        if (!path) {
            self->m_hasError = true;
            qWarning().noquote() << QStringLiteral("⚠️ OfflineFeedVideoPlayer: Fehler beim Laden des Videos: ") + failure;
        } else {
            VideoPlayback* player = VideoPlayback::create(self);
            player->setSource(*path);
            player->setMuted(true);
            loopForever(player);
            self->m_player = player;
            auto* view = new VideoFrameView(player, track ? track->quarterTurns() : 0, self);
            view->setFill(true);
            view->setAttribute(Qt::WA_TransparentForMouseEvents);
            view->setGeometry(self->rect());
            view->show();
            self->m_frameView = view;
            if (self->isVisible())
                player->play();
        }
        self->update();
        emit self->stateChanged();
    };
    task(QPointer<OfflineFeedVideoPlayer>(this), m_remoteURL);
}

void OfflineFeedVideoPlayer::resizeEvent(QResizeEvent*)
{
    if (m_frameView)
        m_frameView->setGeometry(rect());
}

void OfflineFeedVideoPlayer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_player)
        return;
    if (m_loading) {
        paintSpinner(p, rect().center(), 12, Qt::white);
        QTimer::singleShot(50, this, qOverload<>(&QWidget::update));
    } else if (m_hasError) {
        p.drawPixmap(QPointF(width() / 2.0 - 12, height() / 2.0 - 12),
                     Icons::pixmap(QStringLiteral("exclamationmark.triangle"), Qt::white, 24, devicePixelRatioF()));
    }
}

// --- VideoPlayerWithFullscreen -------------------------------------------------

VideoPlayerWithFullscreen::VideoPlayerWithFullscreen(const QUrl& url, QWidget* parent)
    : QWidget(parent)
    , m_url(url)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int VideoPlayerWithFullscreen::heightForWidth(int width) const
{
    if (!m_ready)
        return 16 + 80 + 16; // the spinner with its padding
    return int(std::ceil(width / m_aspect));
}

QRect VideoPlayerWithFullscreen::videoRect() const
{
    if (!m_ready)
        return rect();
    const QSizeF size = QSizeF(m_aspect, 1).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    return QRect(int((width() - size.width()) / 2), int((height() - size.height()) / 2), int(size.width()), int(size.height()));
}

QRect VideoPlayerWithFullscreen::buttonRect() const
{
    const QRect video = videoRect();
    return QRect(video.right() - 8 - 30, video.bottom() - 8 - 30, 30, 30);
}

void VideoPlayerWithFullscreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_player)
        m_player->play();
    else
        setupPlayer();
}

void VideoPlayerWithFullscreen::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_player)
        m_player->pause();
}

void VideoPlayerWithFullscreen::setupPlayer()
{
    if (m_player || m_loading)
        return;
    m_loading = true;
    update();
    auto task = [](QPointer<VideoPlayerWithFullscreen> self, QUrl url) -> QCoro::Task<void> {
        const auto result = co_await FeedMediaCacheStore::shared().loadFile(url, QStringLiteral("mp4"));
        std::optional<QString> path = result.value;
        QString failure = result.error.localizedDescription();
        if (path && !keepUsableVideoFile(*path)) {
            path.reset();
            failure = QStringLiteral("Die Datei ist kein lesbares Video.");
        }
        std::optional<Mp4VideoTrack> track;
        if (path)
            track = co_await Mp4VideoTrack::readInBackground(*path);
        if (!self)
            co_return;
        self->m_loading = false;
        if (!path) {
            self->m_ready = false;
            qWarning().noquote() << QStringLiteral("⚠ VideoPlayerWithFullscreen: Fehler beim Laden des Videos: ") + failure;
            self->update();
            emit self->stateChanged();
            co_return;
        }
        VideoPlayback* player = VideoPlayback::create(self);
        player->setSource(*path);
        player->setMuted(true);
        loopForever(player);
        self->m_localPath = path;
        self->m_player = player;
        self->m_aspect = track && track->aspectRatio() ? *track->aspectRatio() : 16.0 / 9.0;
        self->m_ready = true;
        auto* view = new VideoFrameView(player, track ? track->quarterTurns() : 0, self);
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
        self->m_frameView = view;
        view->setGeometry(self->videoRect());
        view->show();
        auto* button = new QToolButton(self);
        button->setIcon(Icons::icon(QStringLiteral("arrow.up.left.and.arrow.down.right"), Qt::white));
        button->setIconSize(QSize(14, 14));
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(QStringLiteral("Vollbild"));
        button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0,0,0,115); border: none; border-radius: 15px; }"));
        button->setGeometry(self->buttonRect());
        button->show();
        button->raise();
        QObject::connect(button, &QToolButton::clicked, self, &VideoPlayerWithFullscreen::openFullscreen);
        self->m_button = button;
        self->updateGeometry();
        if (self->isVisible())
            player->play();
        self->update();
        emit self->stateChanged();
    };
    task(QPointer<VideoPlayerWithFullscreen>(this), m_url);
}

void VideoPlayerWithFullscreen::openFullscreen()
{
    if (!m_ready || !m_player)
        return;
    m_player->pause();
    presentFullscreenVideo(this, m_localPath ? QUrl::fromLocalFile(*m_localPath) : m_url);
}

void VideoPlayerWithFullscreen::resizeEvent(QResizeEvent*)
{
    if (m_frameView)
        m_frameView->setGeometry(videoRect());
    if (m_button)
        m_button->setGeometry(buttonRect());
}

void VideoPlayerWithFullscreen::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_ready && buttonRect().contains(event->position().toPoint()))
        openFullscreen();
    else
        QWidget::mouseReleaseEvent(event);
}

void VideoPlayerWithFullscreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(videoRect()), 12, 12);
    if (!m_ready) {
        p.fillPath(shape, AppTheme::system(SystemColor::Gray5));
        paintSpinner(p, rect().center(), 12, AppTheme::textSecondary());
        if (m_loading)
            QTimer::singleShot(50, this, qOverload<>(&QWidget::update));
        return;
    }
    p.fillPath(shape, Qt::black);
}
