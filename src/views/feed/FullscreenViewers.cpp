/*
 * Shows a post's pictures and videos full screen, each on a black stage whose bar can be hidden by
 * a click. The image stage fetches its picture in a coroutine, the video stage leaves loading and
 * playback to LoopingVideoController, and both share the painting of spinner and failure. The
 * pager holds one image stage at a time and replaces it on every page change. Closing travels as
 * doneRequested from bar to stage, through the pager if there is one, to the dialog that the
 * present functions open.
 */
#include "views/feed/FullscreenViewers.h"

#include "cache/FeedMediaCacheStore.h"
#include "cache/ImageCodec.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/feed/OfflineFeedImageView.h"
#include "views/feed/ShareSheet.h"
#include "views/feed/VideoPlayback.h"

#include <algorithm>

#include <QDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QCoroFuture>
#include <QtConcurrent>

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
        // A button with just an icon has no text to read out, so it needs a name. Each symbol gets
        // this same one, which fits as long as share is the sole icon button.
        button->setAccessibleName(QStringLiteral("Teilen"));
    }
    return button;
}

} // namespace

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
    // An alpha of 89 (255 * 0.35, cut to a whole number) lets the picture shine through.
    p.fillRect(rect(), QColor(0, 0, 0, int(255 * 0.35)));
}

// --- Stage -------------------------------------------------------------------

FullscreenStage::FullscreenStage(const QUrl& url, bool controlsShown, bool sharesLocalFile, QWidget* parent)
    : QWidget(parent)
    , m_url(url)
    , m_showControls(controlsShown)
    , m_bar(new FullscreenBar(this))
{
    setMinimumSize(320, 240);
    m_bar->setVisible(controlsShown);
    connect(m_bar, &FullscreenBar::done, this, &FullscreenStage::doneRequested);
    connect(m_bar, &FullscreenBar::share, this, [this, sharesLocalFile] {
        const QString file = sharesLocalFile && m_url.isLocalFile() ? m_url.toLocalFile() : QString();
        (new ShareSheet({file, {}, m_url}, this))->open();
    });
}

void FullscreenStage::toggleControls()
{
    m_showControls = !m_showControls;
    m_bar->setVisible(m_showControls);
    // Widgets added to the stage after the bar would cover it; raising puts it in front again.
    m_bar->raise();
}

// The bar is in no layout, so it is placed by hand. An override in a subclass has to call this
// one, as the video stage does, or the bar keeps its old width.
void FullscreenStage::resizeEvent(QResizeEvent*)
{
    m_bar->setGeometry(0, 0, width(), m_bar->sizeHint().height());
}

void FullscreenStage::mouseReleaseEvent(QMouseEvent*) { toggleControls(); }

void FullscreenStage::paintLoadingOrFailure(QPainter& p, bool loading)
{
    if (loading) {
        paintSpinner(p, rect().center(), 14, Qt::white);
        // Each painted spinner orders the next repaint, so the turning needs no timer member and
        // ends with the first paint that finds loading false.
        QTimer::singleShot(50, this, qOverload<>(&QWidget::update));
    } else if (m_errorMessage) {
        const QPixmap icon = Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), AppTheme::accent(), 34, devicePixelRatioF());
        // The sign is 34 wide, so 17 to the left of the middle centres it. It starts 40 above the
        // middle and ends 6 above the text.
        p.drawPixmap(QPointF(width() / 2.0 - 17, height() / 2.0 - 40), icon);
        p.setPen(Qt::white);
        p.setFont(Typography::font(TextStyle::Body));
        p.drawText(QRect(16, height() / 2, width() - 32, 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, *m_errorMessage);
    }
}

// --- Image -------------------------------------------------------------------

FullscreenImageView::FullscreenImageView(const QUrl& url, QWidget* parent)
    : FullscreenStage(url, true, false, parent)
{
}

void FullscreenImageView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A failed load leaves the image null, so showing the view again tries once more; a loaded
    // picture is kept.
    if (m_image.isNull())
        loadImage();
}

void FullscreenImageView::loadImage()
{
    m_loading = true;
    m_errorMessage.reset();
    update();
    // The lambda captures nothing on purpose. Its parameters are copied into the coroutine and
    // live as long as it does, whereas captures would sit in the lambda object, which is gone when
    // loadImage() returns at the first wait.
    auto task = [](QPointer<FullscreenImageView> self, QUrl url) -> QCoro::Task<void> {
        std::optional<QImage> image;
        // Decoded on a worker, bounded and turned as the picture's
        // orientation tag says.
        if (url.isLocalFile()) {
            auto read = QtConcurrent::run([path = url.toLocalFile()] { return ImageCodec::readFile(path); });
            image = co_await read;
        } else {
            const auto result = co_await FeedMediaCacheStore::shared().loadImage(url);
            image = result.value;
        }
        // The view may have been closed during the wait. The QPointer is then null, and no member
        // may be touched.
        if (!self)
            co_return;
        if (image)
            self->m_image = *image;
        else
            self->m_errorMessage = QStringLiteral("Fehler beim Laden des Bildes.");
        // Cleared before the signal, so that a listener to loadFinished already finds isLoading()
        // false.
        self->m_loading = false;
        self->update();
        emit self->loadFinished();
    };
    // The returned task is dropped: a QCoro task starts at once and runs on to its end without
    // being held.
    task(QPointer<FullscreenImageView>(this), url());
}

void FullscreenImageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!m_image.isNull())
        paintImageFilled(p, m_image, rect(), 0, true);
    else
        paintLoadingOrFailure(p, m_loading);
}

// --- Video -------------------------------------------------------------------

FullscreenVideoView::FullscreenVideoView(const QUrl& url, QWidget* parent)
    : FullscreenStage(url, false, true, parent)
    , m_video(new LoopingVideoController(this, url,
                                         {.muted = false, .source = {.playsLocalFile = true},
                                          .name = QStringLiteral("FullscreenVideoView")}))
{
    // Once the player is ready the bar is lifted again, so that it stays above the picture when it
    // is shown.
    connect(m_video, &LoopingVideoController::ready, this, [this] {
        bar()->raise();
        emit playerReady();
    });
    connect(m_video, &LoopingVideoController::failed, this, [this] {
        m_errorMessage = QStringLiteral("Fehler beim Laden des Videos.");
        update();
        emit loadFailed();
    });
    // The controller says when it wants a player; the stage never starts loading by itself, though
    // setupPlayer() can also be called from outside.
    connect(m_video, &LoopingVideoController::wanted, this, &FullscreenVideoView::setupPlayer);
}

VideoPlayback* FullscreenVideoView::player() const { return m_video->player(); }

void FullscreenVideoView::setupPlayer()
{
    // A second call during a download does nothing. Otherwise the old message goes first, since
    // its absence is what makes paintEvent() show the spinner.
    if (m_video->isLoading())
        return;
    m_errorMessage.reset();
    m_video->load();
    update();
}

void FullscreenVideoView::resizeEvent(QResizeEvent* event)
{
    FullscreenStage::resizeEvent(event);
    // The video fills the whole stage, and the bar lies over its top edge.
    m_video->setFrameGeometry(rect());
}

void FullscreenVideoView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // No flag for loading is needed here: without a player, no message means still loading and a
    // message means failed. With a player just the black ground is painted.
    if (!player())
        paintLoadingOrFailure(p, !m_errorMessage);
}

void presentFullscreenImage(QWidget* parent, const QUrl& url)
{
    auto* view = new FullscreenImageView(url);
    QDialog* sheet = presentSheet(parent, view, QStringLiteral("Bild"), QSize(1000, 720));
    QObject::connect(view, &FullscreenImageView::doneRequested, sheet, &QDialog::accept);
}

// --- Pager -------------------------------------------------------------------

QPushButton* fullscreenPageButton(bool forward, QWidget* parent)
{
    const QString name = forward ? QStringLiteral("Nächstes Bild") : QStringLiteral("Vorheriges Bild");
    auto* button = new QPushButton(parent);
    button->setIcon(Icons::icon(forward ? QStringLiteral("chevron.right") : QStringLiteral("chevron.left"), Qt::white));
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(44, 44);
    button->setAccessibleName(name);
    button->setToolTip(name);
    // A click must not take the focus from the pager, whose keyPressEvent() handles the arrow
    // keys.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    // A radius of 22, half of the fixed 44, makes the button round.
    button->setStyleSheet(QStringLiteral("QPushButton { background: rgba(0,0,0,110); border-radius: 22px; }"
                                         "QPushButton:disabled { background: rgba(0,0,0,40); }"));
    return button;
}

namespace {

// Counter and dots over the pages; lets the clicks through to the page.
class PagerOverlay : public QWidget {
public:
    explicit PagerOverlay(FullscreenImagePager* pager)
        : QWidget(pager)
        , m_pager(pager)
    {
        // The overlay covers the whole page; without this it would swallow the clicks that toggle
        // the bar.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const int count = m_pager->count();
        if (count < 2)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString counter = m_pager->counterText();
        const QFont font = Typography::systemFont(13, QFont::DemiBold);
        const QFontMetrics metrics(font);
        // The pill is the text plus 10 on either side, centred, with its top 60 below the upper
        // edge.
        const QRectF pill(width() / 2.0 - (metrics.horizontalAdvance(counter) + 20) / 2.0, 60,
                          metrics.horizontalAdvance(counter) + 20, metrics.height() + 8);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 140));
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        p.setPen(Qt::white);
        p.setFont(font);
        p.drawText(pill, Qt::AlignCenter, counter);
        const qreal dot = 7, gap = 8;
        // Centres the row: three dots take 3 * 7 + 2 * 8 = 37, so in a width of 1000 the first
        // starts at 481.5 and each next one 15 further on.
        qreal x = (width() - (count * dot + (count - 1) * gap)) / 2;
        p.setPen(Qt::NoPen);
        for (int i = 0; i < count; ++i, x += dot + gap) {
            p.setBrush(i == m_pager->currentIndex() ? QColor(Qt::white) : QColor(255, 255, 255, 90));
            p.drawEllipse(QRectF(x, height() - 28, dot, dot));
        }
    }

