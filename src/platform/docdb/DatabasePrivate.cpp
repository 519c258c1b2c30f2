/*
 * Turns reads, writes and connection changes into numbered requests and routes the replies back
 * through m_requests. A write is stored in m_cache, entered in m_pending and shown to listeners
 * before it is sent; it stays there until acknowledge() drops it, so a lost connection only delays
 * it and connect() sends it again. Reads lay those pending writes over server or cached documents,
 * so callers see their own changes. Completions are posted to q's event loop instead of running
 * inside the call. The state belongs to q's thread and has no locks, apart from the bridge
 * pointer, which a mutex guards.
 */
#include "platform/docdb/DatabasePrivate.h"

#include "platform/docdb/Mutations.h"
#include "platform/docdb/QueryMatcher.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <chrono>
#include <future>
#include <limits>
#include <thread>
#include <unordered_set>

// The client's connection, reads and writes; its listeners are in
// DatabaseListeners.cpp, its transactions in DatabaseTransactions.cpp.

namespace docdb {

namespace {

constexpr size_t MaxBatchWrites = 500;

Timestamp nowWithNanos()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Splits the count into whole seconds and the rest: 1'500'000'000 ns gives 1 s and 500'000'000
    // ns.
    return Timestamp{ns / 1'000'000'000, int32_t(ns % 1'000'000'000)};
}

// A read's answer: every document added, in order.
QuerySnapshot toQuerySnapshot(const std::vector<LocalDocument>& docs, bool fromCache)
{
    std::vector<DocumentSnapshot> out;
    out.reserve(docs.size());
    // One document with unconfirmed writes marks the whole result as pending; an empty result is
    // not pending.
    bool pending = false;
    for (const LocalDocument& d : docs) {
        out.push_back(DatabasePrivate::toSnapshot(d, fromCache));
        pending = pending || d.pending;
    }
    return QuerySnapshot::allAdded(std::make_shared<const DocumentList>(std::move(out)),
                                   SnapshotMetadata{pending, fromCache});
}

} // namespace

DocumentSnapshot DatabasePrivate::toSnapshot(const LocalDocument& d, bool fromCache)
{
    // Hands out `visible`, not `fields`, so estimated server times stay hidden from the caller. A
    // document that does not exist gets an empty map.
    return DocumentSnapshot(d.path, d.exists, d.exists ? d.visible : SharedMap(), SnapshotMetadata{d.pending, fromCache});
}

bool DatabasePrivate::Bridge::post(std::function<void(DatabasePrivate*)> fn)
{
    // Held until the call is queued: the destructor takes the same mutex to clear `d`, so the
    // client cannot go away between the check and the post.
    std::lock_guard lock(mutex);
    if (!d)
        return false;
    d->post([d = d, fn = std::move(fn)] { fn(d); });
    return true;
}

DatabasePrivate::DatabasePrivate(Database* q, std::shared_ptr<Transport> transport, Database::Options options)
    : q(q), m_transport(std::move(transport))
{
    // The order below matters: the cache must be open before the client id and the batches are
    // read from it, and m_pending must be filled before connect(), which sends it.
    bridge->d = this;
    if (!m_cache.open(options.cachePath)) {
        qWarning().noquote() << "⚠️ Lokaler Speicher nicht verfügbar, nur im Arbeitsspeicher:" << options.cachePath;
        m_cache.open({});
    }
    m_clientId = options.clientId;
    if (m_clientId.isEmpty())
        m_clientId = m_cache.setting(QStringLiteral("clientId"));
    // A generated id is stored so that the next start uses the same one; the engine recognises
    // repeated batches by sender and batch id.
    if (m_clientId.isEmpty()) {
        m_clientId = Database::generateId();
        m_cache.setSetting(QStringLiteral("clientId"), m_clientId);
    }
    // A missing setting converts to 0, so ids start at 1. The loop then moves past every loaded
    // batch: a stored value of 7 with batches 5 and 9 gives 10.
    m_nextBatch = std::max<uint64_t>(1, m_cache.setting(QStringLiteral("nextBatch")).toULongLong());
    for (PendingBatch& b : m_cache.pendingBatches()) {
        m_nextBatch = std::max(m_nextBatch, b.id + 1);
        addPending(std::move(b));
    }
    if (!m_pending.empty())
        qInfo().noquote() << "📥" << m_pending.size() << "ausstehende Schreibvorgänge aus dem lokalen Speicher geladen";
    connect();
}

