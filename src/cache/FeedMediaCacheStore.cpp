/*
 * Looks media up on disk by a path derived from the URL and, on a miss, downloads them and stores
 * them under that same path. Pictures are held in memory, decoded and re-encoded on a worker
 * thread, while other files stream straight to disk. Both loads note the cache session generation
 * before the download and store nothing if it has changed by the time they check it. The prefetch
 * methods run these loads one after another.
 */
#include "cache/FeedMediaCacheStore.h"

#include "cache/CacheFiles.h"
#include "cache/CacheSession.h"
#include "cache/Downloads.h"
#include "cache/ImageCodec.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QtConcurrent>

namespace {

const QString kImageFallback = QStringLiteral("img");
constexpr Downloads::Limits kImageLimits { 25 * 1024 * 1024, 30'000 };
constexpr Downloads::Limits kFileLimits { 512 * 1024 * 1024, 60'000 };

AppError mediaError(int code, const QString& message)
{
    return AppError { QStringLiteral("MediaCache"), code, message };
}

template <typename T>
MediaResult<T> failure(int code, const QString& message)
{
    // The empty value is what makes ok() false; the error only explains it.
    return MediaResult<T> { std::nullopt, mediaError(code, message) };
}

const QString kUndecodable = QStringLiteral("Die Daten konnten nicht dekodiert werden.");
const QString kCannotCreate = QStringLiteral("Die Datei konnte nicht angelegt werden.");
const QString kCancelled = QStringLiteral("Der Vorgang wurde abgebrochen.");

} // namespace

FeedMediaCacheStore& FeedMediaCacheStore::shared()
{
    static FeedMediaCacheStore store;
    return store;
}

FeedMediaCacheStore::FeedMediaCacheStore()
{
    // Creates the folder early; a failure may be ignored here because fileURL tries again at each
    // call.
    directoryURL();
}

QString FeedMediaCacheStore::cacheKey(const QUrl& url)
{
    // The whole encoded URL is hashed, so two addresses that differ only in their query get
    // separate files.
    return QString::fromLatin1(
        QCryptographicHash::hash(url.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha256)
            .toHex());
}

QString FeedMediaCacheStore::fileExtension(const QUrl& url, const QString& fallback)
{
    // "/a/Photo.JPG" gives "Photo.JPG" and then "jpg"; the query is not part of the path. A name
    // without a dot, or with its only dot in front, such as ".jpg", gives the fallback.
    const QString name = url.path().section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    // all_of is true for an empty text, hence the separate isEmpty() test below. The character
    // check keeps separators and spaces out of the file name.
    const bool alphanumeric = std::all_of(extension.begin(), extension.end(),
                                          [](QChar c) { return c.isLetterOrNumber() || c.isMark(); });
    return extension.isEmpty() || !alphanumeric ? fallback : extension;
}

bool FeedMediaCacheStore::isVideoURL(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String(".mp4")) || lower.contains(QLatin1String(".mov"))
        || lower.contains(QLatin1String(".m4v")) || lower.contains(QLatin1String("video"));
}

std::optional<QString> FeedMediaCacheStore::directoryURL()
{
    const QString documents = CacheSession::documentsDirectory();
    // An empty documents path stays empty; otherwise the folder would become "/feedMediaCache" at
    // the root of the file system.
    const QString folder = documents.isEmpty() ? QString() : documents + QLatin1Char('/') + folderName;
    if (auto error = CacheFiles::ensureFolder(folder)) {
        CacheFiles::logFailure(QStringLiteral("⚠️ MediaCache: Verzeichnis konnte nicht angelegt werden: "), *error);
        return std::nullopt;
    }
    return folder;
}

std::optional<QString> FeedMediaCacheStore::fileURL(const QUrl& url, const QString& fallbackExtension)
{
    const auto folder = directoryURL();
    if (!folder)
        return std::nullopt;
    // For a URL without a usable extension the fallback is part of the name, so a lookup finds a
    // file only with the fallback it was stored under.
    return *folder + QLatin1Char('/') + cacheKey(url) + QLatin1Char('.') + fileExtension(url, fallbackExtension);
}

std::optional<QImage> FeedMediaCacheStore::cachedImage(const QUrl& url)
{
    const auto path = fileURL(url, kImageFallback);
    // Decodes on the calling thread; cachedImagePath lets a caller do that elsewhere.
    return path ? ImageCodec::readFile(*path) : std::nullopt;
}

std::optional<QString> FeedMediaCacheStore::cachedImagePath(const QUrl& url)
{
    return cachedFileURL(url, kImageFallback);
}

void FeedMediaCacheStore::saveImage(const QImage& image, const QUrl& url)
{
    const QByteArray bytes = ImageCodec::encodeForCache(image);
    if (bytes.isEmpty())
        return;
    const auto path = fileURL(url, kImageFallback);
    if (!path)
        return;
    if (auto error = CacheFiles::writeAtomically(*path, bytes))
        CacheFiles::logFailure(QStringLiteral("⚠️ MediaCache: Bild konnte nicht gespeichert werden: "), *error);
}

QCoro::Task<MediaResult<QImage>> FeedMediaCacheStore::loadImage(QUrl url)
{
    // Decoding and encoding run on a worker: a large photo takes seconds.
    // The futures are named: this compiler destroys a temporary inside an
    // awaited expression twice.
    if (const auto path = cachedImagePath(url)) {
        auto read = QtConcurrent::run([path = *path] { return ImageCodec::readFile(path); });
        // A cached file that cannot be decoded falls through to the download, which then replaces
        // it.
        if (std::optional<QImage> cached = co_await read)
            co_return MediaResult<QImage> { std::move(cached), {} };
    }
    // Taken before the download, so that a reset while it runs is noticed before the picture is
    // written.
    const quint64 generation = CacheSession::generation();
    const Downloads::Result download = co_await Downloads::get(url, kImageLimits);
    if (download.error)
        co_return failure<QImage>(TransportFailed, *download.error);
    if (!download.succeeded())
        co_return failure<QImage>(CannotDecodeRawData, kUndecodable);
    // Worked out before the worker starts, which then needs nothing from the store. Without a
    // target the picture is still decoded and returned, only not cached.
    const std::optional<QString> target = fileURL(url, kImageFallback);
    auto work = QtConcurrent::run([data = download.data, target, generation]() -> DecodedPicture {
        DecodedPicture picture = PictureDecoder::decodeData(data, ImageCodec::maxCachedSide);
        if (!picture.ok()) {
            qWarning().noquote() << QStringLiteral("⚠️ MediaCache: ") + picture.error;
            return picture;
        }
        const QByteArray bytes = ImageCodec::encodeForCache(picture.image);
        // After a reset the caller still gets the picture, but it must not be written into the new
        // session's cache.
        if (target && !bytes.isEmpty() && CacheSession::isCurrent(generation)) {
            if (auto error = CacheFiles::writeAtomically(*target, bytes))
                CacheFiles::logFailure(QStringLiteral("⚠️ MediaCache: Bild konnte nicht gespeichert werden: "),
                                       *error);
        }
        return picture;
    });
    DecodedPicture picture = co_await work;
    if (!picture.ok())
        co_return failure<QImage>(CannotDecodeRawData, picture.error.isEmpty() ? kUndecodable : picture.error);
    co_return MediaResult<QImage> { std::move(picture.image), {} };
}

std::optional<QString> FeedMediaCacheStore::cachedFileURL(const QUrl& url, const QString& fallbackExtension)
{
    const auto path = fileURL(url, fallbackExtension);
    // Tests only that the file exists, not that its content can be used.
    return path && QFile::exists(*path) ? path : std::nullopt;
}

QCoro::Task<MediaResult<QString>> FeedMediaCacheStore::loadFile(QUrl url, QString fallbackExtension)
{
    if (auto cached = cachedFileURL(url, fallbackExtension))
        co_return MediaResult<QString> { std::move(cached), {} };
    const auto path = fileURL(url, fallbackExtension);
    if (!path)
        co_return failure<QString>(CannotCreateFile, kCannotCreate);

    // The download goes to a temporary file beside the cache file and
    // replaces it only when it is complete and wanted.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly)) {
        CacheFiles::logFailure(QStringLiteral("⚠️ MediaCache: Datei konnte nicht gespeichert werden: "),
                               file.errorString());
        co_return failure<QString>(CannotCreateFile, kCannotCreate);
    }
    // Only the owner may read or write the file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const quint64 generation = CacheSession::generation();
    const Downloads::Result download = co_await Downloads::get(url, kFileLimits, &file);
    if (download.error) {
        file.cancelWriting();
        co_return failure<QString>(TransportFailed, *download.error);
    }
    // A transfer can end without an error and still carry a status such as 404, whose body must
    // not be stored as the file.
    if (!download.succeeded()) {
        file.cancelWriting();
        co_return failure<QString>(BadServerResponse,
                                   QStringLiteral("Der Server hat eine ungültige Antwort gesendet."));
    }
    // Unlike loadImage, which can still hand over its picture, this load has only a cache path to
    // return, so a reset ends it as Cancelled.
    if (!CacheSession::isCurrent(generation)) {
        file.cancelWriting();
        co_return failure<QString>(Cancelled, kCancelled);
    }
    if (!file.commit()) {
        CacheFiles::logFailure(QStringLiteral("⚠️ MediaCache: Datei konnte nicht gespeichert werden: "),
                               file.errorString());
    }
    // Also reached after a failed commit: if a file already stands at the path, for instance from
    // another load of the same URL, it is used; otherwise the load fails.
    if (auto stored = cachedFileURL(url, fallbackExtension))
        co_return MediaResult<QString> { std::move(stored), {} };
    co_return failure<QString>(CannotCreateFile, kCannotCreate);
}

