/*
 * Uploads bytes or a local file to the hosted storage and then asks for the address of the stored
 * object. Both public upload methods pack their put into a callable and hand it to upload, which
 * runs it on the backend, passes progress on as fractions and requests the address only after the
 * put succeeded. Failures at either step reach the caller's completion as an AppError. The storage
 * client sits behind StorageBackend, and the shared service's backend can be exchanged.
 * getFilename works apart from uploads and cuts a display name out of an address.
 */
#include "services/StorageService.h"

#include "platform/storage/StorageClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

namespace {

AppError toAppError(const storage::StorageError& error)
{
    return {storage::StorageError::domain(), int(error.code),
            error.message.isEmpty() ? storage::StorageError::defaultMessage(error.code) : error.message};
}

// Forwards to storage::StorageClient::instance(), the app's file storage.
class PlatformStorageBackend : public StorageBackend {
public:
    void putData(const QString& path, const QByteArray& data, const Metadata& metadata, Progress progress,
                 PutCompletion completion) override
    {
        // Without a client the completion runs at once, before putData returns, so callers need to
        // be ready for it inside the upload call.
        if (!storage::StorageClient::hasInstance()) {
            completion(AppError {QStringLiteral("Storage"), 503, QStringLiteral("Der Dateispeicher ist nicht verfügbar.")});
            return;
        }
        storage::UploadTask* task = storage::StorageClient::instance().reference().child(path).putData(
            data, metadata.contentType,
            [completion](const std::optional<storage::StorageMetadata>&, const std::optional<storage::StorageError>& error) {
                completion(error ? std::optional(toAppError(*error)) : std::nullopt);
            });
        if (task)
            task->observeProgress(std::move(progress));
    }

    void putFile(const QString& path, const QString& localFile, const Metadata& metadata, Progress progress,
                 PutCompletion completion) override
    {
        if (!storage::StorageClient::hasInstance()) {
            completion(AppError {QStringLiteral("Storage"), 503, QStringLiteral("Der Dateispeicher ist nicht verfügbar.")});
            return;
        }
        storage::UploadTask* task = storage::StorageClient::instance().reference().child(path).putFile(
            localFile, metadata.contentType,
            [completion](const std::optional<storage::StorageMetadata>&, const std::optional<storage::StorageError>& error) {
                completion(error ? std::optional(toAppError(*error)) : std::nullopt);
            });
        if (task)
            task->observeProgress(std::move(progress));
    }

