/*
 * Finds the size and display matrix of a track in an MP4 file without loading the media data.
 * read() steps over the top-level boxes on disk until it meets "moov", loads that box alone and
 * hands it to parse(), which goes down the nested boxes to the track header. The geometry methods
 * then work on the stored size and matrix only.
 */
#include "views/feed/Mp4TrackInfo.h"

#include <QFile>
#include <QtEndian>

#include <cmath>

namespace {

// Positions are absolute offsets into the parsed bytes. The body begins after the header, and end
// is one past the last byte.
struct Box {
    QByteArray type;
    qint64 bodyStart = 0;
    qint64 end = 0;
};

// The boxes directly inside [start, end).
QList<Box> children(const QByteArray& data, qint64 start, qint64 end)
{
    QList<Box> out;
    qint64 pos = start;
    while (pos + 8 <= end) {
        // A 32-bit size of 1 means that the real size follows as 64 bits, and 0 means that the box
        // runs to the end. The size includes the header: a box of 24 bytes at 100 has its body at
        // 108 and its end at 124.
        quint64 size = qFromBigEndian<quint32>(data.constData() + pos);
        const QByteArray type = data.mid(pos + 4, 4);
        qint64 header = 8;
        if (size == 1) {
            if (pos + 16 > end)
                break;
            size = qFromBigEndian<quint64>(data.constData() + pos + 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(end - pos);
        }
        if (size < quint64(header) || pos + qint64(size) > end)
            break;
        out.append({type, pos + header, pos + qint64(size)});
        pos += qint64(size);
    }
    return out;
}

const Box* find(const QList<Box>& boxes, const char* type)
{
    for (const Box& box : boxes) {
        if (box.type == type)
            return &box;
    }
    return nullptr;
}

// Signed 16.16 fixed point: 0x00010000 is 1.0 and 0xFFFF0000 is -1.0.
double fixed16(const char* p) { return qFromBigEndian<qint32>(p) / 65536.0; }
double fixed30(const char* p) { return qFromBigEndian<qint32>(p) / 1073741824.0; }

} // namespace

QSizeF Mp4VideoTrack::displaySize() const
{
    // For 1920 x 1080 with the matrix 0, 1, -1, 0 this gives -1080 and 1920, so the displayed size
    // is 1080 x 1920. A turn or mirroring makes values negative, hence the absolute values.
    const double w = transform.m11() * naturalSize.width() + transform.m21() * naturalSize.height();
    const double h = transform.m12() * naturalSize.width() + transform.m22() * naturalSize.height();
    return {std::abs(w), std::abs(h)};
}

std::optional<double> Mp4VideoTrack::aspectRatio() const
{
    const QSizeF size = displaySize();
    if (size.height() == 0 || std::isnan(size.height()))
        return std::nullopt;
    return std::abs(size.width() / size.height());
}

int Mp4VideoTrack::quarterTurns() const
{
    const double angle = std::atan2(transform.m12(), transform.m11()) * 180.0 / M_PI;
    // The remainder of a negative number is negative in C++, so 4 is added before the second
    // remainder: -90 degrees gives -1 and then 3.
    return (int(std::lround(angle / 90.0)) % 4 + 4) % 4;
}

std::optional<Mp4VideoTrack> Mp4VideoTrack::parse(const QByteArray& data)
{
    const QList<Box> top = children(data, 0, data.size());
    const Box* moov = find(top, "moov");
    if (!moov)
        return std::nullopt;
    for (const Box& trak : children(data, moov->bodyStart, moov->end)) {
        if (trak.type != "trak")
            continue;
        const QList<Box> parts = children(data, trak.bodyStart, trak.end);
        const Box* tkhd = find(parts, "tkhd");
        const Box* mdia = find(parts, "mdia");
        if (!tkhd || !mdia)
            continue;
        const Box* hdlr = find(children(data, mdia->bodyStart, mdia->end), "hdlr");
        if (!hdlr || hdlr->bodyStart + 12 > hdlr->end || data.mid(hdlr->bodyStart + 8, 4) != "vide")
            continue;
        const char* body = data.constData() + tkhd->bodyStart;
        const int version = quint8(body[0]);
        // version, flags, times, track id, reserved, duration, reserved,
        // layer, group, volume, reserved, then the matrix and the size.
        const qint64 matrixAt = version == 1 ? 4 + 8 + 8 + 4 + 4 + 8 + 8 + 2 + 2 + 2 + 2 : 4 + 4 + 4 + 4 + 4 + 4 + 8 + 2 + 2 + 2 + 2;
        // The matrix takes 36 bytes and the size 8, so the body needs at least 84 bytes, or 96 in
        // version 1. A shorter one ends the whole search, not just this track.
        if (tkhd->bodyStart + matrixAt + 36 + 8 > tkhd->end)
            return std::nullopt;
        const char* m = body + matrixAt;
        Mp4VideoTrack track;
        // The matrix is stored in rows of three; the third value of each row and the last row are
        // skipped, which is why the offsets jump from 4 to 12.
        track.transform = QTransform(fixed16(m), fixed16(m + 4), fixed16(m + 12), fixed16(m + 16), 0, 0);
        Q_UNUSED(fixed30);
        track.naturalSize = QSizeF(fixed16(m + 36), fixed16(m + 40));
        return track;
    }
    return std::nullopt;
}

std::optional<Mp4VideoTrack> Mp4VideoTrack::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The header is read whole only up to a bound; a "moov" after large
    // media data is found by skipping the top-level boxes.
    QByteArray header;
    qint64 pos = 0;
    const qint64 size = file.size();
    while (pos + 8 <= size) {
        file.seek(pos);
        // Sixteen bytes cover the 64-bit size too; a small last box may give fewer, and eight are
        // enough for it.
        const QByteArray head = file.read(16);
        if (head.size() < 8)
            break;
        quint64 boxSize = qFromBigEndian<quint32>(head.constData());
        if (boxSize == 1 && head.size() >= 16)
            boxSize = qFromBigEndian<quint64>(head.constData() + 8);
        else if (boxSize == 0)
            boxSize = quint64(size - pos);
        // A 64-bit size of 0 would leave pos where it is, and the loop would never end.
        if (boxSize < 8)
            break;
        if (head.mid(4, 4) == "moov") {
            // A header of more than 64 MiB is given up rather than loaded into memory.
            if (boxSize > 64 * 1024 * 1024)
                return std::nullopt;
            file.seek(pos);
            // The box is passed with its own header, since parse() looks for "moov" at the top
            // level of its bytes.
            return parse(file.read(qint64(boxSize)));
        }
        pos += qint64(boxSize);
    }
    return std::nullopt;
}
