/*
 * Resolves an address to the path of a PDF on disk. load tries its own cache file, then the media
 * cache, and only then downloads into a temporary file that must pass isUsablePdf before it takes
 * the cache name. Each way out carries either a path or an error. The coroutine suspends only for
 * the download, so bad addresses and cache hits finish within the call.
 */
#include "viewmodels/feed/LocalPDFLoader.h"

#include "cache/CacheSession.h"
#include "cache/FeedMediaCacheStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPdfDocument>
#include <QTemporaryFile>
#include <QUrl>

#include <QCoroSignal>

#include <cstdio>

namespace LocalPDFLoader {

// The code is handed on unchanged, so callers can compare it: MediaViewerState::errorText picks
// out TimedOut. Codes without a case of their own, NotConnected among them, get the text about the
// missing connection.
AppError urlError(int code, const QString& detail)
{
    QString message;
    switch (code) {
    case BadURL:
        message = QStringLiteral("Die Adresse ist ungültig.");
        break;
    case TimedOut:
        message = QStringLiteral("Zeitüberschreitung bei der Anfrage.");
        break;
    case BadServerResponse:
        message = QStringLiteral("Der Server hat eine ungültige Antwort gesendet.");
        break;
    case Cancelled:
        message = QStringLiteral("Abgebrochen.");
        break;
    default:
        message = QStringLiteral("Keine Verbindung zum Server möglich.");
        break;
    }
    Q_UNUSED(detail);
    return AppError{QStringLiteral("URLError"), code, message};
}

AppError notReadableError()
{
    return AppError{QStringLiteral("LocalPDFLoader"), 1, QStringLiteral("Die Datei ist keine lesbare PDF.")};
}

QString cacheFolder() { return CacheSession::documentsDirectory() + QStringLiteral("/CachedPDFs"); }

QString cacheFileName(const QString& urlString)
{
    return QString::fromLatin1(QCryptographicHash::hash(urlString.toUtf8(), QCryptographicHash::Sha256).toHex())
        + QStringLiteral(".pdf");
}

// A password-protected file makes load return an error, so it counts as unusable just like a
// damaged one.
bool isUsablePdf(const QString& path)
{
    if (!QFile::exists(path))
        return false;
    QPdfDocument document;
    return document.load(path) == QPdfDocument::Error::None && document.pageCount() > 0;
}

// Both parameters are taken by value because they must live in the coroutine frame: a reference
// could dangle once the download suspends.
QCoro::Task<Result> load(QString urlString, Limits limits)
{
    const QUrl url(urlString, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (urlString.isEmpty() || !url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        co_return Result{std::nullopt, urlError(BadURL)};

    const QString folder = cacheFolder();
    if (!QDir().mkpath(folder))
        co_return Result{std::nullopt, AppError{QStringLiteral("FileSystem"), 513,
                                                QStringLiteral("Der Ordner für PDFs konnte nicht angelegt werden.")}};
    // The name depends on the exact text, so two spellings of one address, such as with and
    // without "#page=2", get two files.
    const QString target = folder + QLatin1Char('/') + cacheFileName(urlString);
    if (isUsablePdf(target))
        co_return Result{target, std::nullopt};
    // A copy the chat room fetched ahead into the media cache serves as well.
    if (const auto prefetched = FeedMediaCacheStore::shared().cachedFileURL(url, QStringLiteral("bin"));
        prefetched && isUsablePdf(*prefetched))
        co_return Result{*prefetched, std::nullopt};

    // The temporary file lies in the cache folder so that the later rename stays within one file
    // system. Until auto-removal is switched off, each early return below deletes it.
    QTemporaryFile temporary(folder + QStringLiteral("/download-XXXXXX.part"));
    if (!temporary.open())
        co_return Result{std::nullopt, AppError{QStringLiteral("FileSystem"), 513,
                                                QStringLiteral("Die Datei konnte nicht gespeichert werden.")}};

    FetchWaiter waiter;
    BoundedFetch::Request request;
    request.url = url;
    request.limits.maxBytes = limits.maxBytes;
    request.limits.timeoutMs = limits.resourceTimeoutMs;
    request.limits.inactivityTimeoutMs = limits.requestTimeoutMs;
    request.sink = &temporary;
    // The callback stores the answer before it emits finished, so waiter.result is filled when the
    // await resumes.
    BoundedFetch::send(request, &waiter, [&waiter](const BoundedFetch::Result& r) { waiter.finish(r); });
    co_await qCoro(&waiter, &FetchWaiter::finished);
    const BoundedFetch::Result& answer = waiter.result;
    // isUsablePdf opens the file anew by its name and would miss bytes still held in the write
    // buffer.
    temporary.flush();

    switch (answer.failure) {
    case BoundedFetch::Failure::None:
        break;
    case BoundedFetch::Failure::TimedOut:
        co_return Result{std::nullopt, urlError(TimedOut)};
    case BoundedFetch::Failure::Refused:
    case BoundedFetch::Failure::RedirectRefused:
        co_return Result{std::nullopt, urlError(BadURL)};
    default:
        // Status 0 means that no HTTP answer came. With a status, the range check below decides: a
        // 404 becomes BadServerResponse.
        if (answer.status == 0)
            co_return Result{std::nullopt, urlError(NotConnected, answer.errorString)};
        break;
    }
    if (answer.status < 200 || answer.status > 299)
        co_return Result{std::nullopt, urlError(BadServerResponse)};
    if (!isUsablePdf(temporary.fileName()))
        co_return Result{std::nullopt, notReadableError()};

    // Replace the cache file as a whole: the finished download is renamed
    // over it.
    temporary.close();
    // QFile::rename refuses an existing target, and an unusable old copy may still lie there,
    // hence the C function.
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        co_return Result{std::nullopt, AppError{QStringLiteral("FileSystem"), 512,
                                                QStringLiteral("Die Datei konnte nicht gespeichert werden.")}};
    // Switched off only after the rename succeeded, so a failed one still removes the download.
    temporary.setAutoRemove(false);
    co_return Result{target, std::nullopt};
}

} // namespace LocalPDFLoader
