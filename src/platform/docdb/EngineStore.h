#pragma once

#include "platform/docdb/Protocol.h"
#include "platform/docdb/Sqlite.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace docdb {

// The engine's SQLite file: documents by collection and id, and index
// entries (collection, field, order-preserving value key, id) for every
// top-level field and every element of a top-level array, kept up to date on
// every write so that queries scan only what they return. Used by one
// thread at a time: the engine's own store on the engine thread, a reader's
// by whoever holds that reader.
class EngineStore {
public:
    // Opens the file (WAL); ":memory:" for a private in-memory database.
    bool open(const QString& path);
    // Opens a second connection to a file another store opened and made,
    // for reads only (no schema is made or changed).
    bool openReader(const QString& path);
    // Reads from here on see the file as it is now, every commit made
    // before and none made after, until endSnapshot().
    bool beginSnapshot();
    void endSnapshot();
    // While `*stop` is true, reads and queries stop and answer Cancelled
    // (nullptr: never).
    void setStop(const std::atomic<bool>* stop) { m_stop = stop; }

    // A stored row that cannot be decoded is never served as an empty
    // document: the read (or the whole query) answers DataLoss and the row
    // is logged. Check damage() after each read or query.
    StoredDocument read(const QString& path);
    // Writes the new state of a document (deleted when !after.exists);
    // `before` is its stored fields, to update the index entries; `encoded`
    // its fields as encodeFields gives them, when the caller has them.
    // `writer` is the account that writes it, when a client does.
    void write(const Map* before, const StoredDocument& after, const QByteArray* encoded = nullptr,
               const QString& writer = {});
    // `keep` (optional) decides which matching documents the query may
    // return; a limit counts only those it keeps.
    std::vector<StoredDocument> query(const QuerySpec& querySpec,
                                      const std::function<bool(const StoredDocument&)>& keep = {});
    // The paths of at most `limit` documents stored below `documentPath`,
    // in its subcollections at any depth.
    std::vector<QString> pathsBelow(const QString& documentPath, int limit);
    // The collections below the documents of `collectionPath` that ever held
    // a document ("groups/g/messages" for "groups"), empty ones included.
    std::vector<QString> collectionsBelow(const QString& collectionPath);
    // The error of the last read or query that met a row it could not
    // decode, cleared by the next read or query.
    const std::optional<Error>& damage() const { return m_damage; }

    // What became of a client's batch, kept per account and client id, so
    // that a batch sent again answers as before without being applied
    // again. Only the outcome is kept, never documents, and the digest of
    // the writes it was given for: the same id with other writes is not the
    // same batch. Outcomes kept before digests were have none and stand for
    // whatever is sent under their id.
    struct BatchOutcome {
        std::optional<Error> error;
        Timestamp commitTime;
        QByteArray digest;
    };
    // The digest of a batch's writes, in order (kBatchDigestBytes bytes):
    // kind, path, fields as encodeFields gives them and precondition of
    // each. Kept in the file, so the form must not change.
    static constexpr int kBatchDigestBytes = 32;
    static QByteArray batchDigest(const std::vector<Mutation>& writes);
    // Outcomes kept per account and client: a client resends at most the
    // batches it has not seen answered, far fewer than this.
    static constexpr int64_t kKeptOutcomes = 1000;
    // Client ids kept per account (devices, reinstalls); past it the one
    // used longest ago is forgotten with its outcomes.
    static constexpr int kKeptClients = 32;
    // The newest batch id of the account's client, 0 when none.
    uint64_t lastBatch(const QString& uid, const QString& clientId);
    std::optional<BatchOutcome> batchOutcome(const QString& uid, const QString& clientId, uint64_t batchId);
    void keepBatchOutcome(const QString& uid, const QString& clientId, uint64_t batchId, const BatchOutcome& outcome);

    // What a document counts against its congregation's quota: the church
    // it belongs to and its encoded size. A document of no congregation
    // counts for an account instead (accountChargeKey): the one its path
    // names (a profile, a device token), else the one that wrote it last;
    // neither: counted nowhere.
    // `writer`: the member whose share of the congregation it counts
    // against, the account that first wrote it there (empty: the host's own
    // writes, and documents stored before shares were counted).
    struct Charge {
        QString church;
        int64_t bytes = 0;
        QString writer;
        bool operator==(const Charge& other) const { return church == other.church && bytes == other.bytes; }
    };
    Charge charge(const QString& path);
    // Bytes the documents `writer` first wrote count in `church`.
    int64_t writerUsage(const QString& church, const QString& writer);
    // How many documents of `collection` (a top-level one) a member first
    // wrote in a congregation, counted up to `atMost`.
    int64_t writerCount(const QString& church, const QString& writer, const QString& collection, int64_t atMost);
    // How many documents `collection` holds, counted up to `atMost`.
    int64_t countIn(const QString& collection, int64_t atMost);
    // How many documents of `collection` hold `value` in `field` (as an
    // element of a list with `element`), counted up to `atMost`.
    int64_t countEqual(const QString& collection, const QString& field, bool element, const Value& value,
                       int64_t atMost);
    // The congregation of a document with these fields: below
    // "churches/{c}" c; a top-level document its "churchId"; a document
    // below another one (a chat's messages, a profile's hidden chats) that
    // of the top-level document as stored.
    // A "churchId" holding a '/' names no congregation.
    QString churchOf(const QString& path, const Map& fields);
    // The key a document of these fields counts under: its congregation,
    // else the account its path names, else `writer`'s; empty: none.
    QString chargeKeyOf(const QString& path, const Map& fields, const QString& writer);
    // What a document counts against its space: its encoded fields and its
    // path (stored and indexed with it).
    static int64_t chargedBytes(const QString& path, qsizetype encodedFields)
    {
        return int64_t(encodedFields) + path.toUtf8().size() - 1;
    }
    // The account a document of no congregation counts for (empty: none).
    static QString accountKeyOf(const QString& path, const QString& writer);
    // Bytes the documents of one congregation take up, kept up to date by
    // every write. Any thread.
    int64_t usage(const QString& church) const;
    // Counts the usage again from the stored charges (after a rollback).
    void recountUsage();

