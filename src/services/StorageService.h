#pragma once

#include "core/AppError.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What StorageService needs of the hosted file storage: a put of in-memory
// bytes or of a local file under a path with progress events, and the
// download address of a stored object. The app adapts the storage client to it.
class StorageBackend {
public:
    struct Metadata {
        QString contentType;
        QString cacheControl; // empty: none
    };
    using Progress = std::function<void(qint64 completedUnits, qint64 totalUnits)>;
    using PutCompletion = std::function<void(const std::optional<AppError>&)>;
    using UrlCompletion = std::function<void(const std::optional<QString>& url, const std::optional<AppError>&)>;

    virtual ~StorageBackend() = default;
    virtual void putData(const QString& path, const QByteArray& data, const Metadata& metadata, Progress progress,
                         PutCompletion completion) = 0;
    // Puts the content of a local file. The app's backend reads it a chunk at
    // a time while it sends; this default, for backends that keep what they
    // are given in memory anyway, reads the file whole and hands it to putData.
    virtual void putFile(const QString& path, const QString& localFile, const Metadata& metadata, Progress progress,
                         PutCompletion completion);
    virtual void downloadUrl(const QString& path, UrlCompletion completion) = 0;
};

// The one way screens put files into the hosted file storage: bytes under a
// caller-chosen path, progress as a fraction, the download address as result.
// Belongs to the main thread.
class StorageService : public QObject {
    Q_OBJECT
public:
    using ProgressHandler = std::function<void(double fraction)>;
    // Exactly one of address and error.
    using UploadCompletion = std::function<void(const std::optional<QString>& downloadUrl,
                                                const std::optional<AppError>& error)>;

    static StorageService& shared();
    // The backend of the shared instance: by default the platform's storage
    // client; tests put in their own.
    static void setSharedBackend(std::shared_ptr<StorageBackend> backend);

    explicit StorageService(std::shared_ptr<StorageBackend> backend, QObject* parent = nullptr);

    // Uploads `data` to `path` with the content type `mimeType` (and a cache
    // control when given). Progress fractions reach `progressHandler` on the
    // main thread; the completion runs exactly once.
    void uploadFileWithProgress(const QByteArray& data, const QString& path, const QString& mimeType,
                                ProgressHandler progressHandler, UploadCompletion completion,
                                const QString& cacheControl = {});

    // The same for the content of a local file, which is read as it is sent
    // (never whole into memory) and must stay in place until the completion.
    void uploadLocalFileWithProgress(const QString& localFile, const QString& path, const QString& mimeType,
                                     ProgressHandler progressHandler, UploadCompletion completion,
                                     const QString& cacheControl = {});

    // The file name shown for a download address: the last path component,
    // percent-decoded, and of that the part after the last "/"; "Datei" when
    // the text is no URL.
    static QString getFilename(const QString& downloadUrl);
    // The completed fraction of a progress event; totals below 1 count as 1.
    static double progressFraction(qint64 completedUnits, qint64 totalUnits);

    static AppError missingUrlError();

    // The backend this service uploads through.
    const std::shared_ptr<StorageBackend>& backend() const { return m_backend; }

private:
    using Put = std::function<void(StorageBackend&, StorageBackend::Progress, StorageBackend::PutCompletion)>;
    void upload(const QString& path, Put put, ProgressHandler progressHandler, UploadCompletion completion);

    std::shared_ptr<StorageBackend> m_backend;
};
