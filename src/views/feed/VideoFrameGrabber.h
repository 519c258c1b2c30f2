#pragma once

// The picture of a video at one moment, taken off the video's own bytes by
// the desktop's media framework without sound: the bytes go to a temporary
// file that lives as long as the grab.

#include <QByteArray>
#include <QImage>
#include <QObject>

#include <functional>

namespace VideoFrameGrabber {

// Calls `done` once, on the main thread, with the frame at `positionMs`
// (or the first frame after it), or a null image when there is none within
// `timeoutMs`. Nothing is called when `context` goes first.
void grab(const QByteArray& video, qint64 positionMs, QObject* context, std::function<void(const QImage&)> done,
          int timeoutMs = 5000);
// The same for a video file, read where it lies.
void grabFile(const QString& path, qint64 positionMs, QObject* context, std::function<void(const QImage&)> done,
              int timeoutMs = 5000);

} // namespace VideoFrameGrabber
