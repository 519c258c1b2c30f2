/*
 * Two widgets that play a feed video in place, each driving its own LoopingVideoController. The
 * controller's wanted signal starts a load; ready or failed then repaints the widget and is passed
 * on as stateChanged(). Until a player exists the widgets paint their own placeholder. The first
 * fills its frame and remembers a failure, while the second normally keeps the video's
 * proportions, can carry a painted overlay, and hands playback to a fullscreen sheet and back.
 */
#include "views/feed/InlineVideoViews.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/utilities/Mp4TrackInfo.h"
#include "views/feed/FullscreenViewers.h"
#include "views/feed/OfflineFeedImageView.h"
#include "views/feed/VideoPlayback.h"

#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

// --- OfflineFeedVideoPlayer ---------------------------------------------------

OfflineFeedVideoPlayer::OfflineFeedVideoPlayer(const QUrl& remoteURL, QWidget* parent)
    : QWidget(parent)
    , m_video(new LoopingVideoController(this, remoteURL,
                                         {.muted = true, .fill = true, .source = {.refetchesUnusableCopy = true},
                                          .name = QStringLiteral("OfflineFeedVideoPlayer")}))
{
    connect(m_video, &LoopingVideoController::ready, this, [this] {
        update();
        emit stateChanged();
    });
    connect(m_video, &LoopingVideoController::failed, this, [this] {
        m_hasError = true;
        update();
        emit stateChanged();
    });
    // After a failure a wanted signal no longer starts a load, so the error mark stays until
    // load() is called directly.
    connect(m_video, &LoopingVideoController::wanted, this, [this] {
        if (!m_hasError)
            load();
    });
}

VideoPlayback* OfflineFeedVideoPlayer::player() const { return m_video->player(); }

bool OfflineFeedVideoPlayer::isLoading() const { return m_video->isLoading(); }

void OfflineFeedVideoPlayer::load()
{
    if (m_video->isLoading())
        return;
    // Cleared before loading so that the spinner can replace the error mark and later wanted
    // signals count again.
    m_hasError = false;
    m_video->load();
    update();
}

void OfflineFeedVideoPlayer::resizeEvent(QResizeEvent*) { m_video->setFrameGeometry(rect()); }

void OfflineFeedVideoPlayer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (player())
        return;
    if (isLoading()) {
        paintSpinner(p, rect().center(), 12, Qt::white);
        // Each paint books the next one 50 ms ahead. The chain ends by itself once loading stops,
        // and the timer dies with the widget.
        QTimer::singleShot(50, this, qOverload<>(&QWidget::update));
    } else if (m_hasError) {
        p.drawPixmap(QPointF(width() / 2.0 - 12, height() / 2.0 - 12),
                     Icons::pixmap(QStringLiteral("exclamationmark.triangle"), Qt::white, 24, devicePixelRatioF()));
    }
}

// --- VideoPlayerWithFullscreen -------------------------------------------------

VideoPlayerWithFullscreen::VideoPlayerWithFullscreen(const QUrl& url, QWidget* parent)
    : QWidget(parent)
    , m_video(new LoopingVideoController(this, url, {.muted = true, .name = QStringLiteral("VideoPlayerWithFullscreen")}))
{
    // Layouts ask for heightForWidth() only if the size policy carries this flag.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(m_video, &LoopingVideoController::ready, this, [this] {
        // The frame has to be set again here, because videoRect() is the whole widget until the
        // video is ready and depends on its proportions afterwards.
        m_video->setFrameGeometry(videoRect());
        // Built on the first ready and reused if the signal comes again, so the click is connected
        // once.
        if (!m_button) {
            auto* button = new QToolButton(this);
            button->setIcon(Icons::icon(QStringLiteral("arrow.up.left.and.arrow.down.right"), Qt::white));
            button->setIconSize(QSize(14, 14));
            button->setCursor(Qt::PointingHandCursor);
            button->setAccessibleName(QStringLiteral("Vollbild"));
            button->setStyleSheet(
                QStringLiteral("QToolButton { background: rgba(0,0,0,115); border: none; border-radius: 15px; }"));
            button->show();
            connect(button, &QToolButton::clicked, this, &VideoPlayerWithFullscreen::openFullscreen);
            m_button = button;
        }
        m_button->setGeometry(buttonRect());
        stackChildren();
        // The wanted height changes from the placeholder's 112 to one that follows the video, so
        // the parent layout must ask again.
        updateGeometry();
        update();
        emit stateChanged();
    });
    connect(m_video, &LoopingVideoController::failed, this, [this] {
        update();
        emit stateChanged();
    });
    connect(m_video, &LoopingVideoController::wanted, this, &VideoPlayerWithFullscreen::setupPlayer);
}

VideoPlayback* VideoPlayerWithFullscreen::player() const { return m_video->player(); }

double VideoPlayerWithFullscreen::videoAspectRatio() const { return m_video->aspectRatio().value_or(16.0 / 9.0); }

