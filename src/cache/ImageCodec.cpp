/*
 * Turns picture files and bytes into bounded images through PictureDecoder, and images into bytes
 * through Qt's image writers. Failures come back as an empty optional or empty bytes, never as a
 * null image to check. For cache files, isOpaque decides between JPEG and PNG, and each choice
 * falls back to another encoding when it fails.
 */
#include "cache/ImageCodec.h"

#include <QBuffer>

namespace ImageCodec {

std::optional<QImage> readFile(const QString& path)
{
    return readFileBounded(path, maxCachedSide);
}

std::optional<QImage> readFileBounded(const QString& path, int maxSide)
{
    DecodedPicture picture = PictureDecoder::decodeFile(path, maxSide);
    if (!picture.ok())
        return std::nullopt;
    return std::move(picture.image);
}

std::optional<QImage> decode(const QByteArray& bytes, int maxSide)
{
    DecodedPicture picture = PictureDecoder::decodeData(bytes, maxSide);
    if (!picture.ok())
        return std::nullopt;
    return std::move(picture.image);
}

QSize fileImageSize(const QString& path)
{
    return PictureDecoder::displaySize(path);
}

QByteArray encode(const QImage& image, const char* format, int quality)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed save may already have written part of the data, so the buffer is dropped rather
    // than returned.
    return image.save(&buffer, format, quality) ? bytes : QByteArray();
}

bool isOpaque(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return true;
    // The scan below reads each pixel as a 32-bit QRgb, which is only right for these layouts;
    // premultiplying changes the colours but not the alpha it tests.
    const QImage argb = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied
        ? image
        : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return false;
        }
    }
    return true;
}

QByteArray encodeForCache(const QImage& image)
{
    if (image.isNull())
        return {};
    if (isOpaque(image)) {
        // An opaque picture may still carry an alpha channel; RGB32 drops it before the JPEG
        // writer sees it.
        QByteArray jpeg = encode(image.convertToFormat(QImage::Format_RGB32), "JPG", 90);
        if (!jpeg.isEmpty())
            return jpeg;
    }
    return encodePngElseJpeg(image);
}

QByteArray encodePngElseJpeg(const QImage& image)
{
    QByteArray bytes = encode(image, "PNG");
    // JPEG has no alpha, so this last resort loses transparency but still keeps a picture.
    return bytes.isEmpty() ? encode(image, "JPG", 95) : bytes;
}

} // namespace ImageCodec
