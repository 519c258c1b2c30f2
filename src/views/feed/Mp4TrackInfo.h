#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <optional>

// The first video track of an MP4/QuickTime file as its track header ("tkhd")
// states it: the natural size and the display matrix. The media framework
// of the desktop reports no rotation, so the players and the carousel read
// it here and turn the picture themselves.
struct Mp4VideoTrack {
    QSizeF naturalSize;
    QTransform transform; // a, b, c, d of the matrix; no translation

    // The displayed size: the natural size put through the matrix.
    QSizeF displaySize() const;
    // |width / height| of the displayed size; nothing when its height is 0.
    std::optional<double> aspectRatio() const;
    // The quarter turns of the matrix (0..3), clockwise.
    int quarterTurns() const;

    static std::optional<Mp4VideoTrack> read(const QString& path);
    static std::optional<Mp4VideoTrack> parse(const QByteArray& bytes);
};
