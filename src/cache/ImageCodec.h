#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// Encoding and decoding of cached pictures.
namespace ImageCodec {

// The picture in a file; nothing when the file is missing, unreadable or no image.
std::optional<QImage> readFile(const QString& path);
// The picture in a file, decoded at most `maxSide` pixels on its longer side
// and in a format that paints without conversion. Reentrant: workers use it.
std::optional<QImage> readFileBounded(const QString& path, int maxSide);
// The pixel size a file's header names; an invalid size when unreadable.
QSize fileImageSize(const QString& path);
// PNG, else JPEG at quality 95; empty when neither works.
QByteArray encodePngElseJpeg(const QImage& image);
// `format` ("PNG", "JPG") at `quality` (-1: the default); empty on failure.
QByteArray encode(const QImage& image, const char* format, int quality = -1);

} // namespace ImageCodec
