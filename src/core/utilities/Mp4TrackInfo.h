#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <QCoroTask>

#include <optional>

// The first video track of an MP4/QuickTime file as its track header ("tkhd")
// states it: the natural size and the display matrix. The media framework
// of the desktop reports no rotation, so the players and the carousel read
// it here and turn the picture themselves.
//
// Files come from other members, so the reader trusts no box: every box must
// be at least its header, lie within its parent and the file, and move the
// reader forward; nesting and the number of boxes looked at are capped, so
// any file is answered within `maxSteps` boxes.
struct Mp4VideoTrack {
    QSizeF naturalSize;
    QTransform transform; // a, b, c, d of the matrix; no translation

    // The most boxes one read looks at, the deepest nesting it follows and the
    // largest "moov" box it loads.
    static constexpr int maxSteps = 4096;
    static constexpr int maxDepth = 8;
    static constexpr qint64 maxMovieBoxBytes = 64LL * 1024 * 1024;

    // The displayed size: the natural size put through the matrix.
    QSizeF displaySize() const;
    // |width / height| of the displayed size; nothing when its height is 0.
    std::optional<double> aspectRatio() const;
    // The quarter turns of the matrix (0..3), clockwise.
    int quarterTurns() const;

    // `steps`, when given, receives the number of boxes looked at.
    static std::optional<Mp4VideoTrack> read(const QString& path, int* steps = nullptr);
    static std::optional<Mp4VideoTrack> parse(const QByteArray& bytes, int* steps = nullptr);
    // read() on a worker thread; the players and the carousel await it.
    static QCoro::Task<std::optional<Mp4VideoTrack>> readInBackground(const QString& path);
};