    void downloadUrl(const QString& path, UrlCompletion completion) override
    {
        storage::StorageClient::instance().reference().child(path).downloadURL(
            [completion](const QUrl& url, const std::optional<storage::StorageError>& error) {
                // An invalid address without an error is passed on as two empty values, which
                // upload turns into missingUrlError. FullyEncoded keeps the escapes in the text,
                // such as "%20" for a space, and getFilename decodes them again.
                if (error)
                    completion(std::nullopt, toAppError(*error));
                else
                    completion(url.isValid() ? std::optional(url.toString(QUrl::FullyEncoded)) : std::nullopt,
                               std::nullopt);
            });
    }
};

std::shared_ptr<StorageBackend>& sharedBackend()
{
    static std::shared_ptr<StorageBackend> backend = std::make_shared<PlatformStorageBackend>();
    return backend;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strict percent-decoding: nothing when an escape is malformed or the bytes
// are not UTF-8.
std::optional<QString> percentDecoded(const QString& text)
{
    // Works on bytes because one character can take several escapes: "%C3%A4" gives the bytes C3
    // and A4, which only together decode to "ä".
    const QByteArray in = text.toUtf8();
    QByteArray bytes;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            bytes += in[i];
            continue;
        }
        // Both digits have to lie inside the text: in "a%2" the sign is at 1, and 1 + 2 reaches
        // the size 3, so decoding fails.
        if (i + 2 >= in.size())
            return std::nullopt;
        const int high = hexValue(in[i + 1]);
        const int low = hexValue(in[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 2;
    }
    // Stateless makes a character cut off at the end count as an error instead of being held back
    // for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace

StorageService& StorageService::shared()
{
    static StorageService* instance = new StorageService(sharedBackend(), qApp);
    return *instance;
}

void StorageService::setSharedBackend(std::shared_ptr<StorageBackend> backend)
{
    // The stored backend is set first, so that an instance created by shared() in the next line
    // starts with it; the assignment there covers an instance that already exists.
    sharedBackend() = backend;
    shared().m_backend = std::move(backend);
}

StorageService::StorageService(std::shared_ptr<StorageBackend> backend, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
{
}

double StorageService::progressFraction(qint64 completedUnits, qint64 totalUnits)
{
    // 50 of 200 gives 0.25, and 0 of 0 gives 0 where a plain division would give NaN.
    return double(completedUnits) / double(totalUnits < 1 ? 1 : totalUnits);
}

AppError StorageService::missingUrlError()
{
    return AppError {QStringLiteral("Storage"), -1011,
                     QStringLiteral("Die Download-Adresse der hochgeladenen Datei konnte nicht ermittelt werden.")};
}

void StorageBackend::putFile(const QString& path, const QString& localFile, const Metadata& metadata,
                             Progress progress, PutCompletion completion)
{
    QFile file(localFile);
    // An unreadable file ends here with a completion; putData is not called.
    if (!file.open(QIODevice::ReadOnly)) {
        completion(AppError {QStringLiteral("Storage"), 400, QStringLiteral("Die Datei konnte nicht gelesen werden.")});
        return;
    }
    putData(path, file.readAll(), metadata, std::move(progress), std::move(completion));
}

void StorageService::uploadFileWithProgress(const QByteArray& data, const QString& path, const QString& mimeType,
                                            ProgressHandler progressHandler, UploadCompletion completion,
                                            const QString& cacheControl)
{
    // The callable holds its own copies of the bytes and texts and leaves only the backend,
    // progress and completion for upload to supply.
    upload(
        path,
        [data, path, mimeType, cacheControl](StorageBackend& backend, StorageBackend::Progress progress,
                                             StorageBackend::PutCompletion done) {
            backend.putData(path, data, {mimeType, cacheControl}, std::move(progress), std::move(done));
        },
        std::move(progressHandler), std::move(completion));
}

void StorageService::uploadLocalFileWithProgress(const QString& localFile, const QString& path,
                                                 const QString& mimeType, ProgressHandler progressHandler,
                                                 UploadCompletion completion, const QString& cacheControl)
{
    upload(
        path,
        [localFile, path, mimeType, cacheControl](StorageBackend& backend, StorageBackend::Progress progress,
                                                  StorageBackend::PutCompletion done) {
            backend.putFile(path, localFile, {mimeType, cacheControl}, std::move(progress), std::move(done));
        },
        std::move(progressHandler), std::move(completion));
}

void StorageService::upload(const QString& path, Put put, ProgressHandler progressHandler,
                            UploadCompletion completion)
{
    QPointer<StorageService> self(this);
    // The fraction is computed where the backend reports it, but the handler runs from the
    // service's event loop. The completion is not queued here, so a fraction still waiting there
    // can arrive after it.
    auto progress = [self, progressHandler](qint64 completed, qint64 total) {
        if (!progressHandler || !self)
            return;
        const double fraction = progressFraction(completed, total);
        QMetaObject::invokeMethod(self, [progressHandler, fraction] { progressHandler(fraction); },
                                  Qt::QueuedConnection);
    };
    // The completion below captures this copy, so the address comes from the backend that took the
    // upload, even if setSharedBackend exchanges m_backend meanwhile. It captures nothing of the
    // service, whose destruction therefore does not hold it back.
    std::shared_ptr<StorageBackend> backend = m_backend;
    put(*backend, progress,
        [backend, path, completion](const std::optional<AppError>& error) {
            if (error) {
                qInfo().noquote() << "🔥 Storage Upload Fehler: " + error->localizedDescription();
                completion(std::nullopt, error);
                return;
            }
            backend->downloadUrl(path, [completion](const std::optional<QString>& url,
                                                    const std::optional<AppError>& urlError) {
                if (urlError) {
                    qInfo().noquote() << "🔥 Storage URL Fehler: " + urlError->localizedDescription();
                    completion(std::nullopt, urlError);
                }
                else if (url) {
                    completion(url, std::nullopt);
                }
                else {
                    completion(std::nullopt, missingUrlError());
                }
            });
        });
}

// For the path "/o/a%2Fb.png" the last component is "a%2Fb.png", which decodes to "a/b.png" and
// gives "b.png". The second split is needed because an escaped slash only shows up after decoding.
QString StorageService::getFilename(const QString& downloadUrl)
{
    const QString fallback = QStringLiteral("Datei");
    if (downloadUrl.isEmpty() || !QUrl(downloadUrl).isValid())
        return fallback;
    // The path as written: without fragment, query, scheme and authority.
    QString path = downloadUrl.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
    if (const qsizetype scheme = path.indexOf(QLatin1String("://")); scheme >= 0) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'), scheme + 3);
        path = slash < 0 ? QString() : path.mid(slash);
    }
    // The path "/a/b//" becomes "/a/b", so the name is "b" and not empty; the size check keeps a
    // lone "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString component = path == QLatin1String("/") ? path : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const std::optional<QString> decoded = percentDecoded(component);
    // A component that cannot be decoded is shown as written, for example "100%.pdf", where ".p"
    // is no pair of hex digits.
    if (!decoded)
        return component;
    const QStringList pieces = decoded->split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Text made only of slashes leaves no piece; then the decoded text itself is returned, "/" for
    // a root path.
    return pieces.isEmpty() ? *decoded : pieces.last();
}
