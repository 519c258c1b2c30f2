#pragma once

// The server side of the file storage: objects on disk under the data
// folder, each with content type, size and a download token. Object files are
// named by the hash of their path, so no path ever reaches the file system.
// Thread-safe; calls block.

#include "platform/storage/StorageTypes.h"
#include "platform/storage/UploadLimit.h"

#include <QUrl>

#include <map>
#include <set>
#include <vector>

#include <functional>
#include <memory>
#include <mutex>

class QSaveFile;

namespace storage {

// What the app's storage client asks of a store: the engine in this process
// or a network host. Every call blocks; clients call from worker threads
// (the URL calls also on the main thread: they never block).
class ObjectStore {
public:
    using Progress = std::function<void(qint64 completed, qint64 total)>;
    virtual ~ObjectStore() = default;
    virtual std::optional<StorageError> put(const QString& path, const QByteArray& bytes, const QString& contentType,
                                            const Progress& progress, StorageMetadata* stored) = 0;
    // Stores the content of the local file `localFile`, read and passed on in
    // chunks of bounded size, so that a large file never lies in memory whole.
    virtual std::optional<StorageError> putFile(const QString& path, const QString& localFile,
                                                const QString& contentType, const Progress& progress,
                                                StorageMetadata* stored) = 0;
    virtual std::optional<StorageMetadata> metadata(const QString& path) = 0;
    virtual std::optional<StorageError> remove(const QString& path) = 0;
    virtual QUrl downloadUrl(const StorageMetadata& metadata) const = 0;
    virtual std::optional<QString> pathFromUrl(const QUrl& url, QString* token = nullptr) const = 0;
};

class StorageEngine : public ObjectStore {
public:
    struct Options {
        QString dataFolder; // objects live in its "storage" subfolder
        QString bucket = QStringLiteral("brisvaner.local");
        qint64 maxObjectSize = kMaxUploadBytes; // larger objects are refused
    };
    static std::shared_ptr<StorageEngine> open(Options options, QString* errorText = nullptr);

    const QString& bucket() const { return m_options.bucket; }
    // The address download URLs start with (the host's HTTP listener).
    void setBaseUrl(const QUrl& baseUrl);
    QUrl baseUrl() const;

    // Stores the bytes, reporting progress per chunk; a new upload to the same
    // path replaces the object and its token.
    std::optional<StorageError> put(const QString& path, const QByteArray& bytes, const QString& contentType,
                                    const Progress& progress, StorageMetadata* stored) override;
    // The same from a local file, copied a chunk at a time; the file is left
    // as it is.
    std::optional<StorageError> putFile(const QString& path, const QString& localFile, const QString& contentType,
                                        const Progress& progress, StorageMetadata* stored) override;
    std::optional<StorageMetadata> metadata(const QString& path) override;
    std::optional<StorageError> remove(const QString& path) override;
    // Removes the object only while its download token is `token` (any
    // when empty); one stored anew at the path since is left (ObjectNotFound).
    std::optional<StorageError> removeVersion(const QString& path, const QString& token);

    // "<base>/v0/b/<bucket>/o/<path as one percent-encoded component>?alt=media&token=<token>"
    QUrl downloadUrl(const StorageMetadata& metadata) const override;
    // The object path a download URL of this storage names; nothing for a
    // foreign URL. `token` receives its token when given.
    std::optional<QString> pathFromUrl(const QUrl& url, QString* token = nullptr) const override;
    // The same for the percent-encoded path part alone ("/v0/b/…/o/…").
    std::optional<QString> pathFromUrlPath(const QByteArray& encodedPath) const;
    // What the host keeps beside an object's metadata: who uploaded it and
    // whose quota it counts against.
    struct Record {
        StorageMetadata metadata;
        QString owner;
        QString church;
    };
    std::optional<Record> record(const QString& path);
    // Stores an upload of the network host: the bytes, or the file
    // `sourceFile` (moved into place, never read into memory). Refused with
    // QuotaExceeded when the congregation's files would pass `quotaBytes`
    // (0: no limit).
    struct Upload {
        QString path;
        QString contentType;
        QString owner;
        QString church;
        qint64 quotaBytes = 0;
        // When above 0: the files `owner` has stored for `church` stay within
        // it (what any member may upload; rights-bound uploads pass 0).
        qint64 memberQuotaBytes = 0;
        // When above 0 and `church` is an account's key: what all accounts
        // together store outside every congregation stays within it.
        qint64 outsideQuotaBytes = 0;
    };
    std::optional<StorageError> putUpload(const Upload& upload, const QByteArray& bytes, const QString& sourceFile,
                                          StorageMetadata* stored);
    // The paths of the stored objects that start with `prefix`, in order.
    std::vector<QString> pathsStartingWith(const QString& prefix);
    // Bytes the files of one congregation take up.
    qint64 usage(const QString& church);
    // Bytes the files one account uploaded for a congregation take up.
    qint64 memberUsage(const QString& church, const QString& owner);
    // What else a congregation stores beside its files (its documents):
    // counted with them against the quota of putUpload. Must not call back
    // into this engine.
    void setOtherUsage(std::function<qint64(const QString& church)> otherUsage);

    // The file of an object when the token matches (HTTP downloads).
    std::optional<QString> fileForDownload(const QString& path, const QString& token,
                                           StorageMetadata* metadata);

private:
    explicit StorageEngine(Options options) : m_options(std::move(options)) { }
    QString objectFile(const QString& path, const char* suffix) const;
    std::optional<Record> readRecord(const QString& path) const; // under m_mutex
    std::optional<StorageError> commitObject(const Record& record, QSaveFile* data); // under m_mutex
    // Commits the bytes written to `data` as a new object with a new token.
    std::optional<StorageError> commitNewObject(const QString& path, const QString& contentType, qint64 size,
                                                QSaveFile& data, StorageMetadata* stored);
    void countUsage(); // under m_mutex
    void addUsage(const QString& church, qint64 bytes); // under m_mutex, with the sum outside congregations


    Options m_options;
    QString m_folder;
    mutable std::mutex m_mutex;
    QUrl m_baseUrl;
    std::map<QString, qint64> m_usage; // by congregation
    std::map<QString, qint64> m_memberUsage; // by memberKey(congregation, uploader)
    std::set<QString> m_paths; // of every stored object, once counted
    static QString memberKey(const QString& church, const QString& owner);
    std::function<qint64(const QString& church)> m_otherUsage; // under m_mutex
    bool m_usageCounted = false;
};

} // namespace storage
