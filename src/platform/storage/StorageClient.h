#pragma once

// The app side of the file storage: references by path, uploads with
// progress, download URLs and deletion by URL. Lives on the main thread;
// callbacks arrive there through the event loop, each exactly once.

#include "platform/storage/StorageEngine.h"

#include "platform/auth/SharedInstance.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace storage {

class StorageClient;

using MetadataCallback = std::function<void(const std::optional<StorageMetadata>&, const std::optional<StorageError>&)>;
using UrlCallback = std::function<void(const QUrl&, const std::optional<StorageError>&)>;
using ErrorCallback = std::function<void(const std::optional<StorageError>&)>;

// One upload in flight. Progress comes in bytes, completed never decreasing
// and ending at total; the completion follows the last progress event. The
// task deletes itself after its completion.
class UploadTask : public QObject {
    Q_OBJECT
public:
    using ProgressObserver = std::function<void(qint64 completed, qint64 total)>;
    void observeProgress(ProgressObserver observer) { m_observers.push_back(std::move(observer)); }

signals:
    void progress(qint64 completed, qint64 total);

private:
    friend class StorageReference;
    explicit UploadTask(QObject* parent) : QObject(parent) { }
    void report(qint64 completed, qint64 total);
    std::vector<ProgressObserver> m_observers;
    qint64 m_reported = -1;
};

// A place in the storage; cheap to copy.
class StorageReference {
public:
    StorageReference child(const QString& path) const;
    const QString& fullPath() const { return m_path; }
    QString name() const { return m_path.section(u'/', -1); }

    // Uploads the bytes with their content type. A path that is not valid
    // fails in the completion, as does an upload while offline.
    UploadTask* putData(const QByteArray& data, const QString& contentType, MetadataCallback completion);
    // Uploads the content of a local file, read a chunk at a time on a worker
    // thread; the file must stay in place until the completion.
    UploadTask* putFile(const QString& localFile, const QString& contentType, MetadataCallback completion);
    void downloadURL(UrlCallback completion) const;
    void deleteObject(ErrorCallback completion) const;

private:
    friend class StorageClient;
    using PutWork = std::function<std::optional<StorageError>(ObjectStore&, const QString& path,
                                                              const ObjectStore::Progress&, StorageMetadata* stored)>;
    UploadTask* startPut(qint64 total, MetadataCallback completion, PutWork work);
    StorageReference(StorageClient* client, QString path) : m_client(client), m_path(std::move(path)) { }
    StorageClient* m_client;
    QString m_path;
};

class StorageClient : public QObject, public platform::SharedInstance<StorageClient> {
    Q_OBJECT
public:
    explicit StorageClient(std::shared_ptr<ObjectStore> engine, QObject* parent = nullptr);


    StorageReference reference() { return StorageReference(this, {}); }
    // Deletes the object a download URL of this storage names; a foreign URL
    // fails with InvalidArgument.
    void deleteObject(const QUrl& downloadUrl, ErrorCallback completion);

    void setNetworkEnabled(bool enabled) { m_networkEnabled = enabled; }

private:
    friend class StorageReference;
    // Runs `work` on a worker thread and hands its result to `done` here.
    template <class T>
    void run(std::function<T(ObjectStore&)> work, std::function<void(const T&)> done,
             std::function<void()> failOffline);

    std::shared_ptr<ObjectStore> m_engine;
    bool m_networkEnabled = true;
};

} // namespace storage
