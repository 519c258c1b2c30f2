#pragma once

// The app side of the document database: references, reads, queries,
// listeners, writes, batches and transactions. Every callback is delivered on
// the thread that owns the Database (the main thread), through the event loop,
// never inside the call that registered it. Transaction blocks are the one
// exception: they run on a worker thread (see Database::runTransaction).

#include "platform/docdb/Error.h"
#include "platform/docdb/Protocol.h"
#include "platform/docdb/Value.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace docdb {

class Transport;
class DatabasePrivate;
class CollectionReference;
class Database;

using ErrorCallback = std::function<void(const std::optional<Error>&)>;

enum class Source {
    Default, // the server; the local cache when the server cannot be reached
    Server,  // the server only; fails with Unavailable when offline
    Cache,   // the local cache only
};

enum class MetadataChanges { Exclude, Include };

struct SnapshotMetadata {
    bool hasPendingWrites = false;
    bool isFromCache = false;
    bool operator==(const SnapshotMetadata&) const = default;
};

class DocumentReference;

// One document as read: id, path, fields (empty when it does not exist).
class DocumentSnapshot {
public:
    DocumentSnapshot() = default;
    DocumentSnapshot(QString path, bool exists, Map fields, SnapshotMetadata metadata);
    // Shares `fields` (a SharedMap), which nobody changes any more (and
    // which are decoded when first read). A template, so that fields given
    // in braces still make a Map.
    template <typename Fields, std::enable_if_t<std::is_same_v<std::decay_t<Fields>, SharedMap>, int> = 0>
    DocumentSnapshot(QString path, bool exists, Fields&& fields, SnapshotMetadata metadata)
        : m_path(std::move(path)), m_exists(exists), m_fields(std::forward<Fields>(fields)), m_metadata(metadata)
    {
    }

    QString id() const;                 // last path segment
    const QString& path() const { return m_path; }
    bool exists() const { return m_exists; }
    const Map& data() const; // empty when missing
    // A field by key or dotted path; nullptr when absent.
    const Value* get(const QString& fieldPath) const;
    const SnapshotMetadata& metadata() const { return m_metadata; }
    DocumentReference reference(Database& db) const;

private:
    QString m_path;
    bool m_exists = false;
    SharedMap m_fields; // shared between snapshots of one document version
    SnapshotMetadata m_metadata;
};

struct DocumentChange {
    enum class Type { Added, Modified, Removed };
    Type type = Type::Added;
    DocumentSnapshot document;
    int oldIndex = -1; // -1 for Added
    int newIndex = -1; // -1 for Removed
};

// The documents of a query snapshot, made when first asked for: a listener
// hands out one list per version of its view, and makes it at the latest
// before that view changes (settle()). Safe to read from any thread.
class DocumentList {
public:
    DocumentList(size_t size, std::function<std::vector<DocumentSnapshot>()> make);
    explicit DocumentList(std::vector<DocumentSnapshot> documents);
    const std::vector<DocumentSnapshot>& get() const;
    size_t size() const { return m_size; }
    // Makes the list now unless it is made already; afterwards it no
    // longer needs what `make` reads.
    void settle() const { get(); }

private:
    size_t m_size;
    mutable std::mutex m_mutex;
    mutable std::atomic<bool> m_ready{false};
    mutable std::function<std::vector<DocumentSnapshot>()> m_make;
    mutable std::vector<DocumentSnapshot> m_list;
};

class QuerySnapshot {
public:
    QuerySnapshot() = default;
    QuerySnapshot(std::vector<DocumentSnapshot> documents, std::vector<DocumentChange> changes,
                  SnapshotMetadata metadata);
    // Shares `documents` (null: none), which nobody changes any more: a
    // listener hands out the same list until its next change.
    QuerySnapshot(std::shared_ptr<const DocumentList> documents, std::vector<DocumentChange> changes,
                  SnapshotMetadata metadata);
    // A first snapshot: every document of `documents` added, in order. Its
    // changes are made when first asked for (safe from any thread).
    static QuerySnapshot allAdded(std::shared_ptr<const DocumentList> documents, SnapshotMetadata metadata);

    const std::vector<DocumentSnapshot>& documents() const;
    const std::vector<DocumentChange>& documentChanges() const;
    const SnapshotMetadata& metadata() const { return m_metadata; }
    bool isEmpty() const { return count() == 0; }
    int count() const { return m_documents ? int(m_documents->size()) : 0; }

private:
    struct AddedChanges;
    std::shared_ptr<const DocumentList> m_documents;
    std::vector<DocumentChange> m_changes;
    std::shared_ptr<AddedChanges> m_added; // a first snapshot's changes, until made
    SnapshotMetadata m_metadata;
};

