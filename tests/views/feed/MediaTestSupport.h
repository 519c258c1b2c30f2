#pragma once

// Media fixtures for the feed's viewer tests: PDFs made with the PDF writer,
// pictures, and the header of an MP4 file whose track may be turned.

#include "cache/CacheSession.h"
#include "cache/FeedMediaCacheStore.h"
#include "viewmodels/feed/LocalPDFLoader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QtEndian>

namespace media_test {

inline QByteArray pdfBytes(int pages, bool landscape = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        painter.drawText(200, 200, QStringLiteral("Seite %1").arg(i + 1));
    }
    painter.end();
    return bytes;
}

inline QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QByteArray box(const char* type, const QByteArray& body)
{
    QByteArray out(4, 0);
    qToBigEndian<quint32>(quint32(8 + body.size()), out.data());
    return out + QByteArray(type, 4) + body;
}

inline QByteArray be32(qint64 v)
{
    QByteArray out(4, 0);
    qToBigEndian<quint32>(quint32(v), out.data());
    return out;
}

// An MP4 file with one video track of natural size w x h whose matrix turns
// it by `quarterTurns` quarter turns (no media data).
inline QByteArray mp4Header(int width, int height, int quarterTurns)
{
    static const int cosines[] = {1, 0, -1, 0};
    static const int sines[] = {0, 1, 0, -1};
    const int a = cosines[quarterTurns % 4], b = sines[quarterTurns % 4];
    QByteArray tkhd = be32(0x00000003) + be32(0) + be32(0) + be32(1) + be32(0) + be32(100) + QByteArray(8, 0)
        + QByteArray(2, 0) + QByteArray(2, 0) + QByteArray(2, 0) + QByteArray(2, 0);
    tkhd += be32(a * 65536) + be32(b * 65536) + be32(0) + be32(-b * 65536) + be32(a * 65536) + be32(0) + be32(0)
        + be32(0) + be32(0x40000000);
    tkhd += be32(qint64(width) * 65536) + be32(qint64(height) * 65536);
    const QByteArray hdlr = be32(0) + be32(0) + QByteArray("vide") + QByteArray(12, 0) + QByteArray("Video", 6);
    const QByteArray trak = box("trak", box("tkhd", tkhd) + box("mdia", box("hdlr", hdlr)));
    return box("ftyp", QByteArray("isom") + be32(0) + QByteArray("isom")) + box("moov", trak) + box("mdat", QByteArray(16, 0));
}

// Empties the documents and caches folders of the test run.
inline void clearFolders()
{
    QDir(CacheSession::documentsDirectory()).removeRecursively();
    QDir(CacheSession::cachesDirectory()).removeRecursively();
}

inline QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

} // namespace media_test
