#pragma once

// The client's machinery behind Database: connection, requests, pending
// writes with latency compensation, listeners and their views, transactions.
// Lives on the Database's thread.

#include "platform/docdb/Client.h"
#include "platform/docdb/LocalCache.h"
#include "platform/docdb/Transport.h"

#include <QHash>

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace docdb {

// One document as a listener or a read shows it: the cached or server state
// with the pending writes applied. The fields are shared, never changed once
// made: views, snapshots and callbacks hold the same data.
struct LocalDocument {
    QString path;
    bool exists = false;
    SharedMap fields;             // server-time fields of pending writes hold their estimate
    QStringList serverTimePaths;  // those fields: absent for the caller until confirmed
    SharedMap visible;            // the fields as the caller sees them
    bool pending = false;

    bool sameData(const LocalDocument& other) const
    {
        return exists == other.exists && serverTimePaths == other.serverTimePaths && fields == other.fields;
    }
};

// The documents of a query's view: by path, and in query order in sorted
// blocks, so that finding, adding or removing one and telling its position
// cost the same at a thousand and at a hundred thousand documents.
class OrderedView {
public:
    explicit OrderedView(const QuerySpec* querySpec = nullptr) : m_querySpec(querySpec) { }
    OrderedView(const OrderedView&) = delete;
    OrderedView& operator=(const OrderedView&) = delete;

    // Whether a sorts before b in the query's order.
    bool less(const LocalDocument& a, const LocalDocument& b) const;
    // Replaces the view with `sorted`, in query order (of two documents
    // with one path the first counts). The documents stay where they are.
    void assign(std::vector<LocalDocument> sorted);
    size_t size() const { return size_t(m_byPath.size()); }
    bool empty() const { return m_byPath.isEmpty(); }
    int pendingCount() const { return m_pending; }
    const LocalDocument* find(const QString& path) const;
    // The number of documents that sort before `d`.
    size_t rank(const LocalDocument& d) const;
    const LocalDocument& back() const { return *m_blocks.back().back(); }
    // Adds a document whose path is not in the view.
    void insert(LocalDocument d);
    // Removes a document; false when it is not where its order puts it.
    bool erase(const QString& path);
    // Whether the document with this path is where its order puts it.
    bool placed(const QString& path) const;
    template <typename Fn>
    void forEach(Fn&& fn) const
    {
        for (const auto& block : m_blocks)
            for (const LocalDocument* d : block)
                fn(*d);
    }

private:
    using Block = std::vector<const LocalDocument*>;
    // The first block whose last document does not sort before d (end when none).
    std::vector<Block>::const_iterator blockFor(const LocalDocument& d) const;
    // A place for a new document: a slot left by a removed one, else one at
    // the end of the last chunk.
    LocalDocument* place(LocalDocument d);
    // Empties a slot for reuse; its document is no longer indexed.
    void release(LocalDocument* slot);
    const QuerySpec* m_querySpec;
    // The documents, in chunks that never grow past their capacity, so a
    // document never moves: the index and the blocks point into them. A
    // listing assigned as a whole is kept as it came (one chunk).
    std::vector<std::vector<LocalDocument>> m_chunks;
    std::vector<LocalDocument*> m_free; // emptied slots
    // By path; the keys view the paths of the documents they point to.
    QHash<QStringView, LocalDocument*> m_byPath;
    std::vector<Block> m_blocks; // never empty ones
    int m_pending = 0;
};

class DatabasePrivate {
public:
    // What a callback is given for a document of the local view.
    static DocumentSnapshot toSnapshot(const LocalDocument& d, bool fromCache);
    DatabasePrivate(Database* q, std::shared_ptr<Transport> transport, Database::Options options);
    ~DatabasePrivate();

    // Reads.
    void getDocument(const QString& path, Source source, DocumentCallback completion);
    void getQuery(const QuerySpec& querySpec, Source source, QueryCallback completion);
    ListenerRegistration listen(const QString& path, const std::optional<QuerySpec>& querySpec, bool metadata,
                                DocumentCallback onDocument, QueryCallback onQuery);

    // Writes: validated, shown at once as pending, sent when connected.
    void write(std::vector<Mutation> writes, ErrorCallback completion);
    void runTransaction(TransactionBlock block, ErrorCallback completion);
    // A read of a transaction; `reply` runs on the Database's thread.
    void transactionRead(const QString& path, std::function<void(StoredDocument, std::optional<Error>)> reply);

    void setNetworkEnabled(bool enabled);
    void setHoldAcknowledgements(bool hold);

    // Posts `fn` to the Database's thread, after what is already queued.
    void post(std::function<void()> fn);

    // Lets worker threads reach the client while it lives.
    struct Bridge {
        std::mutex mutex;
        DatabasePrivate* d = nullptr;
        // Runs fn(d) on the Database's thread; false when the client is gone.
        bool post(std::function<void(DatabasePrivate*)> fn);
    };
    std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>();

    Database* q;
    QString uid;
    // A new signed-in account: its batches that waited go out now.
    void setUid(const QString& account);
    bool networkEnabled = true;

private:
    struct Request {
        std::function<void(const ServerMessage&)> onReply;
        std::function<void()> onLost; // the connection closed before the reply
    };
    struct Listener {
        uint64_t id = 0;
        bool isQuery = false;
        QString path;
        QuerySpec querySpec;
        bool metadata = false;
        DocumentCallback onDocument;
        QueryCallback onQuery;
        std::shared_ptr<bool> alive;
        bool synced = false; // the server state is current
        std::map<QString, StoredDocument> base; // server (or cached) documents of the target
        bool emitted = false;
        std::vector<LocalDocument> shown; // documents: the one document
        // Queries: the documents shown. Made once the listener has its
        // place (it points to its querySpec).
        std::unique_ptr<OrderedView> view;
        bool shownFromCache = false;
        // Queries: `view` as handed to the callback, made when a snapshot
        // first asks for it; shared by the snapshots of this version.
        std::shared_ptr<const DocumentList> documents;
        // Queries: what changed since the last delivery. The documents
        // touched since then, each as the callback last saw it (none: not
        // in the result); one queued delivery reports them all.
        std::unordered_map<QString, std::optional<LocalDocument>> touched;
        bool delivered = false;          // the callback has had its first snapshot
        bool deliveredFromCache = false; // of the last delivered snapshot
        bool deliveryQueued = false;
    };
    struct TransactionRun;

    void connect();
    void disconnect();
    void reconnectWhenReachable();
    void receive(const ServerMessage& message);
    uint64_t request(ClientMessage message, Request handlers);
    void sendListen(const Listener& l);
    void sendBatch(const PendingBatch& batch);
    void acknowledge(uint64_t batchId, const ServerMessage& reply);
    void applySnapshot(Listener& l, const ServerMessage& message);
    void loadBaseFromCache(Listener& l);
    // The cached documents of the query's collection or collection group.
    std::vector<StoredDocument> cachedCandidates(const QuerySpec& querySpec);
    void removeListener(uint64_t id);
    void storeInCache(const std::vector<StoredDocument>& documents);

    // The document as this client sees it: `base` (none when unknown) with
    // the pending writes on top.
    LocalDocument overlay(const QString& path, const StoredDocument* base) const;
    std::vector<LocalDocument> view(const Listener& l);
    // Calls `fn` with every document of the query's result in `base` and
    // among the documents with pending writes, in no particular order.
    void forEachCandidate(const QuerySpec& querySpec, const std::map<QString, StoredDocument>& base,
                          const std::function<void(LocalDocument)>& fn);
    std::vector<LocalDocument> queryView(const QuerySpec& querySpec, const std::map<QString, StoredDocument>& base);
    // Rebuilds the listener's view and delivers what changed.
    void refresh(Listener& l);
    // Brings the listener's view up to date after `paths` (documents of its
    // target) changed, touching only those documents where the result is
    // certain; otherwise rebuilds it.
    void refreshPaths(Listener& l, const std::vector<QString>& paths);
    bool updateQueryView(Listener& l, const std::vector<QString>& paths);
    // Notes a document of a query view as it was delivered, before it changes.
    static void touch(Listener& l, const QString& path);
    // Before a query view changes: a delivered list that a caller still
    // holds and never read is made from the view as it was.
    static void releaseDocuments(Listener& l);
    // Queues one delivery of what the view changed since the last one.
    void scheduleDelivery(Listener& l);
    void deliverChanges(uint64_t listenerId);
    void refreshAffected(const std::vector<Mutation>& writes);
    void addPending(PendingBatch batch);
    bool isPending(const QString& path) const { return m_pendingWrites.count(path) != 0; }
    void deliverError(Listener& l, const Error& error);

    void startAttempt(std::shared_ptr<TransactionRun> run);
    void finishAttempt(std::shared_ptr<TransactionRun> run, std::optional<Error> blockError);

    std::shared_ptr<Transport> m_transport;
    LocalCache m_cache;
    QString m_clientId;
    uint64_t m_nextRequest = 1;
    uint64_t m_nextBatch = 1;
    Timestamp m_lastLocalTime;
    bool m_connected = false;
    bool m_holdAcks = false;
    std::deque<std::pair<uint64_t, ServerMessage>> m_heldAcks;
    std::map<uint64_t, Request> m_requests;
    std::map<uint64_t, PendingBatch> m_pending;      // by batch id: in the order written
    std::map<uint64_t, ErrorCallback> m_completions; // batch id → completion
    // The pending writes of a document, in the order written: batch id and
    // position in the batch.
    std::unordered_map<QString, std::vector<std::pair<uint64_t, size_t>>> m_pendingWrites;
    // Documents with pending writes by collection.
    std::unordered_map<QString, std::set<QString>> m_pendingByCollection;
    std::map<uint64_t, Listener> m_listeners;
    std::unordered_map<QString, std::set<uint64_t>> m_listenersByKey; // document or collection path
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // A large listing waits to be written to the cache, this many documents
    // per step.
    static constexpr size_t CacheRowsPerStep = 1000;
    bool m_cacheWriteQueued = false;
    void writeCacheLater();
};

} // namespace docdb
