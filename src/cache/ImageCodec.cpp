#include "cache/ImageCodec.h"

#include <QBuffer>
#include <QImageReader>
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

std::optional<QImage> readFileBounded(const QString& path, int maxSide)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxSide || size.height() > maxSide))
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    image = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                    : image.convertToFormat(QImage::Format_RGB32);
    return image;
}

QSize fileImageSize(const QString& path)
{
    return QImageReader(path).size();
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
