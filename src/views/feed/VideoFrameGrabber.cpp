/*
 * Plays a video without an audio output just long enough to catch one frame, then throws the
 * player away. Bytes are written to a temporary file first, and from there both entry points share
 * `grabFrom`. Frame, error, end of media, timeout and loss of the context all lead to one
 * `finish`, of which only the first call counts.
 */
#include "views/feed/VideoFrameGrabber.h"

#include <QDir>
#include <QMediaPlayer>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <memory>

namespace VideoFrameGrabber {

namespace {
QMediaPlayer* grabFrom(const QString& path, qint64 positionMs, QObject* context,
                       std::function<void(const QImage&)> done, int timeoutMs);
} // namespace

void grab(const QByteArray& video, qint64 positionMs, QObject* context, std::function<void(const QImage&)> done,
          int timeoutMs)
{
    auto* file = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/brisvaner-frame-XXXXXX.mp4"));
    // A short write, as on a full disk, counts as failure too. The null image is delivered through
    // the event loop, and not at all if `context` is gone by then.
    if (!file->open() || file->write(video) != video.size() || !file->flush()) {
        delete file;
        QTimer::singleShot(0, context, [done] { done(QImage()); });
        return;
    }
    // Closing leaves the file on disk under its name; it is removed when the object is destroyed.
    file->close();
    QMediaPlayer* player = grabFrom(file->fileName(), positionMs, context, std::move(done), timeoutMs);
    // The file goes with the player.
    file->setParent(player);
}

void grabFile(const QString& path, qint64 positionMs, QObject* context, std::function<void(const QImage&)> done,
              int timeoutMs)
{
    grabFrom(path, positionMs, context, std::move(done), timeoutMs);
}

namespace {

QMediaPlayer* grabFrom(const QString& path, qint64 positionMs, QObject* context,
                       std::function<void(const QImage&)> done, int timeoutMs)
{
    // One player per grab; it and its sink go when it ends.
    auto* player = new QMediaPlayer;
    auto* sink = new QVideoSink(player);
    player->setVideoSink(sink);
    // Shared, because each connection below holds its own copy of `finish` and all must see the
    // same flag.
    auto finished = std::make_shared<bool>(false);
    QPointer<QObject> guard(context);
    // The flag is set before `stop`, whose signals may lead back here. The player is deleted
    // later, since this runs inside signals of the player or its sink, and `grab` still needs the
    // pointer to hand over its file.
    const auto finish = [player, finished, guard, done](const QImage& image) {
        if (*finished)
            return;
        *finished = true;
        player->stop();
        player->deleteLater();
        if (guard)
            done(image);
    };
    QObject::connect(sink, &QVideoSink::videoFrameChanged, player,
                     [player, positionMs, finish](const QVideoFrame& frame) {
                         // Frames before the target are passed over, with 50 ms of tolerance: for
                         // 500 ms, one at 450 ms is accepted.
                         if (frame.isValid() && player->position() >= positionMs - 50)
                             finish(frame.toImage());
                     });
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player,
                     [player, positionMs, finish](QMediaPlayer::MediaStatus status) {
                         // The seek waits until the media is loaded. Reaching the end without an
                         // accepted frame gives a null image.
                         if (status == QMediaPlayer::LoadedMedia) {
                             player->setPosition(positionMs);
                             player->play();
                         } else if (status == QMediaPlayer::InvalidMedia || status == QMediaPlayer::EndOfMedia) {
                             finish(QImage());
                         }
                     });
    QObject::connect(player, &QMediaPlayer::errorOccurred, player, [finish] { finish(QImage()); });
    QTimer::singleShot(timeoutMs, player, [finish] { finish(QImage()); });
    // The guard is already null when `destroyed` is emitted, so this ends the player without
    // calling `done`.
    if (context)
        QObject::connect(context, &QObject::destroyed, player, [finish] { finish(QImage()); });
    // Set last, so that no signal of the load comes before its connection.
    player->setSource(QUrl::fromLocalFile(path));
    return player;
}

} // namespace

} // namespace VideoFrameGrabber