private:
    FullscreenImagePager* m_pager;
};

} // namespace

FullscreenImagePager::FullscreenImagePager(QList<QUrl> urls, int startIndex, QWidget* parent)
    : QWidget(parent)
    , m_urls(std::move(urls))
{
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 240);
    m_previous = fullscreenPageButton(false, this);
    m_next = fullscreenPageButton(true, this);
    connect(m_previous, &QPushButton::clicked, this, [this] { setCurrentIndex(m_index - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { setCurrentIndex(m_index + 1); });
    m_overlay = new PagerOverlay(this);
    // Comes last because it uses both buttons and the overlay. Since m_index is still -1, even
    // page 0 counts as a change.
    setCurrentIndex(startIndex);
}

QString FullscreenImagePager::counterText() const
{
    if (m_urls.size() < 2)
        return {};
    return QString::number(m_index + 1) + QLatin1Char('/') + QString::number(m_urls.size());
}

void FullscreenImagePager::setCurrentIndex(int index)
{
    if (m_urls.isEmpty())
        return;
    // std::clamp needs a range that isn't reversed, hence the return for an empty list above. With
    // three pictures, Right on the last asks for 3, gets 2 and stops at the next check, so paging
    // does not wrap round.
    index = std::clamp(index, 0, int(m_urls.size()) - 1);
    if (index == m_index && m_page)
        return;
    m_index = index;
    // Each page has its own bar and loading; the page that leaves goes.
    if (m_page)
        m_page->deleteLater();
    // The old page lives on until control is back in the event loop. The new one is created later
    // and so lies above it.
    m_page = new FullscreenImageView(m_urls[m_index], this);
    connect(m_page, &FullscreenImageView::doneRequested, this, &FullscreenImagePager::doneRequested);
    m_page->setGeometry(rect());
    // A child added to a visible parent stays hidden until show(). The show event is also what
    // starts the loading of this page.
    m_page->show();
    const bool paging = m_urls.size() > 1;
    m_previous->setVisible(paging);
    m_next->setVisible(paging);
    m_previous->setEnabled(m_index > 0);
    m_next->setEnabled(m_index + 1 < m_urls.size());
    // The new page is the topmost child now and would hide the counter, the dots and the buttons.
    placeControls();
}

void FullscreenImagePager::placeControls()
{
    if (m_page)
        m_page->setGeometry(rect());
    m_overlay->setGeometry(rect());
    const int y = (height() - m_previous->height()) / 2;
    m_previous->move(16, y);
    m_next->move(width() - 16 - m_next->width(), y);
    // The order matters: the page at the bottom, then the overlay, then the buttons.
    m_overlay->raise();
    m_previous->raise();
    m_next->raise();
    // A page change can leave the geometry as it was, and then nothing else would repaint the
    // counter and the dots.
    m_overlay->update();
}

void FullscreenImagePager::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeControls();
}

void FullscreenImagePager::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

void FullscreenImagePager::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Right)
        setCurrentIndex(m_index + 1);
    else if (event->key() == Qt::Key_Left)
        setCurrentIndex(m_index - 1);
    else if (event->key() == Qt::Key_Escape)
        emit doneRequested();
    else
        QWidget::keyPressEvent(event);
}

void presentFullscreenImages(QWidget* parent, const QList<QUrl>& urls, int startIndex)
{
    if (urls.size() < 2) {
        // One picture needs no pager; an empty list opens nothing.
        if (!urls.isEmpty())
            presentFullscreenImage(parent, urls.first());
        return;
    }
    auto* view = new FullscreenImagePager(urls, startIndex);
    QDialog* sheet = presentSheet(parent, view, QStringLiteral("Bilder"), QSize(1000, 720));
    QObject::connect(view, &FullscreenImagePager::doneRequested, sheet, &QDialog::accept);
    // Without the focus the arrow keys would not reach the pager.
    view->setFocus();
}

QDialog* presentFullscreenVideo(QWidget* parent, const QUrl& url)
{
    auto* view = new FullscreenVideoView(url);
    QDialog* sheet = presentSheet(parent, view, QStringLiteral("Video"), QSize(1000, 720));
    QObject::connect(view, &FullscreenVideoView::doneRequested, sheet, &QDialog::accept);
    return sheet;
}
