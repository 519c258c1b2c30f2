/*
 * Fetches a video file, checks it and plays it in a loop inside a widget. `LoopingVideoController`
 * watches its owner: the first show asks for the video through `wanted`, `load` fetches the file
 * and builds player and view, and later shows and hides resume and pause it. Frames travel from
 * the player's sink as images to `VideoFrameView`, which repaints at each one. A factory can put
 * another player in place of the media framework's, as long as it is set before `create` runs.
 */
#include "views/feed/VideoPlayback.h"

#include "cache/FeedMediaCacheStore.h"
#include "core/utilities/Mp4TrackInfo.h"
#include "platform/os/MediaPicker.h"

#include <QAudioOutput>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace {

// Player, audio output and sink are children of this object and go with it. The latest frame is
// kept as an image, so the view can repaint at any time, also while paused.
class MediaFrameworkPlayback : public VideoPlayback {
public:
    explicit MediaFrameworkPlayback(QObject* parent)
        : VideoPlayback(parent)
        , m_player(new QMediaPlayer(this))
        , m_audio(new QAudioOutput(this))
        , m_sink(new QVideoSink(this))
    {
        m_player->setAudioOutput(m_audio);
        m_player->setVideoSink(m_sink);
        connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            // Stored before the signal, because listeners fetch it through `currentFrame`.
            m_frame = frame.toImage();
            emit frameChanged();
        });
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia)
                emit endOfItem();
        });
    }

    void setSource(const QString& localPath) override { m_player->setSource(QUrl::fromLocalFile(localPath)); }
    void setMuted(bool muted) override { m_audio->setMuted(muted); }
    bool isMuted() const override { return m_audio->isMuted(); }
    void play() override { m_player->play(); }
    void pause() override { m_player->pause(); }
    bool isPlaying() const override { return m_player->playbackState() == QMediaPlayer::PlayingState; }
    void seekToStart() override { m_player->setPosition(0); }
    QImage currentFrame() const override { return m_frame; }

private:
    QMediaPlayer* m_player;
    QAudioOutput* m_audio;
    QVideoSink* m_sink;
    QImage m_frame;
};

VideoPlayback::Factory& factory()
{
    static VideoPlayback::Factory f;
    return f;
}

} // namespace

VideoPlayback* VideoPlayback::create(QObject* parent)
{
    if (factory())
        return factory()(parent);
    return new MediaFrameworkPlayback(parent);
}

void VideoPlayback::setFactory(Factory f) { factory() = std::move(f); }

// The player is both sender and context, so the connection ends with it. Calling this twice on one
// player would restart it twice at each end.
void loopForever(VideoPlayback* player)
{
    QObject::connect(player, &VideoPlayback::endOfItem, player, [player] {
        player->seekToStart();
        player->play();
    });
}

VideoFrameView::VideoFrameView(VideoPlayback* player, int quarterTurns, QWidget* parent)
    : QWidget(parent)
    , m_player(player)
    , m_turns(quarterTurns)
{
    // The overload without arguments repaints the whole view.
    connect(player, &VideoPlayback::frameChanged, this, qOverload<>(&QWidget::update));
}

void VideoFrameView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    QImage frame = m_player ? m_player->currentFrame() : QImage();
    if (frame.isNull())
        return;
    // Rotated before scaling, so the fit uses the upright size: one turn makes 1920 × 1080 into
    // 1080 × 1920.
    if (m_turns % 4 != 0)
        frame = frame.transformed(QTransform().rotate(90.0 * m_turns));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // In a 300 × 300 view an upright 1080 × 1920 frame is fitted to 168.75 × 300 with black at
    // both sides; with fill it becomes 300 × 533.3 and is cut at top and bottom.
    const QSizeF target = QSizeF(frame.size()).scaled(QSizeF(QWidget::size()), m_fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    p.drawImage(QRectF((width() - target.width()) / 2, (height() - target.height()) / 2, target.width(), target.height()), frame);
}

