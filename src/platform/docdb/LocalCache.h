#pragma once

#include "platform/docdb/Protocol.h"
#include "platform/docdb/Sqlite.h"

#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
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
    LocalCache() = default;
    LocalCache(const LocalCache&) = delete;
    LocalCache& operator=(const LocalCache&) = delete;
    ~LocalCache(); // writes what waits (see storeLater)

    // Opens the file; an empty path keeps the cache in memory.
    bool open(const QString& path);

    // Nothing when the document was never seen; exists false when it is known
    // to be missing. Listings that wait to be written count (see storeLater).
    std::optional<StoredDocument> read(const QString& path);
    // The existing documents of a collection, in id order.
    std::vector<StoredDocument> collection(const QString& collectionPath);
    // The ids of the existing documents of a collection, in id order.
    std::vector<QString> collectionIds(const QString& collectionPath);
    // The existing documents of every collection with this id, in path order.
    std::vector<StoredDocument> collectionGroup(const QString& collectionId);
    void store(const StoredDocument& document);
    void forget(const QString& path);
    // Stores a listing later, with flush() or in steps (writeSome): a large
    // snapshot reaches its listener before its documents reach the file.
    // read() finds a document in what waits; every other read or write of
    // documents writes what waits first, so none sees the cache without it
    // (pending batches and settings do not wait for it). `wholeCollection`:
    // the listing holds every document of that collection, and cached ones
    // it lacks are stored as missing. A document already cached in the same
    // version is not written again.
    void storeLater(std::vector<StoredDocument> documents, const QString& wholeCollection = {});
    bool hasUnwritten() const { return !m_unwritten.empty(); }
    // Writes what waits, in one transaction (inside the open one, if any).
    void flush() { writeSome(std::numeric_limits<size_t>::max()); }
    // Writes about `rows` documents of what waits, in one transaction;
    // true while more waits.
    bool writeSome(size_t rows);

    std::vector<PendingBatch> pendingBatches();
    void addPending(const PendingBatch& batch);
    void removePending(uint64_t batchId);

    QString setting(const QString& key);
    void setSetting(const QString& key, const QString& value);

    // For a transaction of the caller (the methods that store or read
    // documents write what waits first, inside it).
    sqlite::Database& database() { return m_db; }

private:
    struct Statements;
    // The versions of a collection's documents in the cache.
    struct Version {
        bool present = false;
        Timestamp created, updated;
        bool listed = false;
    };
    struct Listing {
        std::vector<StoredDocument> documents;
        QString wholeCollection;
        size_t written = 0; // documents done
        std::optional<std::unordered_map<QString, Version>> cached; // wholeCollection: read at its first step
        std::optional<std::unordered_map<QString, size_t>> index;   // path → document, made when first read
    };
    void write(const StoredDocument& document);
    // Writes up to `rows` more of the listing; true when it is done.
    bool writeListing(Listing& listing, size_t& rows);
    sqlite::Database m_db;
    std::shared_ptr<Statements> m_s;
    std::deque<Listing> m_unwritten;
};

} // namespace docdb
