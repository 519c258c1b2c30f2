#include "core/utilities/Mp4TrackInfo.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent>
#include <QtEndian>

#include <cmath>

namespace {

struct Box {
    QByteArray type;
    qint64 bodyStart = 0;
    qint64 end = 0;
};

struct Extent {
    qint64 header = 0;
    qint64 size = 0;
};

// The header and size of the box whose first `available` bytes are at
// `head`, with `remaining` bytes up to the end of its parent (or the file);
// nothing when the box is malformed. Sizes are compared unsigned, so a
// 64-bit size with its top bit set counts as too large, never as a step
// backwards.
std::optional<Extent> boxExtent(const char* head, qint64 available, qint64 remaining)
{
    if (available < 8 || remaining < 8)
        return std::nullopt;
    quint64 size = qFromBigEndian<quint32>(head);
    qint64 header = 8;
    if (size == 1) {
        if (available < 16 || remaining < 16)
            return std::nullopt;
        size = qFromBigEndian<quint64>(head + 8);
        header = 16;
    } else if (size == 0) {
        size = quint64(remaining); // up to the end of the parent
    }
    if (size < quint64(header) || size > quint64(remaining))
        return std::nullopt;
    return Extent{header, qint64(size)};
}

// Counts the boxes one read looks at, against the cap.
struct Budget {
    int steps = 0;
    bool take()
    {
        if (steps >= Mp4VideoTrack::maxSteps)
            return false;
        ++steps;
        return true;
    }
};

// The boxes directly inside [start, end), at nesting `depth`. A malformed
// box ends the list: what follows it cannot be found.
QList<Box> children(const QByteArray& data, qint64 start, qint64 end, int depth, Budget& budget)
{
    QList<Box> out;
    if (depth > Mp4VideoTrack::maxDepth || start < 0 || end > data.size())
        return out;
    qint64 pos = start;
    while (end - pos >= 8 && budget.take()) {
        const auto extent = boxExtent(data.constData() + pos, end - pos, end - pos);
        if (!extent)
            break;
        out.append({data.mid(pos + 4, 4), pos + extent->header, pos + extent->size});
        pos += extent->size; // at least the header: every box moves forward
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

double fixed16(const char* p) { return qFromBigEndian<qint32>(p) / 65536.0; }

} // namespace

QSizeF Mp4VideoTrack::displaySize() const
{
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
    return (int(std::lround(angle / 90.0)) % 4 + 4) % 4;
}

std::optional<Mp4VideoTrack> Mp4VideoTrack::parse(const QByteArray& data, int* steps)
{
    Budget budget;
    if (steps)
        budget.steps = *steps;
    const auto track = [&]() -> std::optional<Mp4VideoTrack> {
        const QList<Box> top = children(data, 0, data.size(), 0, budget);
        const Box* moov = find(top, "moov");
        if (!moov)
            return std::nullopt;
        for (const Box& trak : children(data, moov->bodyStart, moov->end, 1, budget)) {
            if (trak.type != "trak")
                continue;
            const QList<Box> parts = children(data, trak.bodyStart, trak.end, 2, budget);
            const Box* tkhd = find(parts, "tkhd");
            const Box* mdia = find(parts, "mdia");
            if (!tkhd || !mdia)
                continue;
            // The list outlives the pointer into it.
            const QList<Box> media = children(data, mdia->bodyStart, mdia->end, 3, budget);
            const Box* hdlr = find(media, "hdlr");
            if (!hdlr || hdlr->bodyStart + 12 > hdlr->end || data.mid(hdlr->bodyStart + 8, 4) != "vide")
                continue;
            if (tkhd->bodyStart >= tkhd->end)
                return std::nullopt;
            const char* body = data.constData() + tkhd->bodyStart;
            const int version = quint8(body[0]);
            // version, flags, times, track id, reserved, duration, reserved,
            // layer, group, volume, reserved, then the matrix and the size.
            const qint64 matrixAt = version == 1 ? 4 + 8 + 8 + 4 + 4 + 8 + 8 + 2 + 2 + 2 + 2
                                                 : 4 + 4 + 4 + 4 + 4 + 4 + 8 + 2 + 2 + 2 + 2;
            if (tkhd->bodyStart + matrixAt + 36 + 8 > tkhd->end)
                return std::nullopt;
            const char* m = body + matrixAt;
            Mp4VideoTrack found;
            found.transform = QTransform(fixed16(m), fixed16(m + 4), fixed16(m + 12), fixed16(m + 16), 0, 0);
            found.naturalSize = QSizeF(fixed16(m + 36), fixed16(m + 40));
            return found;
        }
        return std::nullopt;
    }();
    if (steps)
        *steps = budget.steps;
    return track;
}

std::optional<Mp4VideoTrack> Mp4VideoTrack::read(const QString& path, int* steps)
{
    int taken = 0;
    const auto finish = [&](std::optional<Mp4VideoTrack> track) {
        if (steps)
            *steps = taken;
        return track;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return finish(std::nullopt);
    // Only the "moov" box is loaded, up to a bound; the boxes before it
    // (often large media data) are skipped by their headers.
    qint64 pos = 0;
    const qint64 size = file.size();
    while (size - pos >= 8 && taken < maxSteps) {
        ++taken;
        if (!file.seek(pos))
            break;
        const QByteArray head = file.read(16);
        const auto extent = boxExtent(head.constData(), head.size(), size - pos);
        if (!extent)
            break;
        if (head.mid(4, 4) == "moov") {
            if (extent->size > maxMovieBoxBytes)
                break;
            const QByteArray start = head.left(extent->size);
            const QByteArray movie = file.read(extent->size - start.size());
            if (movie.size() != extent->size - start.size())
                break; // the file ends early
            return finish(parse(start + movie, &taken));
        }
        pos += extent->size;
    }
    return finish(std::nullopt);
}

QCoro::Task<std::optional<Mp4VideoTrack>> Mp4VideoTrack::readInBackground(const QString& path)
{
    // The future is named: this compiler destroys a temporary inside an awaited
    // expression twice, which would release the captured path once too often.
    auto future = QtConcurrent::run([path] { return read(path); });
    co_return co_await future;
}
