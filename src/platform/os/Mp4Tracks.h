#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

class QIODevice;

// The kinds of tracks an MP4/QuickTime file declares, read from the handler
// box ("hdlr") of each track of its movie box. Only box headers and the
// handler boxes are read, by seeking: a large file costs a few dozen small
// reads, so a picker can judge a file before loading it. Files come from
// outside: every box must be at least its header and lie within its parent,
// nesting and the number of boxes looked at are capped.
struct Mp4Tracks {
    QList<QByteArray> handlers; // "vide", "soun", "text", … in file order
    bool fragmented = false;    // the movie names fragments ("mvex")

    bool hasVideo() const { return handlers.contains("vide"); }
    bool hasSound() const { return handlers.contains("soun"); }

    static constexpr int maxSteps = 4096;

    // Nothing when the file holds no readable movie box.
    static std::optional<Mp4Tracks> read(QIODevice& device);
};