DatabasePrivate::~DatabasePrivate()
{
    {
        // From here on, worker threads get false from Bridge::post(). The flags cleared next stop
        // queued steps and listener callbacks that check them.
        std::lock_guard lock(bridge->mutex);
        bridge->d = nullptr;
    }
    *m_alive = false;
    for (auto& [id, l] : m_listeners) {
        *l.alive = false;
        // Done while the view still exists, since a caller may hold a delivered list that has yet
        // to be made from it.
        if (l.isQuery)
            releaseDocuments(l);
    }
    if (m_connected)
        m_transport->disconnect();
    // Waiting transaction reads end with their promises.
    m_requests.clear();
}

void DatabasePrivate::writeCacheLater()
{
    // A listing left for the cache is written in steps, each after what
    // was queued before it (the deliveries of the listing, a repaint): the
    // thread is never held up long by it.
    post([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (const auto a = alive.lock(); !a || !*a)
            return;
        // m_cacheWriteQueued stays true through the whole chain of steps, so receive() does not
        // start a second chain beside it. It is cleared only when nothing is left, and a later
        // snapshot can then start a new one.
        if (m_cache.writeSome(CacheRowsPerStep))
            writeCacheLater();
        else
            m_cacheWriteQueued = false;
    });
}

void DatabasePrivate::post(std::function<void()> fn)
{
    // Queued even when called on q's own thread, so `fn` runs after the caller has returned. Qt
    // drops the call if q is destroyed first.
    QMetaObject::invokeMethod(q, std::move(fn), Qt::QueuedConnection);
}

// ---- connection ----

void DatabasePrivate::connect()
{
    // Makes repeated calls harmless: both setNetworkEnabled() and the reachability callback may
    // end up here.
    if (m_connected || !networkEnabled)
        return;
    m_transport->connect(q, [this](const ServerMessage& m) { receive(m); });
    m_connected = true;
    // The server side starts afresh with a new connection, so each listener is registered again.
    // Batches follow in id order, as m_pending is sorted by id; sendBatch() skips those of other
    // accounts.
    for (const auto& [id, l] : m_listeners)
        sendListen(l);
    for (const auto& [id, b] : m_pending)
        sendBatch(b);
}

void DatabasePrivate::disconnect()
{
    if (!m_connected)
        return;
    // Cleared before the handlers run, so that a read started from one of them takes the offline
    // path.
    m_connected = false;
    m_transport->disconnect();
    // Taken out as a whole first, so handlers that add requests do not change the map being
    // walked. Commits have no onLost: their batches remain in m_pending for the next connect().
    auto requests = std::exchange(m_requests, {});
    for (auto& [id, r] : requests)
        if (r.onLost)
            r.onLost();
    for (auto& [id, l] : m_listeners) {
        // Listeners stay registered but no longer count as current. Those that have already shown
        // something are refreshed, because their result now comes from the cache.
        l.synced = false;
        if (l.emitted)
            refresh(l);
    }
}

void DatabasePrivate::reconnectWhenReachable()
{
    m_transport->whenReachable(q, [this, alive = std::weak_ptr<bool>(m_alive)] {
        const auto living = alive.lock();
        // Checked again when the callback runs: in the meantime the client may have gone, the
        // network may have been switched off, or a connection may already exist.
        if (living && *living && networkEnabled && !m_connected) {
            qInfo().noquote() << "✅ Verbindung zur Datenbank wiederhergestellt";
            connect();
        }
    });
}

void DatabasePrivate::setNetworkEnabled(bool enabled)
{
    // Set before connect(), which returns at once while this is false.
    networkEnabled = enabled;
    if (enabled) {
        connect();
        qInfo().noquote() << "✅ Datenbankverbindung aktiviert";
    } else {
        disconnect();
        qInfo().noquote() << "⚠️ Datenbankverbindung deaktiviert: Lesen aus dem lokalen Speicher";
    }
}

