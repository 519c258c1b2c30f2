#pragma once

#include "platform/docdb/Protocol.h"
#include "platform/docdb/Sqlite.h"

#include <memory>
#include <optional>
#include <vector>

namespace docdb {

// A write batch of the client that the engine has not confirmed yet.
struct PendingBatch {
    uint64_t id = 0;
    std::vector<Mutation> writes;
    Timestamp localTime; // when it was written; estimate of its server time
    QString uid;         // the account it was written under; empty: none known (older caches)
};

// The client's SQLite file: every document the client has seen (also those
// it knows to be missing), its pending write batches, and its settings.
// Used on the client's thread only.
class LocalCache {
public:
    // Opens the file; an empty path keeps the cache in memory.
    bool open(const QString& path);

    // Nothing when the document was never seen; exists false when it is known
    // to be missing.
    std::optional<StoredDocument> read(const QString& path);
    // The existing documents of a collection, in id order.
    std::vector<StoredDocument> collection(const QString& collectionPath);
    // The ids of the existing documents of a collection, in id order.
    std::vector<QString> collectionIds(const QString& collectionPath);
    // The existing documents of every collection with this id, in path order.
    std::vector<StoredDocument> collectionGroup(const QString& collectionId);
    void store(const StoredDocument& document);
    void forget(const QString& path);

    std::vector<PendingBatch> pendingBatches();
    void addPending(const PendingBatch& batch);
    void removePending(uint64_t batchId);

    QString setting(const QString& key);
    void setSetting(const QString& key, const QString& value);

    sqlite::Database& database() { return m_db; }

private:
    struct Statements;
    sqlite::Database m_db;
    std::shared_ptr<Statements> m_s;
};

} // namespace docdb