// Judges a file by its first 12 bytes and deletes it when they fit no known container, so after
// false the path must not be used.
bool keepUsableVideoFile(const QString& path)
{
    QFile file(path);
    QByteArray head;
    if (file.open(QIODevice::ReadOnly))
        head = file.read(12);
    // Closed before the removal below, since some platforms refuse to delete an open file.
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

// The parameters are taken by value because the coroutine may be suspended while the caller's own
// variables go. In the result `path` decides: `failure` is filled from the cache's error without a
// look at the value, so it says nothing when a path is there.
QCoro::Task<LocalVideoFile> fetchVideoFile(QUrl url, VideoFileSource source)
{
    std::optional<QString> path;
    QString failure;
    if (source.playsLocalFile && url.isLocalFile()) {
        if (QFileInfo::exists(url.toLocalFile()))
            path = url.toLocalFile();
        else
            failure = QStringLiteral("Die Datei fehlt.");
    } else {
        FeedMediaCacheStore& cache = FeedMediaCacheStore::shared();
        if (source.refetchesUnusableCopy) {
            // An unusable copy is deleted by the check, so the load below cannot be answered with
            // that same file.
            path = cache.cachedFileURL(url, QStringLiteral("mp4"));
            if (path && keepUsableVideoFile(*path))
                co_return LocalVideoFile{std::move(path), {}};
            path.reset();
        }
        const auto result = co_await cache.loadFile(url, QStringLiteral("mp4"));
        path = result.value;
        failure = result.error.localizedDescription();
    }
    if (path && !keepUsableVideoFile(*path)) {
        path.reset();
        failure = QStringLiteral("Die Datei ist kein lesbares Video.");
    }
    co_return LocalVideoFile{std::move(path), std::move(failure)};
}

LoopingVideoController::LoopingVideoController(QWidget* owner, QUrl url, Options options)
    : QObject(owner)
    , m_owner(owner)
    , m_url(std::move(url))
    , m_options(std::move(options))
{
    // The owner's show and hide events drive the playback, so the owner needs no code of its own
    // for it.
    owner->installEventFilter(this);
}

bool LoopingVideoController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_owner && event->type() == QEvent::Show) {
        if (m_player)
            m_player->play();
        else
            emit wanted();
    } else if (watched == m_owner && event->type() == QEvent::Hide && m_player) {
        m_player->pause();
    }
    return QObject::eventFilter(watched, event);
}

void LoopingVideoController::setFrameGeometry(const QRect& rect)
{
    if (m_frameView)
        m_frameView->setGeometry(rect);
}

void LoopingVideoController::setFill(bool fill)
{
    // Stored as well, so a view that `load` creates later starts with it.
    m_options.fill = fill;
    if (auto* view = qobject_cast<VideoFrameView*>(m_frameView))
        view->setFill(fill);
}

void LoopingVideoController::load()
{
    // Repeated calls during a load are dropped; the flag is cleared on success and on failure.
    if (m_loading)
        return;
    m_loading = true;
    // The lambda captures nothing and gets everything as parameters: it is destroyed when `load`
    // returns, while the coroutine runs on and could no longer reach captures.
    auto task = [](QPointer<LoopingVideoController> self, QUrl url, VideoFileSource source) -> QCoro::Task<void> {
        const auto file = co_await fetchVideoFile(url, source);
        const std::optional<QString> path = file.path;
        const QString failure = file.failure;
        std::optional<Mp4VideoTrack> track;
        if (path)
            track = co_await Mp4VideoTrack::readInBackground(*path);
        // The controller may have gone with its owner during either wait, so nothing of it is
        // touched before this check.
        if (!self)
            co_return;
        self->m_loading = false;
        // A failed load leaves an earlier player and view in place.
        if (!path) {
            qWarning().noquote() << QStringLiteral("⚠️ %1: Fehler beim Laden des Videos: %2").arg(self->m_options.name, failure);
            emit self->failed();
            co_return;
        }
        QWidget* owner = self->m_owner;
        VideoPlayback* player = VideoPlayback::create(self);
        player->setSource(*path);
        player->setMuted(self->m_options.muted);
        loopForever(player);
        // Without track information the frames are shown unrotated.
        auto* view = new VideoFrameView(player, track ? track->quarterTurns() : 0, owner);
        view->setFill(self->m_options.fill);
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
        view->setGeometry(owner->rect());
        // A child added to a widget already on screen stays hidden until it is shown.
        view->show();
        // An earlier view goes before the player it draws from.
        delete self->m_frameView;
        delete self->m_player;
        self->m_player = player;
        self->m_frameView = view;
        self->m_localPath = path;
        self->m_aspect = track ? track->aspectRatio() : std::nullopt;
        // With a hidden owner the player waits; the next show event starts it.
        if (owner->isVisible())
            player->play();
        emit self->ready();
    };
    task(QPointer<LoopingVideoController>(this), m_url, m_options.source);
}