void DatabasePrivate::setHoldAcknowledgements(bool hold)
{
    m_holdAcks = hold;
    // Replays held replies in the order they arrived. Turning the hold on skips the loop and
    // leaves the queue as it is.
    while (!m_holdAcks && !m_heldAcks.empty()) {
        auto [batchId, reply] = std::move(m_heldAcks.front());
        m_heldAcks.pop_front();
        acknowledge(batchId, reply);
    }
}

uint64_t DatabasePrivate::request(ClientMessage message, Request handlers)
{
    const uint64_t id = m_nextRequest++;
    message.requestId = id;
    message.uid = uid;
    // Registered before sending, so that a reply finds its handlers however soon it arrives.
    m_requests[id] = std::move(handlers);
    m_transport->send(std::move(message));
    return id;
}

void DatabasePrivate::receive(const ServerMessage& m)
{
    switch (m.type) {
    case ServerMessage::Type::Snapshot:
        // A listener's id serves as its request id. A snapshot for a listener that has been
        // removed finds nothing and is ignored.
        if (auto it = m_listeners.find(m.requestId); it != m_listeners.end())
            applySnapshot(it->second, m);
        // The flag is set only when there is something to write, and only the snapshot that finds
        // it false queues the first step.
        if (m_cache.hasUnwritten() && !std::exchange(m_cacheWriteQueued, true)) {
            // The deliveries of this snapshot are queued now; what they queue
            // in turn (the repaint that shows it) comes before the first step
            // of the cache write too.
            post([this, alive = std::weak_ptr<bool>(m_alive)] {
                if (const auto a = alive.lock(); a && *a)
                    writeCacheLater();
            });
        }
        return;
    case ServerMessage::Type::ListenError:
        if (auto it = m_listeners.find(m.requestId); it != m_listeners.end())
            deliverError(it->second, m.error.value_or(Error::of(Error::Code::Unknown)));
        return;
    case ServerMessage::Type::ConnectionLost:
        qWarning().noquote() << "⚠️ Verbindung zur Datenbank verloren";
        disconnect();
        reconnectWhenReachable();
        return;
    default: {
        auto it = m_requests.find(m.requestId);
        if (it == m_requests.end())
            return;
        // Moved out and erased before the call, so a handler runs once at most and may start new
        // requests itself. Replies with an unknown id are dropped above.
        Request r = std::move(it->second);
        m_requests.erase(it);
        r.onReply(m);
    }
    }
}

void DatabasePrivate::storeInCache(const std::vector<StoredDocument>& documents)
{
    if (documents.empty())
        return;
    // One transaction for the whole list, instead of one per document.
    sqlite::Transaction tx(m_cache.database());
    for (const StoredDocument& d : documents)
        m_cache.store(d);
    tx.commit();
}

// ---- reads ----

void DatabasePrivate::getDocument(const QString& path, Source source, DocumentCallback completion)
{
    auto fail = [this, completion](const Error& e) { post([completion, e] { completion(DocumentSnapshot(), e); }); };
    if (auto e = mutations::pathError(path, true))
        return fail(Error{Error::Code::InvalidArgument, *e});
    auto fromCache = [this, path, completion, fail] {
        const auto cached = m_cache.read(path);
        // A document missing from the cache can still be answered if it has pending writes: the
        // overlay then builds it from those alone. Without either, nothing is known about it and
        // the read fails as Unavailable.
        if (!cached && !isPending(path))
            return fail(Error::of(Error::Code::Unavailable));
        const DocumentSnapshot snap = toSnapshot(overlay(path, cached ? &*cached : nullptr), true);
        post([completion, snap] { completion(snap, std::nullopt); });
    };
    // Source::Cache never asks the server. Default uses the cache only when offline; any other
    // source fails when offline.
    if (source == Source::Cache || (!m_connected && source == Source::Default))
        return fromCache();
    if (!m_connected)
        return fail(Error::of(Error::Code::Unavailable));
    ClientMessage m;
    m.type = ClientMessage::Type::Get;
    m.path = path;
    request(std::move(m),
            {[this, completion, fail](const ServerMessage& reply) {
                 // A reply without a document is treated as an Internal error, since there is no
                 // state to show.
                 if (reply.error || reply.documents.empty())
                     return fail(reply.error.value_or(Error::of(Error::Code::Internal)));
                 storeInCache(reply.documents);
                 const StoredDocument& d = reply.documents.front();
                 // Pending writes go on top of the server's answer too. The snapshot can therefore
                 // be marked pending although it is not from the cache.
                 const DocumentSnapshot snap = toSnapshot(overlay(d.path, &d), false);
                 post([completion, snap] { completion(snap, std::nullopt); });
             },
             [source, fromCache, fail] {
                 // The connection closed while waiting: Default falls back to the cache as if it
                 // had been offline from the start.
                 if (source == Source::Default)
                     fromCache();
                 else
                     fail(Error::of(Error::Code::Unavailable));
             }});
}