using DocumentCallback = std::function<void(const DocumentSnapshot&, const std::optional<Error>&)>;
using QueryCallback = std::function<void(const QuerySnapshot&, const std::optional<Error>&)>;

// Returned by every listener. Copies share one registration. remove() stops
// every later callback, including one already queued; it is idempotent.
class ListenerRegistration {
public:
    ListenerRegistration() = default;
    explicit ListenerRegistration(std::function<void()> remover);
    void remove();
    bool isActive() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A query on one collection or a collection group. Filters: equal to, array contains, and range
// comparisons on one field. Documents that lack an order-by or range field
// are left out. Without order by, results come in document-id order.
class Query {
public:
    using Filter = QueryFilter;
    using Order = QueryOrder;

    Query whereEqualTo(const QString& field, const Value& value) const;
    Query whereArrayContains(const QString& field, const Value& value) const;
    Query whereLessThan(const QString& field, const Value& value) const;
    Query whereLessThanOrEqualTo(const QString& field, const Value& value) const;
    Query whereGreaterThan(const QString& field, const Value& value) const;
    Query whereGreaterThanOrEqualTo(const QString& field, const Value& value) const;
    Query orderBy(const QString& field, bool descending = false) const;
    Query limit(int count) const;
    // Cursor: start after the given document (its order-by values and id).
    Query startAfter(const DocumentSnapshot& document) const;
    // Cursor by order-by values, one per order-by field.
    Query startAfter(const Array& orderValues) const;

    void getDocuments(QueryCallback completion, Source source = Source::Default) const;
    ListenerRegistration addSnapshotListener(QueryCallback listener) const; // excludes metadata changes
    ListenerRegistration addSnapshotListener(MetadataChanges metadata, QueryCallback listener) const;

    const QString& collectionPath() const { return m_collectionPath; }
    bool isCollectionGroup() const { return m_collectionGroup; }
    const std::vector<Filter>& filters() const { return m_filters; }
    const std::vector<Order>& orders() const { return m_orders; }
    std::optional<int> limitCount() const { return m_limit; }
    const std::optional<Array>& startAfterValues() const { return m_startAfter; }
    const std::optional<QString>& startAfterDocumentId() const { return m_startAfterId; }
    Database& database() const { return *m_db; }
    // The query as the engine and the local cache evaluate it.
    QuerySpec querySpec() const;

protected:
    Query(Database* db, QString collectionPath);
    Query withFilter(const QString& field, Filter::Op op, const Value& value) const;
    Database* m_db = nullptr;
    QString m_collectionPath;
    bool m_collectionGroup = false; // m_collectionPath is a collection id
    // Set when the reference was made from an id that is not one segment:
    // every operation fails with InvalidArgument and this text.
    std::optional<QString> m_refusal;
    std::vector<Filter> m_filters;
    std::vector<Order> m_orders;
    std::optional<int> m_limit;
    std::optional<Array> m_startAfter;
    std::optional<QString> m_startAfterId;
    friend class Database;
};

class CollectionReference : public Query {
public:
    QString id() const;
    const QString& path() const { return m_collectionPath; }
    // A reference to a new document with a generated id (20 characters of
    // [A-Za-z0-9]), made at once, before anything is written.
    DocumentReference document() const;
    DocumentReference document(const QString& documentId) const;
    // Adds a new document with a generated id; returns its reference at once.
    DocumentReference addDocument(const Map& fields, ErrorCallback completion = {}) const;

private:
    using Query::Query;
    friend class Database;
    friend class DocumentReference;
};

class DocumentReference {
public:
    DocumentReference() = default;
    QString id() const;
    const QString& path() const { return m_path; }
    CollectionReference parent() const;
    CollectionReference collection(const QString& collectionId) const;
    Database& database() const { return *m_db; }
    bool isValid() const { return m_db != nullptr; }
    // The reason every operation on this reference fails, when it was made
    // from an id that is not one path segment.
    const std::optional<QString>& refusal() const { return m_refusal; }

    void getDocument(DocumentCallback completion, Source source = Source::Default) const;
    ListenerRegistration addSnapshotListener(DocumentCallback listener) const;
    ListenerRegistration addSnapshotListener(MetadataChanges metadata, DocumentCallback listener) const;

