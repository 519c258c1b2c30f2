#include "cache/ImageCacheStore.h"

#include "cache/CacheFiles.h"
#include "cache/CacheSession.h"
#include "cache/FeedMediaCacheStore.h"
#include "cache/ImageCodec.h"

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
    if (decoded)
        memoryCache.insert(key, *decoded, MemoryImageCache::bitmapCost(*decoded));
    return decoded;
}

void ImageCacheStore::save(const QImage& image, const QUrl& url)
{
    memoryCache.insert(FeedMediaCacheStore::cacheKey(url), image, MemoryImageCache::bitmapCost(image));
    const auto path = fileURL(url);
    if (!path)
        return;
    const QByteArray png = ImageCodec::encode(image, "PNG");
    if (png.isEmpty())
        return;
    if (auto error = CacheFiles::writeAtomically(*path, png))
        CacheFiles::logFailure(QStringLiteral("⚠️ ImageCache: Fehler beim Speichern: "), *error);
}
