#pragma once

#include "cache/MemoryImageCache.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <optional>

// Two-level cache of remote pictures (logos, event images, chat photos):
// decoded in memory (150 entries, 64 MiB of bitmaps) and as files
// "<key>.img" in the cache folder "imageCache", JPEG for opaque pictures and
// PNG for transparent ones, at most ImageCodec::maxCachedSide pixels on the
// longer side (files written as PNG before read back alike). Main thread
// only; files are written on a worker.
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

    QMutex m_fileLock; // guards m_fileVersions and the file writes
    QHash<QString, quint64> m_fileVersions; // per key: the latest save
};