void DatabasePrivate::getQuery(const QuerySpec& querySpec, Source source, QueryCallback completion)
{
    auto fail = [this, completion](const Error& e) { post([completion, e] { completion(QuerySnapshot(), e); }); };
    auto answer = [this, querySpec, completion](const std::map<QString, StoredDocument>& base, bool fromCache) {
        // Shared by the cache and server paths, so pending writes can add, change or remove
        // results in both.
        const auto docs = queryView(querySpec, base);
        const QuerySnapshot snap = toQuerySnapshot(docs, fromCache);
        post([completion, snap] { completion(snap, std::nullopt); });
    };
    if (auto e = query::validate(querySpec))
        return fail(*e);
    auto fromCache = [this, querySpec, answer] {
        std::map<QString, StoredDocument> base;
        // The candidates are the whole collection or group, so they are filtered here. The map's
        // pair copies the path as its key before the document is moved into the value.
        for (StoredDocument& d : cachedCandidates(querySpec))
            if (query::matches(querySpec, d.fields))
                base.emplace(d.path, std::move(d));
        answer(base, true);
    };
    if (source == Source::Cache || (!m_connected && source == Source::Default))
        return fromCache();
    if (!m_connected)
        return fail(Error::of(Error::Code::Unavailable));
    ClientMessage m;
    m.type = ClientMessage::Type::RunQuery;
    m.query = querySpec;
    request(std::move(m),
            {[this, answer, fail](const ServerMessage& reply) {
                 if (reply.error)
                     return fail(*reply.error);
                 storeInCache(reply.documents);
                 std::map<QString, StoredDocument> base;
                 for (const StoredDocument& d : reply.documents)
                     base.emplace(d.path, d);
                 answer(base, false);
             },
             [source, fromCache, fail] {
                 if (source == Source::Default)
                     fromCache();
                 else
                     fail(Error::of(Error::Code::Unavailable));
             }});
}

// ---- writes ----

void DatabasePrivate::write(std::vector<Mutation> writes, ErrorCallback completion)
{
    auto finish = [this, completion](const std::optional<Error>& e) {
        if (completion)
            post([completion, e] { completion(e); });
    };
    // Exactly 500 writes pass, 501 are refused. This check and the validation below come before
    // any state changes, so a batch is taken whole or not at all.
    if (writes.size() > MaxBatchWrites)
        return finish(Error{Error::Code::InvalidArgument,
                            QStringLiteral("Ein Schreibstapel darf höchstens 500 Schreibvorgänge enthalten.")});
    for (const Mutation& m : writes)
        if (auto e = mutations::validate(m))
            return finish(e);
    // Nothing to send: reported as success without using up a batch id.
    if (writes.empty())
        return finish(std::nullopt);

    Timestamp localTime = nowWithNanos();
    // Keeps local times strictly increasing while this client lives, even if the clock stands
    // still or goes back. After 5 s 999'999'999 ns, the next is at least 6 s 0 ns.
    if (localTime <= m_lastLocalTime) {
        localTime = m_lastLocalTime;
        localTime.nanoseconds += 1; // stays below a second: nanoseconds of a real clock end at 999'999'999
        if (localTime.nanoseconds == 1'000'000'000) {
            localTime.nanoseconds = 0;
            ++localTime.seconds;
        }
    }
    m_lastLocalTime = localTime;
    PendingBatch batch{m_nextBatch++, std::move(writes), localTime, uid};
    {
        // The batch and the next id are saved together, before anything is sent. An id used again
        // after a restart would be dropped by the engine as a repeat, even if the first batch with
        // it was long confirmed.
        sqlite::Transaction tx(m_cache.database());
        m_cache.addPending(batch);
        m_cache.setSetting(QStringLiteral("nextBatch"), QString::number(m_nextBatch));
        tx.commit();
    }
    const uint64_t id = batch.id;
    if (completion)
        m_completions[id] = std::move(completion);
    addPending(std::move(batch));
    // `batch` has been moved from, so the entry in the map is used from here on. Listeners are
    // refreshed before sending, which shows the write without waiting for the server; offline, it
    // waits for connect().
    const PendingBatch& added = m_pending.at(id);
    refreshAffected(added.writes);
    if (m_connected)
        sendBatch(added);
}

