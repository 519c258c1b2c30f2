#pragma once

#include "platform/os/PictureDecoder.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// Encoding and decoding of cached and downloaded pictures. Every decode goes
// through PictureDecoder: turned as the picture's orientation tag says,
// scaled while decoding, never past the decoder's limit. Reentrant: workers
// use it.
namespace ImageCodec {

// The longer side of the pictures the caches keep: enough for a full-screen
// view, small enough that a cached copy decodes quickly.
constexpr int maxCachedSide = 2560;
// The longer side of avatars, group pictures and logos.
constexpr int maxAvatarSide = 1024;

// The picture in a file, at most `maxCachedSide` pixels on its longer side;
// nothing when the file is missing, unreadable or no image.
std::optional<QImage> readFile(const QString& path);
// The picture in a file, decoded at most `maxSide` pixels on its longer side
// and in a format that paints without conversion.
std::optional<QImage> readFileBounded(const QString& path, int maxSide);
// Bytes decoded at most `maxSide` pixels on the longer side (0: no bound but
// the decoder's); nothing when they are no picture.
std::optional<QImage> decode(const QByteArray& bytes, int maxSide = maxCachedSide);
// The pixel size a file's picture is shown at (orientation applied); an
// invalid size when unreadable.
QSize fileImageSize(const QString& path);

// The compact form a cache file keeps: JPEG at quality 90 for an opaque
// picture, PNG for one with transparent pixels (JPEG when PNG fails); empty
// when nothing works. Files of either kind read back alike.
QByteArray encodeForCache(const QImage& image);
// PNG, else JPEG at quality 95; empty when neither works.
QByteArray encodePngElseJpeg(const QImage& image);
// `format` ("PNG", "JPG") at `quality` (-1: the default); empty on failure.
QByteArray encode(const QImage& image, const char* format, int quality = -1);
// Whether every pixel is fully opaque.
bool isOpaque(const QImage& image);

} // namespace ImageCodec