    Timestamp lastCommitTime();
    void setLastCommitTime(const Timestamp& time);
    // The time the part some readers see of a document (Rules::partialView)
    // last changed; empty when none is kept (nothing changed since).
    std::optional<Timestamp> viewTime(const QString& path);
    void setViewTime(const QString& path, const std::optional<Timestamp>& time);
    // When an account last joined, left or changed its congregation (its
    // profile's "churchId"), as the host recorded it; none for accounts
    // that did not since the host began to record it.
    std::optional<Timestamp> joinTime(const QString& uid);
    void setJoinTime(const QString& uid, const std::optional<Timestamp>& time);

    // Copies the write-ahead log into the database file (passive: never
    // waits for other connections). Returns the frames in the log and the
    // frames copied; -1 each when the store has no log.
    std::pair<int, int> checkpoint();
    // Pages in the write-ahead log after the last commit. The log is copied
    // into the file whenever it grows past 1000 pages, and starts again
    // from its beginning with the next commit once it was copied whole
    // while no other connection read from it.
    int logPages() const { return m_logPages; }

    sqlite::Database& database() { return m_db; }

private:
    struct Statements;
    std::shared_ptr<Statements> prepareStatements() const;
    std::optional<Timestamp> keptTime(const QString& key);
    void keepTime(const QString& key, const std::optional<Timestamp>& time);
    std::vector<StoredDocument> queryRows(const QuerySpec& querySpec,
                                          const std::function<bool(const StoredDocument&)>& keep, Statements& s);
    void scan(sqlite::Statement& stmt, const QString& collection, const QuerySpec& querySpec,
              std::vector<StoredDocument>& out, int stopAfter, const std::function<bool(const StoredDocument&)>& keep);
    // Stores the charge of a document's new state (fields: none when deleted).
    void recharge(const QByteArray& parent, const QByteArray& id, const QString& path, const Map* fields,
                  int64_t bytes, const QString& writer);
    bool fillCharges(); // once, for a store made before charges were kept
    // parent and id in UTF-8.
    void updateIndex(const QByteArray& parent, const QByteArray& id, const QString& field, const Value* before,
                     const Value* after);

    // The document of a row (columns id, fields, create and update times
    // from `first` on), decoded once per stored version; none when the row
    // cannot be decoded (m_damage then says so). A row of a scan is kept
    // only while there is room: a scan of more rows than are kept would
    // otherwise empty the kept documents again and again, for nothing. A
    // scan larger than the kept documents can hold neither looks its rows up
    // there nor keeps them (Never): it would find few of them, at the cost of
    // a lookup for each.
    enum class Keep { Always, WhileRoom, Never };
    std::optional<StoredDocument> rowToDocument(const sqlite::Statement& s, const QString& collection, int first,
                                                Keep keep);
    void remember(const QString& collection, const QByteArray& id, const StoredDocument& doc,
                  Keep keep = Keep::Always);
    void forget(const QString& collection, const QByteArray& id);
    std::unordered_map<QByteArray, StoredDocument>& decodedOf(const QString& collection);

    bool stopped();

    sqlite::Database m_db;
    std::optional<Error> m_damage;
    const std::atomic<bool>* m_stop = nullptr;
    bool m_inSnapshot = false;
    int m_logPages = 0;
    int m_scanDepth = 0;                 // queries running (one may call back into the store)
    std::shared_ptr<Statements> m_nested; // statements of a query inside another
    std::shared_ptr<Statements> m_s;
    // Decoded documents by collection and id (UTF-8). An entry serves a row
    // only when the row's create and update times are the entry's: every
    // write stores a newer update time, so a changed or rolled-back row never
    // meets a stale entry. Emptied when it grows past its limit.
    std::unordered_map<QString, std::unordered_map<QByteArray, StoredDocument>> m_decoded;
    size_t m_decodedCount = 0;
    QString m_lastCollection;
    std::unordered_map<QByteArray, StoredDocument>* m_lastDecoded = nullptr; // of m_lastCollection
    // Documents the last unbounded scan of a collection found (large ones
    // only), to reserve room for the next.
    std::unordered_map<QString, size_t> m_scanSizes;
    mutable std::mutex m_usageMutex;
    std::map<QString, int64_t> m_usage; // document bytes by congregation
};

} // namespace docdb
