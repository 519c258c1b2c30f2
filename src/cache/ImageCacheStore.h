#pragma once

#include "cache/MemoryImageCache.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <optional>

// Two-level cache of small remote pictures (logos, event images): decoded in
// memory (150 entries, 64 MiB of bitmaps) and as PNG files "<key>.img" in the
// cache folder "imageCache". Main thread only.
class ImageCacheStore {
public:
    static ImageCacheStore& shared();

    const QString folderName = QStringLiteral("imageCache");
    MemoryImageCache memoryCache { 150, 64 * 1024 * 1024 };

    // Memory, else disk (then kept in memory); never the network.
    std::optional<QImage> image(const QUrl& url);
    void save(const QImage& image, const QUrl& url);

    std::optional<QString> directoryURL();

private:
    ImageCacheStore() = default;
    std::optional<QString> fileURL(const QUrl& url);
};
