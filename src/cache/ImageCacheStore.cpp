#include "cache/ImageCacheStore.h"

#include "cache/CacheFiles.h"
#include "cache/CacheSession.h"
#include "cache/FeedMediaCacheStore.h"
#include "cache/ImageCodec.h"

#include <QFileInfo>
#include <QThreadPool>

namespace {

// Larger cache files than this come from before pictures were cached
// bounded and as JPEG.
constexpr qint64 kRewriteAbove = 4 * 1024 * 1024;

} // namespace

ImageCacheStore& ImageCacheStore::shared()
{
    static ImageCacheStore store;
    return store;
}

std::optional<QString> ImageCacheStore::directoryURL()
{
    const QString caches = CacheSession::cachesDirectory();
    const QString folder = caches.isEmpty() ? QString() : caches + QLatin1Char('/') + folderName;
    if (auto error = CacheFiles::ensureFolder(folder)) {
        CacheFiles::logFailure(QStringLiteral("⚠ ImageCache: Fehler beim Anlegen des Verzeichnisses: "), *error);
        return std::nullopt;
    }
    return folder;
}

std::optional<QString> ImageCacheStore::fileURL(const QUrl& url)
{
    const auto folder = directoryURL();
    if (!folder)
        return std::nullopt;
    return *folder + QLatin1Char('/') + FeedMediaCacheStore::cacheKey(url) + QStringLiteral(".img");
}

std::optional<QImage> ImageCacheStore::image(const QUrl& url)
{
    const QString key = FeedMediaCacheStore::cacheKey(url);
    if (auto cached = memoryCache.object(key))
        return cached;
    const auto path = fileURL(url);
    auto decoded = path ? ImageCodec::readFile(*path) : std::nullopt;
    if (!decoded)
        return decoded;
    memoryCache.insert(key, *decoded, MemoryImageCache::bitmapCost(*decoded));
    // A copy written in full size as PNG by an earlier version is written
    // again in the compact form, so that it decodes quickly next time.
    if (QFileInfo(*path).size() > kRewriteAbove)
        save(*decoded, url);
    return decoded;
}

void ImageCacheStore::save(const QImage& image, const QUrl& url)
{
    if (image.isNull())
        return;
    const QString key = FeedMediaCacheStore::cacheKey(url);
    memoryCache.insert(key, image, MemoryImageCache::bitmapCost(image));
    const auto path = fileURL(url);
    if (!path)
        return;
    // Encoding a large picture takes long: the file is written on a worker,
    // by the latest save of its key only, and not after a cache reset.
    const quint64 generation = CacheSession::generation();
    quint64 version = 0;
    {
        QMutexLocker locker(&m_fileLock);
        version = ++m_fileVersions[key];
    }
    QThreadPool::globalInstance()->start([this, image, key, path = *path, generation, version] {
        const QImage bounded = image.width() > ImageCodec::maxCachedSide || image.height() > ImageCodec::maxCachedSide
            ? image.scaled(ImageCodec::maxCachedSide, ImageCodec::maxCachedSide, Qt::KeepAspectRatio,
                           Qt::SmoothTransformation)
            : image;
        const QByteArray bytes = ImageCodec::encodeForCache(bounded);
        QMutexLocker locker(&m_fileLock);
        if (bytes.isEmpty() || !CacheSession::isCurrent(generation) || m_fileVersions.value(key) != version)
            return;
        if (auto error = CacheFiles::writeAtomically(path, bytes))
            CacheFiles::logFailure(QStringLiteral("⚠️ ImageCache: Fehler beim Speichern: "), *error);
    });
}