namespace {

// The list and both functions are taken by value because the caller returns at the first
// suspension. The copies live in this coroutine's frame, which also keeps the captures of `load`
// alive while its own coroutine runs.
QCoro::Task<> prefetch(QList<QUrl> urls, std::function<bool(const QUrl&)> cached,
                       std::function<QCoro::Task<bool>(const QUrl&)> load)
{
    const quint64 generation = CacheSession::generation();
    for (const QUrl& url : urls) {
        // Checked before each URL: a reset keeps the next load from starting but does not abort
        // the one under way.
        if (!CacheSession::isCurrent(generation))
            co_return;
        // The outcome is ignored, so one failed URL does not stop those after it.
        if (!cached(url))
            co_await load(url);
    }
}

} // namespace

void FeedMediaCacheStore::prefetchImages(const QList<QUrl>& urls)
{
    // The check decodes the picture, so a damaged file counts as missing and is loaded again.
    prefetch(
        urls, [this](const QUrl& url) { return cachedImage(url).has_value(); },
        [this](const QUrl& url) -> QCoro::Task<bool> { co_return (co_await loadImage(url)).ok(); });
}

void FeedMediaCacheStore::prefetchFiles(const QList<QUrl>& urls, const QString& fallbackExtension)
{
    // Here existence is enough, since the content of these files is not decoded. Both functions
    // carry the same fallback, so they agree on the path.
    prefetch(
        urls, [this, fallbackExtension](const QUrl& url) { return cachedFileURL(url, fallbackExtension).has_value(); },
        [this, fallbackExtension](const QUrl& url) -> QCoro::Task<bool> {
            co_return (co_await loadFile(url, fallbackExtension)).ok();
        });
}