bool VideoPlayerWithFullscreen::isLoading() const { return m_video->isLoading(); }

const std::optional<QString>& VideoPlayerWithFullscreen::localPath() const { return m_video->localPath(); }

int VideoPlayerWithFullscreen::heightForWidth(int width) const
{
    if (!isReady())
        return 16 + 80 + 16; // the spinner with its padding
    // Rounded up so that no part row is lost: at 16:9 a width of 320 gives 180, and 321 gives 181.
    return int(std::ceil(width / videoAspectRatio()));
}

QRect VideoPlayerWithFullscreen::videoRect() const
{
    if (!isReady() || m_fills)
        return rect();
    // The largest centred rectangle with the video's proportions: a ratio of 2 in a 400 by 400
    // widget gives 400 by 200, starting at y = 100.
    const QSizeF size = QSizeF(videoAspectRatio(), 1).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    return QRect(int((width() - size.width()) / 2), int((height() - size.height()) / 2), int(size.width()), int(size.height()));
}

QRect VideoPlayerWithFullscreen::buttonRect() const
{
    const QRect video = videoRect();
    return QRect(video.right() - 8 - 30, video.bottom() - 8 - 30, 30, 30);
}

// Repeated wanted signals are harmless while a load runs or once the video is ready. After a
// failure neither holds, so the next signal tries again.
void VideoPlayerWithFullscreen::setupPlayer()
{
    if (isReady() || isLoading())
        return;
    m_video->load();
    update();
}

void VideoPlayerWithFullscreen::openFullscreen()
{
    if (!isReady() || showsFullscreen())
        return;
    player()->pause();
    // Showing the sheet takes the pointer away from whatever holds this
    // view; it learns from showsFullscreen() that the view is in use.
    m_opening = true;
    // Prefers the local copy and falls back to the remote URL when there is none.
    QDialog* sheet = presentFullscreenVideo(this, localPath() ? QUrl::fromLocalFile(*localPath()) : m_video->url());
    m_opening = false;
    m_sheet = sheet;
    // Inline playback resumes only if the player still exists and the view is visible, but
    // fullscreenClosed() is sent either way.
    connect(sheet, &QDialog::finished, this, [this] {
        if (player() && isVisible())
            player()->play();
        emit fullscreenClosed();
    });
}

// m_opening covers the time before m_sheet is set, while the sheet is already being shown.
bool VideoPlayerWithFullscreen::showsFullscreen() const { return m_opening || (m_sheet && m_sheet->isVisible()); }

void VideoPlayerWithFullscreen::setFillsFrame(bool fills)
{
    if (m_fills == fills)
        return;
    m_fills = fills;
    m_video->setFill(fills);
    // The mode changes what videoRect() returns, so the picture and the button that hangs on its
    // corner both have to move.
    m_video->setFrameGeometry(videoRect());
    if (m_button)
        m_button->setGeometry(buttonRect());
    update();
}

namespace {

class VideoOverlay : public QWidget {
public:
    explicit VideoOverlay(QWidget* parent)
        : QWidget(parent)
    {
        // Lets clicks through to the widgets beneath, since the overlay covers the whole view.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    std::function<void(QPainter&, const QRect&)> paint;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!paint)
            return;
        QPainter p(this);
        paint(p, rect());
    }
};

} // namespace

// The overlay widget is created once; later calls only swap its paint function, and an empty
// function leaves it drawing nothing. The cast relies on m_overlay being created here as a
// VideoOverlay.
void VideoPlayerWithFullscreen::setOverlay(std::function<void(QPainter&, const QRect&)> paint)
{
    if (!m_overlay) {
        m_overlay = new VideoOverlay(this);
        m_overlay->setGeometry(rect());
        m_overlay->show();
    }
    static_cast<VideoOverlay*>(m_overlay)->paint = std::move(paint);
    stackChildren();
    m_overlay->update();
}

void VideoPlayerWithFullscreen::stackChildren()
{
    // Picture, then the overlay, then the button on top.
    if (m_overlay)
        m_overlay->raise();
    if (m_button)
        m_button->raise();
}

void VideoPlayerWithFullscreen::resizeEvent(QResizeEvent*)
{
    m_video->setFrameGeometry(videoRect());
    if (m_button)
        m_button->setGeometry(buttonRect());
    if (m_overlay)
        m_overlay->setGeometry(rect());
}

void VideoPlayerWithFullscreen::mouseReleaseEvent(QMouseEvent* event)
{
    // Releases outside the button's area go to the base class, which ignores them so that the
    // parent can handle them. A second request to open is stopped by the check in
    // openFullscreen().
    if (isReady() && buttonRect().contains(event->position().toPoint()))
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
    if (!isReady()) {
        p.fillPath(shape, AppTheme::system(SystemColor::Gray5));
        paintSpinner(p, rect().center(), 12, AppTheme::textSecondary());
        if (isLoading())
            QTimer::singleShot(50, this, qOverload<>(&QWidget::update));
        return;
    }
    p.fillPath(shape, Qt::black);
}
