#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// Encoding and decoding of cached pictures.
namespace ImageCodec {

// The picture in a file; nothing when the file is missing, unreadable or no image.
std::optional<QImage> readFile(const QString& path);
// PNG, else JPEG at quality 95; empty when neither works.
QByteArray encodePngElseJpeg(const QImage& image);
// `format` ("PNG", "JPG") at `quality` (-1: the default); empty on failure.
QByteArray encode(const QImage& image, const char* format, int quality = -1);

} // namespace ImageCodec
