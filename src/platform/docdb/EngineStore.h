#pragma once

#include "platform/docdb/Protocol.h"
#include "platform/docdb/Sqlite.h"

#include <optional>
#include <unordered_map>
#include <vector>

namespace docdb {

// The engine's SQLite file: documents by collection and id, and index
// entries (collection, field, order-preserving value key, id) for every
// top-level field and every element of a top-level array, kept up to date on
// every write so that queries scan only what they return. Used on the engine
// thread only.
class EngineStore {
public:
    // Opens the file (WAL); ":memory:" for a private in-memory database.
    bool open(const QString& path);

    StoredDocument read(const QString& path);
    // Writes the new state of a document (deleted when !after.exists);
    // `before` is its stored fields, to update the index entries.
    void write(const Map* before, const StoredDocument& after);
    std::vector<StoredDocument> query(const QuerySpec& querySpec);

    uint64_t lastBatch(const QString& clientId);
    void setLastBatch(const QString& clientId, uint64_t batchId);
    Timestamp lastCommitTime();
    void setLastCommitTime(const Timestamp& time);

    sqlite::Database& database() { return m_db; }

private:
    struct Statements;
    void scan(sqlite::Statement& stmt, const QString& collection, const QuerySpec& querySpec,
              std::vector<StoredDocument>& out, int stopAfter);
    // parent and id in UTF-8.
    void updateIndex(const QByteArray& parent, const QByteArray& id, const QString& field, const Value* before,
                     const Value* after);

    // The document of a row (columns id, fields, create and update times
    // from `first` on), decoded once per stored version.
    StoredDocument rowToDocument(const sqlite::Statement& s, const QString& collection, int first);
    void remember(const QString& collection, const QByteArray& id, const StoredDocument& doc);
    void forget(const QString& collection, const QByteArray& id);
    std::unordered_map<QByteArray, StoredDocument>& decodedOf(const QString& collection);

    sqlite::Database m_db;
    std::shared_ptr<Statements> m_s;
    // Decoded documents by collection and id (UTF-8). An entry serves a row
    // only when the row's create and update times are the entry's: every
    // write stores a newer update time, so a changed or rolled-back row never
    // meets a stale entry. Emptied when it grows past its limit.
    std::unordered_map<QString, std::unordered_map<QByteArray, StoredDocument>> m_decoded;
    size_t m_decodedCount = 0;
    QString m_lastCollection;
    std::unordered_map<QByteArray, StoredDocument>* m_lastDecoded = nullptr; // of m_lastCollection
};

} // namespace docdb