void DatabasePrivate::setUid(const QString& account)
{
    if (account == uid)
        return;
    uid = account;
    // Offline, the batches go out with the next connect(). Signing out sends nothing.
    if (!m_connected || uid.isEmpty())
        return;
    // Batches without an account are left out, as they do not wait for a sign-in. One sent earlier
    // and still unconfirmed may go out twice, which the engine's check for repeats absorbs.
    for (const auto& [id, b] : m_pending)
        if (b.uid == uid)
            sendBatch(b);
}

void DatabasePrivate::sendBatch(const PendingBatch& batch)
{
    // A batch goes out only under the account it was written under (batches
    // of older caches name none); another member's waits for them.
    if (!batch.uid.isEmpty() && batch.uid != uid)
        return;
    ClientMessage m;
    m.type = ClientMessage::Type::Commit;
    m.writes = batch.writes;
    // The engine takes each sender's batches in id order and drops repeats;
    // batches of different accounts go out independently, so each account
    // is a sender of its own.
    m.clientId = batch.uid.isEmpty() ? m_clientId : m_clientId + QLatin1Char('.') + batch.uid;
    // The id stays the same each time the batch is sent, so a commit whose reply was lost is
    // recognised when it is repeated.
    m.batchId = batch.id;
    const uint64_t id = batch.id;
    request(std::move(m), {[this, id](const ServerMessage& reply) {
                               if (m_holdAcks)
                                   m_heldAcks.emplace_back(id, reply);
                               else
                                   acknowledge(id, reply);
                           },
                           {}});
}

void DatabasePrivate::acknowledge(uint64_t batchId, const ServerMessage& reply)
{
    // A batch sent twice can be answered twice; the second reply finds nothing and ends here.
    auto it = m_pending.find(batchId);
    if (it == m_pending.end())
        return;
    // Kept beyond the erase, because its paths are needed for the clean-up and the refresh below.
    const PendingBatch batch = std::move(it->second);
    m_pending.erase(it);
    for (const Mutation& m : batch.writes) {
        auto w = m_pendingWrites.find(m.path);
        if (w == m_pendingWrites.end())
            continue; // a second write of the batch to this document
        // Removes all of this batch's entries for the document at once. With batches 3 and 5 on
        // one document, confirming 3 leaves 5, and the document stays listed as pending;
        // confirming 5 removes it from both indexes.
        std::erase_if(w->second, [batchId](const auto& entry) { return entry.first == batchId; });
        if (!w->second.empty())
            continue;
        m_pendingWrites.erase(w);
        const QString parent = mutations::parentPath(m.path);
        if (auto c = m_pendingByCollection.find(parent); c != m_pendingByCollection.end()) {
            c->second.erase(m.path);
            if (c->second.empty())
                m_pendingByCollection.erase(c);
        }
    }
    m_cache.removePending(batchId);
    // A rejected batch is dropped, not retried. With its writes gone from the overlay, the refresh
    // below shows the document without them.
    if (reply.error)
        qWarning().noquote() << "🔥 Schreibvorgang abgelehnt:" << reply.error->message;
    else
        storeInCache(reply.documents);
    refreshAffected(batch.writes);
    // Batches loaded from the cache at start have no completion, so there may be nothing to
    // extract. Extracting also ensures that it is called only once.
    if (auto c = m_completions.extract(batchId); !c.empty())
        post([completion = std::move(c.mapped()), error = reply.error] { completion(error); });
}

} // namespace docdb
