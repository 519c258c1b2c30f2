/*
 * Finds out which kinds of tracks an MP4/QuickTime file declares by walking its nested boxes:
 * moov, then each trak, its mdia and the hdlr inside. Walker::children() lists one level at a time
 * by seeking from header to header, so media data is skipped and a movie box at the end of a large
 * file is still found cheaply. One Walker serves the whole read, because its step count is the
 * shared limit on the work.
 */
#include "platform/os/Mp4Tracks.h"

#include <QIODevice>
#include <QtEndian>

namespace {

// Offsets are absolute in the device; `end` is exclusive, and the next sibling starts there.
struct Box {
    QByteArray type;
    qint64 bodyStart = 0;
    qint64 end = 0;
};

class Walker {
public:
    explicit Walker(QIODevice& device)
        : m_device(device)
    {
    }

    // The boxes directly inside [start, end). A malformed box ends the list.
    QList<Box> children(qint64 start, qint64 end)
    {
        QList<Box> out;
        qint64 pos = start;
        while (end - pos >= 8 && m_steps < Mp4Tracks::maxSteps) {
            ++m_steps;
            if (!m_device.seek(pos))
                break;
            const QByteArray head = m_device.read(16);
            if (head.size() < 8)
                break;
            // The size includes the header. With 24 at position 0, the body runs from 8 to 24 and
            // the next box starts at 24. A size of 1 means the real size follows as 64 bits, and 0
            // means the box reaches to the end of its parent.
            quint64 size = qFromBigEndian<quint32>(head.constData());
            qint64 header = 8;
            if (size == 1) {
                if (head.size() < 16)
                    break;
                size = qFromBigEndian<quint64>(head.constData() + 8);
                header = 16;
            } else if (size == 0) {
                size = quint64(end - pos);
            }
            // The lower bound makes every step move forward, so the loop cannot stand still. The
            // upper bound keeps the box inside its parent and makes the conversion to qint64 below
            // free of overflow.
            if (size < quint64(header) || size > quint64(end - pos))
                break;
            out.append({head.mid(4, 4), pos + header, pos + qint64(size)});
            pos += qint64(size);
        }
        return out;
    }

    QByteArray bytes(qint64 at, qint64 count)
    {
        return m_device.seek(at) ? m_device.read(count) : QByteArray();
    }

private:
    QIODevice& m_device;
    int m_steps = 0;
};

// Returns the first match, pointing into `boxes`: the list must outlive the pointer, which is why
// read() keeps each list in a named variable.
const Box* find(const QList<Box>& boxes, const char* type)
{
    for (const Box& box : boxes) {
        if (box.type == type)
            return &box;
    }
    return nullptr;
}

} // namespace

std::optional<Mp4Tracks> Mp4Tracks::read(QIODevice& device)
{
    // The walk needs seeking and a known size, which a sequential device cannot offer. The
    // device's position is moved and not restored.
    if (!device.isOpen() || device.isSequential())
        return std::nullopt;
    Walker walker(device);
    const QList<Box> top = walker.children(0, device.size());
    const Box* moov = find(top, "moov");
    if (!moov)
        return std::nullopt;
    Mp4Tracks tracks;
    for (const Box& part : walker.children(moov->bodyStart, moov->end)) {
        if (part.type == "mvex") {
            tracks.fragmented = true;
            continue;
        }
        if (part.type != "trak")
            continue;
        // A track with a missing or damaged part is skipped without failing the read, so the
        // result may have no handlers at all although a movie box was found.
        const QList<Box> trak = walker.children(part.bodyStart, part.end);
        const Box* mdia = find(trak, "mdia");
        if (!mdia)
            continue;
        const QList<Box> media = walker.children(mdia->bodyStart, mdia->end);
        const Box* hdlr = find(media, "hdlr");
        // version and flags, pre-defined (QuickTime: component type), then
        // the handler type.
        if (!hdlr || hdlr->bodyStart + 12 > hdlr->end)
            continue;
        const QByteArray handler = walker.bytes(hdlr->bodyStart + 8, 4);
        if (handler.size() == 4)
            tracks.handlers.append(handler);
    }
    return tracks;
}
