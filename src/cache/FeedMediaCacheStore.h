#pragma once

#include "core/AppError.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>

// The result of a media load: the value, or the error that explains why not.
template <typename T>
struct MediaResult {
    std::optional<T> value;
    AppError error;

    bool ok() const { return value.has_value(); }
};

// Disk cache of the photos, videos and attachments that posts and messages
// refer to, in the documents folder "feedMediaCache". One file per URL, named
// by the SHA-256 of the URL's text and its extension, so lookups need no
// index. No memory layer, no expiry. Main thread only.
class FeedMediaCacheStore {
public:
    static FeedMediaCacheStore& shared();

    const QString folderName = QStringLiteral("feedMediaCache");

    // Error codes of failed loads (domain "MediaCache").
    enum ErrorCode {
        Cancelled = -999,            // the caches were reset meanwhile
        TransportFailed = -1,        // no answer, time-out, too large, refused address
        BadServerResponse = -1011,   // file: HTTP status outside 200-299
        CannotDecodeRawData = -1015, // image: bad status or no image
        CannotCreateFile = -3000,
    };

    // The cache key of a URL: 64 lower-case hex digits of the SHA-256 of its text.
    static QString cacheKey(const QUrl& url);
    // The URL's path extension, lower-cased; `fallback` when it is empty or
    // holds anything but letters, marks and digits.
    static QString fileExtension(const QUrl& url, const QString& fallback);
    // A video when the lower-cased text contains ".mp4", ".mov", ".m4v" or "video".
    static bool isVideoURL(const QString& text);

    std::optional<QImage> cachedImage(const QUrl& url);
    // The file of the URL's cached picture when it exists (to decode elsewhere).
    std::optional<QString> cachedImagePath(const QUrl& url);
    void saveImage(const QImage& image, const QUrl& url);
    QCoro::Task<MediaResult<QImage>> loadImage(QUrl url);

    // The cached file's path when it exists.
    std::optional<QString> cachedFileURL(const QUrl& url, const QString& fallbackExtension);
    // The cached file, else downloads it into the cache (atomically).
    QCoro::Task<MediaResult<QString>> loadFile(QUrl url, QString fallbackExtension);

    // Fill the cache in the background, one URL after another; errors are
    // ignored and a reset of the caches stops them.
    void prefetchImages(const QList<QUrl>& urls);
    void prefetchFiles(const QList<QUrl>& urls, const QString& fallbackExtension);

    std::optional<QString> directoryURL();

private:
    FeedMediaCacheStore();
    std::optional<QString> fileURL(const QUrl& url, const QString& fallbackExtension);
};
