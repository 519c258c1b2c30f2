#pragma once

// Pictures as cameras and phones write them, made in memory: JPEGs with an
// orientation tag, and the colours a turned picture shows in its corners.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QtEndian>

namespace picture_fixtures {

// The stored picture: 64 × 32 pixels in four quarters, red, green (top),
// blue, white (bottom).
inline QImage quarters(QSize size = {64, 32})
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    const int w = size.width() / 2, h = size.height() / 2;
    p.fillRect(0, 0, w, h, Qt::red);
    p.fillRect(w, 0, size.width() - w, h, Qt::green);
    p.fillRect(0, h, w, size.height() - h, Qt::blue);
    p.fillRect(w, h, size.width() - w, size.height() - h, Qt::white);
    return image;
}

inline QByteArray encoded(const QImage& image, const char* format, int quality = 95)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// A JPEG with an Exif block holding only the orientation tag (1–8), as a
// phone writes a photo it took held sideways.
inline QByteArray withOrientation(const QByteArray& jpeg, int orientation)
{
    QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08", 8);   // big-endian, first directory at 8
    tiff.append(QByteArray::fromHex("0001"));          // one entry
    tiff.append(QByteArray::fromHex("0112" "0003" "00000001")); // orientation, SHORT, 1 value
    tiff.append(char(0)).append(char(orientation)).append(QByteArray(2, 0));
    tiff.append(QByteArray(4, 0));                     // no next directory
    QByteArray segment = QByteArray("Exif\x00\x00", 6) + tiff;
    QByteArray app1 = QByteArray::fromHex("FFE1");
    char length[2];
    qToBigEndian<quint16>(quint16(segment.size() + 2), length);
    app1.append(length, 2).append(segment);
    return jpeg.left(2) + app1 + jpeg.mid(2); // right after the start marker
}

inline QByteArray orientedJpeg(int orientation, QSize size = {64, 32})
{
    return withOrientation(encoded(quarters(size), "JPEG"), orientation);
}

// Whether two colours are alike within JPEG's losses.
inline bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 48 && std::abs(a.green() - b.green()) < 48
        && std::abs(a.blue() - b.blue()) < 48;
}

// The colours at the centres of a picture's four quarters: top left, top
// right, bottom left, bottom right.
struct Corners {
    QColor topLeft, topRight, bottomLeft, bottomRight;
};

inline Corners cornersOf(const QImage& image)
{
    const int w = image.width(), h = image.height();
    return {image.pixelColor(w / 4, h / 4), image.pixelColor(3 * w / 4, h / 4), image.pixelColor(w / 4, 3 * h / 4),
            image.pixelColor(3 * w / 4, 3 * h / 4)};
}

inline bool looksLike(const QImage& image, const Corners& expected)
{
    const Corners seen = cornersOf(image);
    return near(seen.topLeft, expected.topLeft) && near(seen.topRight, expected.topRight)
        && near(seen.bottomLeft, expected.bottomLeft) && near(seen.bottomRight, expected.bottomRight);
}

// What each orientation tag shows of quarters(): the stored picture turned
// and mirrored as the tag says. 5–8 stand upright (taller than wide).
inline Corners expectedCorners(int orientation)
{
    const QColor R = Qt::red, G = Qt::green, B = Qt::blue, W = Qt::white;
    switch (orientation) {
    case 2: return {G, R, W, B}; // mirrored left to right
    case 3: return {W, B, G, R}; // half a turn
    case 4: return {B, W, R, G}; // mirrored top to bottom
    case 5: return {R, B, G, W}; // mirrored along the falling diagonal
    case 6: return {B, R, W, G}; // a quarter turn clockwise
    case 7: return {W, G, B, R}; // mirrored along the rising diagonal
    case 8: return {G, W, R, B}; // a quarter turn anticlockwise
    default: return {R, G, B, W};
    }
}

} // namespace picture_fixtures