    // Writes. The completion runs when the server confirmed the write (offline:
    // after reconnecting), or with the error that refused it.
    void setData(const Map& fields, ErrorCallback completion = {}) const;
    void setData(const Map& fields, bool merge, ErrorCallback completion = {}) const;
    // Keys may be dotted paths ("poll.options"); fails with NotFound when the
    // document does not exist.
    void updateData(const Map& fields, ErrorCallback completion = {}) const;
    void deleteDocument(ErrorCallback completion = {}) const;

    bool operator==(const DocumentReference& other) const { return m_path == other.m_path; }

private:
    DocumentReference(Database* db, QString path, std::optional<QString> refusal = std::nullopt);
    Database* m_db = nullptr;
    QString m_path;
    std::optional<QString> m_refusal;
    friend class Database;
    friend class CollectionReference;
    friend class DocumentSnapshot;
};

// Writes to several documents, committed together: all or none. Up to 500.
class WriteBatch {
public:
    WriteBatch& setData(const DocumentReference& ref, const Map& fields, bool merge = false);
    WriteBatch& updateData(const DocumentReference& ref, const Map& fields);
    WriteBatch& deleteDocument(const DocumentReference& ref);
    void commit(ErrorCallback completion = {});
    int size() const;

    struct Write {
        enum class Kind { Set, Merge, Update, Delete };
        Kind kind = Kind::Set;
        QString path;
        Map fields;
    };
    const std::vector<Write>& writes() const { return m_writes; }

private:
    explicit WriteBatch(Database* db) : m_db(db) { }
    void note(const DocumentReference& ref);
    Database* m_db;
    std::vector<Write> m_writes;
    std::optional<QString> m_refusal; // a write named a refused reference
    bool m_committed = false;
    friend class Database;
};

// Passed to a transaction block. Reads go to the server and block the worker
// thread that runs the block; all reads come before the writes.
class Transaction {
public:
    // Returns the document (exists() false when missing). On failure returns
    // an empty snapshot and fills *error.
    DocumentSnapshot getDocument(const DocumentReference& ref, std::optional<Error>* error = nullptr);
    Transaction& setData(const DocumentReference& ref, const Map& fields, bool merge = false);
    Transaction& updateData(const DocumentReference& ref, const Map& fields);
    Transaction& deleteDocument(const DocumentReference& ref);

    class Impl;
    explicit Transaction(Impl* impl) : m_impl(impl) { }

private:
    Impl* m_impl;
};

// The block returns an error to abort the transaction (that error reaches the
// completion unchanged) or nothing to commit its writes. It may run several
// times (at most 5) when documents it read changed before the commit.
using TransactionBlock = std::function<std::optional<Error>(Transaction&)>;

// The client handle. One per process in the app (Database::instance()), more
// in tests. Lives on the thread that created it.
class Database : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString cachePath;    // SQLite file of the local cache; empty: in memory
        QString clientId;     // distinguishes clients of one engine; generated when empty
    };

    Database(std::shared_ptr<Transport> transport, Options options, QObject* parent = nullptr);
    ~Database() override;

    // The process-wide default database. Must be set up with setInstance()
    // before first use (the host does it at start-up).
    static Database& instance();
    static bool hasInstance();
    static void setInstance(Database* db);

    CollectionReference collection(const QString& path);
    // Every collection whose last segment is `collectionId`, wherever it lies.
    // Needs an equality filter on a top-level field with a value that is no
    // array or map (it selects through an index); ties are ordered by
    // document path.
    Query collectionGroup(const QString& collectionId);
    DocumentReference document(const QString& path);
    WriteBatch batch();
    void runTransaction(TransactionBlock block, ErrorCallback completion);

    // The signed-in uid that every read and commit carries to the engine.
    // Pending writes keep the uid they were made under and are sent only
    // while that account is signed in again.
    void setAuthUid(const QString& uid);
    QString authUid() const;

    // Offline/online. Offline, reads fall back to the cache, writes stay
    // pending (and survive a restart), transactions fail.
    void setNetworkEnabled(bool enabled);
    bool isNetworkEnabled() const;

    // Tests: hold back the engine's acknowledgements until released.
    void setHoldAcknowledgements(bool hold);

    // Checks a document or collection path: segments never empty, ".", ".."
    // or containing "/". Returns the error text, or nothing when valid.
    static std::optional<QString> checkPath(const QString& path, bool document);
    // Whether `id` names exactly one document or collection below a path:
    // not empty, not "." or "..", no "/", valid Unicode, at most 1500 bytes
    // in UTF-8. References made from other ids refuse every operation.
    static bool isValidId(const QString& id);
    static QString generateId();

    DatabasePrivate* d() const { return m_d.get(); }

private:
    std::unique_ptr<DatabasePrivate> m_d;
};

} // namespace docdb
