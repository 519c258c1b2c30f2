#include "cache/ImageCodec.h"

#include <QBuffer>
#include <QFile>

namespace ImageCodec {

std::optional<QImage> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImage image = QImage::fromData(file.readAll());
    return image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image));
}

QByteArray encode(const QImage& image, const char* format, int quality)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, format, quality) ? bytes : QByteArray();
}

QByteArray encodePngElseJpeg(const QImage& image)
{
    QByteArray bytes = encode(image, "PNG");
    return bytes.isEmpty() ? encode(image, "JPG", 95) : bytes;
}

} // namespace ImageCodec
