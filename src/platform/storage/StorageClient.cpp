/*
 * Carries out storage operations on worker threads and brings their outcomes back to the client's
 * thread. Uploads go through startPut, which ties a task, a future watcher and a promise together
 * so that progress can travel too; URL look-ups and deletions go through the simpler run. Both
 * copy the shared engine pointer and the path into the work, so a running operation needs neither
 * the client nor the reference. The network switch is read once at the start, and refusals are
 * delivered through a zero timer, so no callback runs inside the call that caused it.
 */
#include "platform/storage/StorageClient.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent>

namespace storage {

namespace {
// What the worker hands back: the metadata on success, otherwise the error, never both.
struct PutOutcome {
    std::optional<StorageMetadata> metadata;
    std::optional<StorageError> error;
};
} // namespace

void UploadTask::report(qint64 completed, qint64 total)
{
    // Drops repeated and late smaller values. The count starts at -1, so a first report of 0 bytes
    // still gets through, which gives an empty upload its one progress event.
    if (completed <= m_reported)
        return;
    m_reported = completed;
    emit progress(completed, total);
    for (const auto& observer : m_observers)
        observer(completed, total);
}

StorageReference StorageReference::child(const QString& path) const
{
    // Empty segments vanish: "a//b/" under the root gives "a/b", and an empty path gives the same
    // place again. Nothing is validated here; startPut does that for uploads.
    QString joined = m_path;
    for (const auto& segment : path.split(u'/', Qt::SkipEmptyParts))
        joined += (joined.isEmpty() ? QString() : QStringLiteral("/")) + segment;
    return StorageReference(m_client, joined);
}

UploadTask* StorageReference::putData(const QByteArray& data, const QString& contentType,
                                      MetadataCallback completion)
{
    // The captured QByteArray shares the bytes by reference count, so the caller may let go of its
    // own copy at once.
    return startPut(data.size(), std::move(completion),
                    [data, contentType](ObjectStore& engine, const QString& path, const ObjectStore::Progress& progress,
                                        StorageMetadata* stored) {
                        return engine.put(path, data, contentType, progress, stored);
                    });
}

UploadTask* StorageReference::putFile(const QString& localFile, const QString& contentType,
                                      MetadataCallback completion)
{
    // The size is read now and serves only as the progress total; the content is read later on the
    // worker.
    return startPut(QFileInfo(localFile).size(), std::move(completion),
                    [localFile, contentType](ObjectStore& engine, const QString& path,
                                             const ObjectStore::Progress& progress, StorageMetadata* stored) {
                        return engine.putFile(path, localFile, contentType, progress, stored);
                    });
}

UploadTask* StorageReference::startPut(qint64 total, MetadataCallback completion, PutWork work)
{
    auto* task = new UploadTask(m_client);
    // Shared end of refused and completed uploads. The final report uses the exact stored size,
    // since counting in KiB rounds down and Qt may skip progress values; a failed upload gets no
    // such event. Deletion is deferred because this can run inside a signal of the watcher, which
    // is the task's child.
    auto finish = [task, completion](const PutOutcome& outcome) {
        if (outcome.metadata)
            task->report(outcome.metadata->size, outcome.metadata->size);
        else if (outcome.error)
            qInfo() << "🔥 Hochladen fehlgeschlagen:" << outcome.error->message;
        if (completion)
            completion(outcome.metadata, outcome.error);
        task->deleteLater();
    };
    std::optional<StorageError> refused;
    // Being offline is tested first, so a bad path while offline is reported as
    // RetryLimitExceeded.
    if (!m_client->m_networkEnabled)
        refused = StorageError::of(StorageError::Code::RetryLimitExceeded);
    else if (checkObjectPath(m_path))
        refused = StorageError::of(StorageError::Code::InvalidArgument);
    if (refused) {
        // The delay lets the caller receive the task and attach its observers before the
        // completion runs.
        QTimer::singleShot(0, task, [finish, refused] { finish(PutOutcome{std::nullopt, refused}); });
        return task;
    }

    // Progress travels as an int: counted in KiB for large totals.
    const int shift = total > INT_MAX ? 10 : 0;
    auto* watcher = new QFutureWatcher<PutOutcome>(task);
    // Shifting back restores bytes: a total of 5 GiB travels as 5242880 KiB, and each step then
    // stands for 1024 bytes. The connections are made before setFuture so that no event is missed.
    QObject::connect(watcher, &QFutureWatcherBase::progressValueChanged, task,
                     [task, total, shift](int completed) { task->report(qint64(completed) << shift, total); });
    QObject::connect(watcher, &QFutureWatcherBase::finished, task,
                     [watcher, finish] { finish(watcher->result()); });
    watcher->setFuture(QtConcurrent::run(
        [engine = m_client->m_engine, path = m_path, work = std::move(work), total, shift](QPromise<PutOutcome>& promise) {
            promise.setProgressRange(0, int(std::min<qint64>(total >> shift, INT_MAX)));
            StorageMetadata stored;
            // The callback and the result slot refer to locals of this lambda, so the work may use
            // them only until it returns. The engine's own total is ignored in favour of the one
            // measured at the start.
            const auto error = work(*engine, path,
                                    [&promise, shift](qint64 completed, qint64) {
                                        promise.setProgressValue(int(std::min<qint64>(completed >> shift, INT_MAX)));
                                    },
                                    &stored);
            promise.addResult(error ? PutOutcome{std::nullopt, error} : PutOutcome{stored, std::nullopt});
        }));
    return task;
}

void StorageReference::downloadURL(UrlCallback completion) const
{
    using Outcome = std::pair<QUrl, std::optional<StorageError>>;
    m_client->run<Outcome>(
        [path = m_path](ObjectStore& engine) -> Outcome {
            // The URL is built from the stored metadata, so a missing object is noticed here and
            // not when the link is opened.
            const auto metadata = engine.metadata(path);
            if (!metadata)
                return {QUrl(), StorageError::of(StorageError::Code::ObjectNotFound)};
            return {engine.downloadUrl(*metadata), std::nullopt};
        },
        [completion](const Outcome& outcome) { completion(outcome.first, outcome.second); },
        [completion] { completion(QUrl(), StorageError::of(StorageError::Code::RetryLimitExceeded)); });
}

void StorageReference::deleteObject(ErrorCallback completion) const
{
    using Outcome = std::optional<StorageError>;
    // The outcome type is already the optional error, so the completion serves directly as the
    // result handler.
    m_client->run<Outcome>([path = m_path](ObjectStore& engine) { return engine.remove(path); },
                           completion,
                           [completion] { completion(StorageError::of(StorageError::Code::RetryLimitExceeded)); });
}

StorageClient::StorageClient(std::shared_ptr<ObjectStore> engine, QObject* parent)
    : QObject(parent)
    , m_engine(std::move(engine))
{
}

void StorageClient::deleteObject(const QUrl& downloadUrl, ErrorCallback completion)
{
    // Checked before the network state, so a foreign URL gives InvalidArgument even while offline.
    const auto path = m_engine->pathFromUrl(downloadUrl);
    if (!path) {
        QTimer::singleShot(0, this, [completion] {
            completion(StorageError{StorageError::Code::InvalidArgument,
                                    QStringLiteral("Die Adresse gehört nicht zu diesem Speicher.")});
        });
        return;
    }
    reference().child(*path).deleteObject(std::move(completion));
}

template <class T>
void StorageClient::run(std::function<T(ObjectStore&)> work, std::function<void(const T&)> done,
                        std::function<void()> failOffline)
{
    // Switching the network off later does not stop work that has already started.
    if (!m_networkEnabled) {
        QTimer::singleShot(0, this, failOffline);
        return;
    }
    // Always handed on from the event loop (a continuation of a future that
    // is already finished would run inside this call).
    QtConcurrent::run([engine = m_engine, work] { return work(*engine); })
        .then(this, [this, done](const T& result) {
            // The client is the context of both the continuation and the timer: if it is destroyed
            // first, the result is dropped and the callback does not run.
            QTimer::singleShot(0, this, [done, result] { done(result); });
        });
}

} // namespace storage
