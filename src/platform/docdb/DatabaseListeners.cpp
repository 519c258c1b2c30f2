/*
 * Keeps a base for each listener, the documents from the server or the cache, and lays pending
 * local writes over it to get what is shown. A server snapshot changes the base, a local write the
 * pending state; both then reach refreshPaths, which patches a query's ordered view in place or
 * falls back to a full refresh. For queries the changes gather in `touched` until a posted
 * deliverChanges compares them with the view and calls the listener; single documents are posted
 * straight from refresh. touch and releaseDocuments have to run before a view changes, since both
 * read its old state.
 */
#include "platform/docdb/DatabasePrivate.h"

#include "platform/docdb/Mutations.h"
#include "platform/docdb/QueryMatcher.h"

#include <QTimer>

#include <unordered_set>

// The client's listeners: their views of the cache and pending writes, kept
// up to date in place and delivered as changes.

namespace docdb {

namespace {

// Documents per block of an ordered view: a block splits at twice as many.
constexpr size_t BlockSize = 512;
// Documents per chunk of an ordered view's storage (beyond an assigned listing).
constexpr size_t ChunkSize = 256;
// Snapshots of this many documents and more are written to the cache after
// their listeners have them.
constexpr size_t LaterCacheWrite = 256;

} // namespace

// Reads the query through a pointer, so the spec has to stay in place and unchanged for as long as
// the view holds documents: its blocks are searched with this order.
bool OrderedView::less(const LocalDocument& a, const LocalDocument& b) const
{
    return query::compare(*m_querySpec, query::orderId(*m_querySpec, a.path), a.fields,
                          query::orderId(*m_querySpec, b.path), b.fields)
        < 0;
}

// Expects documents already in query order. The vector becomes the first chunk, and blocks and
// index point into it, so the documents themselves stay where they are.
void OrderedView::assign(std::vector<LocalDocument> sorted)
{
    m_blocks.clear();
    m_byPath.clear();
    m_free.clear();
    m_chunks.clear();
    m_pending = 0;
    m_byPath.reserve(qsizetype(sorted.size()));
    m_chunks.push_back(std::move(sorted));
    std::vector<LocalDocument>& all = m_chunks.back();
    Block block;
    block.reserve(std::min(BlockSize, all.size()));
    for (LocalDocument& d : all) {
        LocalDocument*& indexed = m_byPath[QStringView(d.path)]; // one lookup: found or made
        if (indexed) { // a second document with this path
            // The first document with a path wins. The slot of the second is emptied and kept for
            // reuse, and no block points at it.
            d = LocalDocument{};
            m_free.push_back(&d);
            continue;
        }
        indexed = &d;
        m_pending += d.pending ? 1 : 0;
        block.push_back(&d);
        // 1200 documents make blocks of 512, 512 and 176.
        if (block.size() == BlockSize) {
            m_blocks.push_back(std::move(block));
            block = {};
            block.reserve(BlockSize);
        }
    }
    if (!block.empty())
        m_blocks.push_back(std::move(block));
}

// Gives a document a fixed address, since blocks and index hold pointers to it. A freed slot is
// taken first, then room in the last chunk, then a new chunk.
LocalDocument* OrderedView::place(LocalDocument d)
{
    if (!m_free.empty()) {
        LocalDocument* slot = m_free.back();
        m_free.pop_back();
        *slot = std::move(d);
        return slot;
    }
    // Only a chunk with room takes more: it never reallocates.
    if (m_chunks.empty() || m_chunks.back().size() == m_chunks.back().capacity()) {
        m_chunks.emplace_back();
        m_chunks.back().reserve(ChunkSize);
    }
    m_chunks.back().push_back(std::move(d));
    return &m_chunks.back().back();
}

void OrderedView::release(LocalDocument* slot)
{
    // The index entry goes first: its key is a view into slot->path, which the next step empties.
    m_byPath.remove(QStringView(slot->path));
    *slot = LocalDocument{};
    m_free.push_back(slot);
}

const LocalDocument* OrderedView::find(const QString& path) const
{
    return m_byPath.value(QStringView(path), nullptr);
}

// Finds the first block whose last document doesn't sort before d, or end() when d belongs behind
// them all. It reads back() of the blocks, so none may be empty; erase drops a block with its last
// document.
std::vector<OrderedView::Block>::const_iterator OrderedView::blockFor(const LocalDocument& d) const
{
    return std::partition_point(m_blocks.begin(), m_blocks.end(),
                                [&](const Block& b) { return less(*b.back(), d); });
}

// Counts the documents that sort before d, which needn't be in the view itself. Whole blocks add
// their size: with blocks of 512, the eleventh document of the third has rank 1024 + 10 = 1034.
size_t OrderedView::rank(const LocalDocument& d) const
{
    const auto block = blockFor(d);
    size_t before = 0;
    for (auto b = m_blocks.begin(); b != block; ++b)
        before += b->size();
    if (block != m_blocks.end())
        before += size_t(std::lower_bound(block->begin(), block->end(), &d,
                                          [this](const LocalDocument* a, const LocalDocument* b) { return less(*a, *b); })
                         - block->begin());
    return before;
}

void OrderedView::insert(LocalDocument d)
{
    // A path that is already there stays as it is, so a changed document has to be erased before
    // its new version is inserted.
    if (m_byPath.contains(QStringView(d.path)))
        return;
    LocalDocument* slot = place(std::move(d));
    m_byPath.insert(QStringView(slot->path), slot);
    const LocalDocument* doc = slot;
    m_pending += doc->pending ? 1 : 0;
    if (m_blocks.empty()) {
        m_blocks.push_back(Block{doc});
        return;
    }
    auto found = blockFor(*doc);
    // A document that sorts behind everything joins the last block.
    const size_t index = found == m_blocks.end() ? m_blocks.size() - 1 : size_t(found - m_blocks.begin());
    Block& block = m_blocks[index];
    block.insert(std::upper_bound(block.begin(), block.end(), doc,
                                  [this](const LocalDocument* a, const LocalDocument* b) { return less(*a, *b); }),
                 doc);
    // At 1024 documents the block is cut into 512 and 512, so an insert shifts a short vector
    // only. `block` must not be used after the tail goes into m_blocks, which may move the blocks.
    if (block.size() >= 2 * BlockSize) {
        Block tail(block.begin() + std::ptrdiff_t(BlockSize), block.end());
        block.resize(BlockSize);
        m_blocks.insert(m_blocks.begin() + std::ptrdiff_t(index) + 1, std::move(tail));
    }
}

// Tells whether a binary search by order still lands on this very document, as erase needs.
// updateQueryView asks before it changes anything, and has the view rebuilt if not.
bool OrderedView::placed(const QString& path) const
{
    const LocalDocument* doc = find(path);
    if (!doc)
        return false;
    const auto block = blockFor(*doc);
    if (block == m_blocks.end())
        return false;
    const auto at = std::lower_bound(block->begin(), block->end(), doc,
                                     [this](const LocalDocument* a, const LocalDocument* b) { return less(*a, *b); });
    return at != block->end() && *at == doc;
}

bool OrderedView::erase(const QString& path)
{
    LocalDocument* doc = m_byPath.value(QStringView(path), nullptr);
    if (!doc)
        return false;
    // The search uses the fields as they were inserted, still in the slot. If it misses, the view
    // stays unchanged and the result is false.
    const auto found = blockFor(*doc);
    if (found == m_blocks.end())
        return false;
    Block& block = m_blocks[size_t(found - m_blocks.begin())];
    const auto at = std::lower_bound(block.begin(), block.end(), doc,
                                     [this](const LocalDocument* a, const LocalDocument* b) { return less(*a, *b); });
    if (at == block.end() || *at != doc)
        return false;
    block.erase(at);
    if (block.empty())
        m_blocks.erase(found);
    // Read before release(), which resets the slot and its pending flag.
    m_pending -= doc->pending ? 1 : 0;
    release(doc);
    return true;
}

// Registers a listener and starts it off: when connected it asks the server and waits for the
// snapshot, otherwise it shows what the cache has. The listener's id is also the request id of its
// Listen and Unlisten messages.
ListenerRegistration DatabasePrivate::listen(const QString& path, const std::optional<QuerySpec>& querySpec,
                                             bool metadata, DocumentCallback onDocument, QueryCallback onQuery)
{
    Listener l;
    l.id = m_nextRequest++;
    l.isQuery = querySpec.has_value();
    l.path = path;
    if (querySpec)
        l.querySpec = *querySpec;
    l.metadata = metadata;
    l.onDocument = std::move(onDocument);
    l.onQuery = std::move(onQuery);
    l.alive = std::make_shared<bool>(true);
    const uint64_t id = l.id;
    // The registration may outlive this object. The listener is removed only while m_alive still
    // exists, but its flag is cleared in either case.
    ListenerRegistration registration([weak = std::weak_ptr<bool>(m_alive), this, id, alive = l.alive] {
        *alive = false; // also silences callbacks already queued
        if (weak.lock())
            removeListener(id);
    });

    std::optional<Error> error = querySpec ? query::validate(*querySpec) : std::nullopt;
    if (!querySpec)
        if (auto e = mutations::pathError(path, true))
            error = Error{Error::Code::InvalidArgument, *e};
    if (error) {
        // The listener isn't in m_listeners yet, so the removal inside deliverError finds nothing.
        // The caller still gets a registration, which can silence the posted error.
        deliverError(l, *error);
        return registration;
    }
    // Worked out before the listener is moved away. removeListener has to arrive at the same key,
    // or the id would stay behind in m_listenersByKey.
    const QString key = l.isQuery ? query::watchKey(l.querySpec) : l.path;
    Listener& stored = m_listeners.emplace(id, std::move(l)).first->second;
    // The view keeps a pointer to the spec, so it is made for the stored listener and not for the
    // local one, which goes away.
    if (stored.isQuery)
        stored.view = std::make_unique<OrderedView>(&stored.querySpec);
    m_listenersByKey[key].insert(id);
    if (m_connected) {
        sendListen(stored);
    } else {
        loadBaseFromCache(stored);
        refresh(stored);
    }
    return registration;
}

void DatabasePrivate::sendListen(const Listener& l)
{
    ClientMessage m;
    m.type = ClientMessage::Type::Listen;
    m.requestId = l.id;
    m.uid = uid;
    if (l.isQuery)
        m.query = l.querySpec;
    else
        m.path = l.path;
    m_transport->send(std::move(m));
}

void DatabasePrivate::removeListener(uint64_t id)
{
    auto it = m_listeners.find(id);
    // An unknown id is ignored, so a registration can be ended after an error has already removed
    // its listener.
    if (it == m_listeners.end())
        return;
    const QString key = it->second.isQuery ? query::watchKey(it->second.querySpec) : it->second.path;
    if (auto k = m_listenersByKey.find(key); k != m_listenersByKey.end()) {
        k->second.erase(id);
        if (k->second.empty())
            m_listenersByKey.erase(k);
    }
    // A document list still held by a snapshot may have to be made from the view, which goes away
    // with the listener.
    if (it->second.isQuery)
        releaseDocuments(it->second);
    m_listeners.erase(it);
    if (m_connected) {
        ClientMessage m;
        m.type = ClientMessage::Type::Unlisten;
        m.requestId = id;
        m_transport->send(std::move(m));
    }
}

void DatabasePrivate::loadBaseFromCache(Listener& l)
{
    l.base.clear();
    if (!l.isQuery) {
        if (auto d = m_cache.read(l.path))
            l.base.emplace(l.path, std::move(*d));
        return;
    }
    // The filters are applied here, but neither the cursor nor the limit: forEachCandidate checks
    // the cursor, and documents beyond the limit stay in the base so that they can move up later.
    for (StoredDocument& d : cachedCandidates(l.querySpec))
        if (query::matches(l.querySpec, d.fields))
            l.base.emplace(d.path, std::move(d));
}

void DatabasePrivate::applySnapshot(Listener& l, const ServerMessage& m)
{
    // A complete listing of a whole collection also tells which cached
    // documents are gone.
    const QuerySpec& s = l.querySpec;
    // A filter, limit, cursor or explicit order rules this out, since a document absent from such
    // a listing may still exist.
    const bool wholeCollection = m.reset && l.isQuery && !s.collectionGroup && s.filters.empty() && !s.limit
        && !s.startAfter && !s.startAfterId && s.orders.empty();
    std::vector<StoredDocument> listing;
    listing.reserve(m.documents.size() + m.removed.size());
    for (const auto* list : {&m.documents, &m.removed})
        listing.insert(listing.end(), list->begin(), list->end());
    m_cache.storeLater(std::move(listing), wholeCollection ? s.collectionPath : QString());
    // A large listing is shown first and written to the cache after (see
    // receive); a small one is written now.
    if (m.documents.size() + m.removed.size() < LaterCacheWrite)
        m_cache.flush();
    // Without reset the message is a difference on top of the base.
    if (m.reset)
        l.base.clear();
    // A first listing comes in path order: each document goes at the end.
    for (const StoredDocument& d : m.documents)
        l.base.insert_or_assign(l.base.end(), d.path, d);
    // A query forgets a removed document, while a document listener keeps the record, whose
    // `exists` overlay checks. Coming after the additions, a path in both lists ends as removed.
    for (const StoredDocument& d : m.removed) {
        if (l.isQuery)
            l.base.erase(d.path);
        else
            l.base[d.path] = d;
    }
    // Set before the refresh, which derives fromCache from it.
    l.synced = true;
    // After a reset the base may differ at any path, and a listener that has shown nothing has no
    // view to patch, so both cases take the full way.
    if (m.reset || !l.emitted)
        return refresh(l);
    std::vector<QString> paths;
    paths.reserve(m.documents.size() + m.removed.size());
    for (const auto* list : {&m.documents, &m.removed})
        for (const StoredDocument& d : *list)
            paths.push_back(d.path);
    refreshPaths(l, paths);
}

// Works out a document as seen locally: the base, which may be null, with the pending writes for
// its path applied in the order they were added.
LocalDocument DatabasePrivate::overlay(const QString& path, const StoredDocument* base) const
{
    LocalDocument out;
    out.path = path;
    const auto pending = m_pendingWrites.empty() ? m_pendingWrites.end() : m_pendingWrites.find(path);
    if (pending == m_pendingWrites.end()) {
        out.exists = base && base->exists;
        if (out.exists)
            out.fields = base->fields; // shared, and left encoded until read
        out.visible = out.fields;
        return out;
    }
    std::optional<Map> fields;
    if (base && base->exists)
        fields = base->fields.get();
    // Each write builds on the result of those before it. A set followed by a delete leaves no
    // fields, so `exists` is false while `pending` is true. The lookup throws for an unknown
    // batch, so m_pendingWrites may name only batches held in m_pending.
    for (const auto& [batchId, index] : pending->second) {
        const PendingBatch& b = m_pending.at(batchId);
        auto o = mutations::apply(b.writes[index], fields, std::nullopt, b.localTime);
        if (o.error)
            continue; // e.g. an update of a document not known here
        fields = std::move(o.fields);
        out.pending = true;
        out.serverTimePaths += o.serverTimePaths;
    }
    out.exists = fields.has_value();
    if (fields && !fields->empty())
        out.fields = SharedMap(std::move(*fields));
    // Matching and sorting go by `fields`, with what apply put at the server-time paths; `visible`
    // is a copy without those paths.
    if (out.serverTimePaths.isEmpty()) {
        out.visible = out.fields;
    } else {
        Map shown = out.fields.get();
        for (const QString& p : out.serverTimePaths)
            mutations::removeAtPath(shown, p);
        out.visible = SharedMap(std::move(shown));
    }
    return out;
}

// Passes on the documents that match and lie behind the cursor, unsorted and without regard to the
// limit. Besides the base it looks at pending writes outside it, because a local edit can make a
// document match that the server's listing lacks.
void DatabasePrivate::forEachCandidate(const QuerySpec& querySpec, const std::map<QString, StoredDocument>& base,
                                       const std::function<void(LocalDocument)>& fn)
{
    auto consider = [&](const QString& path, const StoredDocument* b) {
        LocalDocument d = overlay(path, b);
        if (d.exists && query::matches(querySpec, d.fields)
            && query::afterCursor(querySpec, query::orderId(querySpec, path), d.fields))
            fn(std::move(d));
    };
    for (const auto& [path, d] : base)
        consider(path, &d);
    auto considerPending = [&](const std::set<QString>& paths) {
        // Paths in the base were considered above; taking them again would yield the document
        // twice.
        for (const QString& path : paths)
            if (!base.count(path)) {
                const std::optional<StoredDocument> cached = m_cache.read(path);
                consider(path, cached ? &*cached : nullptr);
            }
    };
    // Pending paths are filed under their parent collection, so a group compares last segments:
    // users/1/posts and teams/2/posts both belong to the group posts.
    if (querySpec.collectionGroup) {
        for (const auto& [collection, paths] : m_pendingByCollection)
            if (mutations::lastSegment(collection) == querySpec.collectionPath)
                considerPending(paths);
    } else if (auto c = m_pendingByCollection.find(querySpec.collectionPath); c != m_pendingByCollection.end()) {
        considerPending(c->second);
    }
}

std::vector<LocalDocument> DatabasePrivate::queryView(const QuerySpec& querySpec,
                                                      const std::map<QString, StoredDocument>& base)
{
    std::vector<LocalDocument> docs;
    docs.reserve(base.size());
    forEachCandidate(querySpec, base, [&docs](LocalDocument d) { docs.push_back(std::move(d)); });
    // The result holds positions in docs and may be shorter than docs. For three documents, {0, 1,
    // 2} returns the list as it is, while {2, 0} builds a new one of two and drops the other.
    const std::vector<size_t> order = query::sortedPositions(querySpec, docs.size(), [&](size_t i) {
        return std::pair<QStringView, const SharedMap*>(query::orderId(querySpec, docs[i].path), &docs[i].fields);
    });
    // Candidates mostly come in query order already (a listing in path order).
    bool inPlace = order.size() == docs.size();
    for (size_t i = 0; i < order.size() && inPlace; ++i)
        inPlace = order[i] == i;
    if (inPlace)
        return docs;
    std::vector<LocalDocument> sorted;
    sorted.reserve(order.size());
    for (size_t position : order)
        sorted.push_back(std::move(docs[position]));
    return sorted;
}

std::vector<StoredDocument> DatabasePrivate::cachedCandidates(const QuerySpec& querySpec)
{
    return querySpec.collectionGroup ? m_cache.collectionGroup(querySpec.collectionPath)
                                     : m_cache.collection(querySpec.collectionPath);
}

// A document listener gets exactly one entry, even when the document doesn't exist, so refresh can
// take front() without a check.
std::vector<LocalDocument> DatabasePrivate::view(const Listener& l)
{
    if (l.isQuery)
        return queryView(l.querySpec, l.base);
    auto it = l.base.find(l.path);
    return {overlay(l.path, it == l.base.end() ? nullptr : &it->second)};
}

void DatabasePrivate::refresh(Listener& l)
{
    std::vector<LocalDocument> docs = view(l);
    const bool fromCache = !l.synced;
    const bool first = !l.emitted;

    if (!l.isQuery) {
        const LocalDocument& d = docs.front();
        bool dataChanged = first;
        bool metaChanged = first || fromCache != l.shownFromCache;
        if (!first) {
            const LocalDocument& old = l.shown.front();
            dataChanged = !old.sameData(d);
            metaChanged = metaChanged || old.pending != d.pending;
        }
        // A change in the pending or cache state alone reaches only listeners that asked for
        // metadata. The shown state is updated regardless, so the next comparison starts from
        // here.
        if (dataChanged || (l.metadata && metaChanged)) {
            // The snapshot is made now, but the flag is read when the call runs, so a listener
            // ended in between stays silent.
            post([cb = l.onDocument, alive = l.alive, snap = toSnapshot(d, fromCache)] {
                if (*alive)
                    cb(snap, std::nullopt);
            });
        }
        l.emitted = true;
        l.shownFromCache = fromCache;
        l.shown = std::move(docs);
        return;
    }

    // Every document that entered, left or changed is noted for the next
    // delivery; the view is then replaced as a whole.
    OrderedView& shown = *l.view;
    if (l.delivered) {
        // The first pass finds documents that entered or changed, the second those that left. Both
        // run before assign, as touch copies the old state out of the view.
        std::unordered_set<QString> now;
        now.reserve(docs.size());
        for (const LocalDocument& d : docs) {
            now.insert(d.path);
            const LocalDocument* old = shown.find(d.path);
            if (!old || !old->sameData(d) || old->pending != d.pending)
                touch(l, d.path);
        }
        shown.forEach([&](const LocalDocument& d) {
            if (!now.count(d.path))
                touch(l, d.path);
        });
    }
    // A list handed out earlier may still have to read the old contents, so it is settled before
    // assign replaces them.
    releaseDocuments(l);
    l.emitted = true;
    l.shownFromCache = fromCache;
    shown.assign(std::move(docs));
    // A switch between cache and server data schedules a delivery even when no document was
    // touched; deliverChanges decides whether the listener hears of it.
    if (first || !l.touched.empty() || fromCache != l.deliveredFromCache)
        scheduleDelivery(l);
}

void DatabasePrivate::refreshPaths(Listener& l, const std::vector<QString>& paths)
{
    // Patching needs a query that has been shown and whose cache flag stays the same. The first
    // server answer after a cached view turns !l.synced from true to false, so it takes the full
    // refresh.
    if (l.isQuery && l.emitted && !l.synced == l.shownFromCache && updateQueryView(l, paths))
        return;
    refresh(l);
}

void DatabasePrivate::touch(Listener& l, const QString& path)
{
    // Only the first touch since the last delivery counts: a document that changes twice is
    // compared with what the listener last got, not with the state in between. An empty entry
    // means it wasn't in the view.
    if (!l.delivered || l.touched.count(path))
        return;
    const LocalDocument* shown = l.view->find(path);
    l.touched.emplace(path, shown ? std::optional<LocalDocument>(*shown) : std::nullopt);
}

void DatabasePrivate::releaseDocuments(Listener& l)
{
    // With a use count of one only this listener holds the list, and it can be dropped without
    // being made.
    if (l.documents && l.documents.use_count() > 1)
        l.documents->settle();
    l.documents.reset();
}

// Patches the view at the given paths, or returns false when it has to be rebuilt. That is decided
// while the changes are gathered, before the first erase, so a false result leaves the view
// untouched.
bool DatabasePrivate::updateQueryView(Listener& l, const std::vector<QString>& paths)
{
    const QuerySpec& wanted = l.querySpec;
    OrderedView& shown = *l.view;
    const auto less = [&shown](const LocalDocument& a, const LocalDocument& b) { return shown.less(a, b); };
    struct Changed {
        std::optional<LocalDocument> before; // as shown
        std::optional<LocalDocument> after;  // when it belongs to the result now
    };
    std::vector<Changed> changed;
    std::unordered_set<QString> seen;
    for (const QString& path : paths) {
        // A path listed twice may count only once, or the limit arithmetic below would go wrong.
        if (!query::inTarget(wanted, path) || !seen.insert(path).second)
            continue;
        Changed c;
        if (const LocalDocument* before = shown.find(path)) {
            if (!shown.placed(path))
                return false;
            c.before = *before;
        }
        // The candidates of a view: its base documents, and documents with
        // pending writes on top of the cache (see queryView).
        std::optional<LocalDocument> now;
        if (auto b = l.base.find(path); b != l.base.end()) {
            now = overlay(path, &b->second);
        } else if (isPending(path)) {
            const std::optional<StoredDocument> cached = m_cache.read(path);
            now = overlay(path, cached ? &*cached : nullptr);
        }
        if (now && now->exists && query::matches(wanted, now->fields)
            && query::afterCursor(wanted, query::orderId(wanted, path), now->fields))
            c.after = std::move(now);
        // A document whose states are equal is gathered too; deliverChanges finds no difference
        // and makes no change of it.
        if (c.before || c.after)
            changed.push_back(std::move(c));
    }
    if (changed.empty())
        return true;

    // A full view of a limited query hides further candidates after its last
    // document: when the documents up to that one no longer fill the limit,
    // the next candidates move up.
    const size_t limit = wanted.limit ? size_t(*wanted.limit) : std::numeric_limits<size_t>::max();
    std::optional<LocalDocument> backfillAfter; // the last document shown, when candidates move up
    if (wanted.limit && shown.size() >= limit) {
        const LocalDocument& last = shown.back();
        // Say the limit is 3 and A, B, C are shown. If B leaves or moves behind C, 3 - 1 = 2
        // remain and candidates move up; if B changes in place, 3 - 1 + 1 = 3 and none do. A view
        // below its limit hides nothing, so it skips the count.
        size_t upToLast = shown.size();
        for (const Changed& c : changed) {
            if (c.before)
                --upToLast;
            if (c.after && !less(last, *c.after))
                ++upToLast;
        }
        // Copied, since the erase below may reset the slot that `last` refers to.
        if (upToLast < limit)
            backfillAfter = last;
    }

    // Removed first, then inserted; then what the limit pushes out.
    releaseDocuments(l);
    // Done for every change before the first erase, while the view still has the old states.
    for (const Changed& c : changed)
        touch(l, c.before ? c.before->path : c.after->path);
    // The old versions have to go first, because insert ignores a path that is still present.
    for (const Changed& c : changed)
        if (c.before)
            shown.erase(c.before->path);
    // Behind the last document shown, the changed documents compete with
    // the hidden candidates: the backfill below takes the first of them all.
    for (Changed& c : changed)
        if (c.after && !(backfillAfter && less(*backfillAfter, *c.after)))
            shown.insert(std::move(*c.after));
    while (shown.size() > limit) {
        // Copied, because erase resets the slot that holds this path.
        const QString last = shown.back().path;
        touch(l, last);
        shown.erase(last);
    }
    if (backfillAfter && shown.size() < limit) {
        std::vector<LocalDocument> next;
        // The changed documents held back above turn up again here, as they are in the base or
        // pending. With a limit of 3 and two documents left there is room for one, and only that
        // many are sorted.
        forEachCandidate(wanted, l.base, [&](LocalDocument d) {
            if (!shown.find(d.path))
                next.push_back(std::move(d));
        });
        const size_t room = std::min(limit - shown.size(), next.size());
        std::partial_sort(next.begin(), next.begin() + std::ptrdiff_t(room), next.end(), less);
        for (size_t i = 0; i < room; ++i) {
            touch(l, next[i].path);
            shown.insert(std::move(next[i]));
        }
    }
    scheduleDelivery(l);
    return true;
}

void DatabasePrivate::scheduleDelivery(Listener& l)
{
    if (l.deliveryQueued)
        return;
    // Changes made before the posted call runs share one delivery; deliverChanges clears the flag.
    // The call carries the id and not the listener, which may be gone by then.
    l.deliveryQueued = true;
    post([this, id = l.id, alive = l.alive] {
        if (*alive)
            deliverChanges(id);
    });
}

void DatabasePrivate::deliverChanges(uint64_t listenerId)
{
    const auto it = m_listeners.find(listenerId);
    if (it == m_listeners.end())
        return;
    Listener& l = it->second;
    l.deliveryQueued = false;
    const OrderedView& shown = *l.view;
    const bool fromCache = l.shownFromCache;
    bool dataChanged = !l.delivered;
    bool metaChanged = !l.delivered || fromCache != l.deliveredFromCache;
    // The first delivery adds every document (its changes are made from the
    // list when asked for).
    const bool first = !l.delivered;
    std::vector<DocumentChange> changes;
    if (!first && !l.touched.empty()) {
        // Where a document stood in the delivered view: the view now, less
        // the touched documents as they are now, plus them as delivered.
        const auto lessPtr = [&shown](const LocalDocument* a, const LocalDocument* b) { return shown.less(*a, *b); };
        struct Touched {
            const LocalDocument* before;
            const LocalDocument* after;
        };
        std::vector<Touched> touched;
        std::vector<const LocalDocument*> befores, afters;
        touched.reserve(l.touched.size());
        for (const auto& [path, before] : l.touched) {
            // `before` points into l.touched and `after` into the view, so neither may change
            // until the change list is built.
            const Touched t{before ? &*before : nullptr, shown.find(path)};
            if (t.before)
                befores.push_back(t.before);
            if (t.after)
                afters.push_back(t.after);
            touched.push_back(t);
        }
        std::sort(befores.begin(), befores.end(), lessPtr);
        std::sort(afters.begin(), afters.end(), lessPtr);
        const auto below = [&lessPtr](const std::vector<const LocalDocument*>& sorted, const LocalDocument& d) {
            return int(std::lower_bound(sorted.begin(), sorted.end(), &d, lessPtr) - sorted.begin());
        };
        const auto newIndexOf = [&](const LocalDocument& d) { return int(shown.rank(d)); };
        // Delivered B, C and now A, B: C has rank 2 in the present view, minus 1 for the added A
        // below it, plus 0 for earlier states below it, which gives its old index 1.
        const auto oldIndexOf = [&](const LocalDocument& d) { return newIndexOf(d) - below(afters, d) + below(befores, d); };
        std::vector<DocumentChange> updates;
        for (const Touched& t : touched) {
            // An index of -1 means no place: a removed document has no new index, an added one no
            // old index.
            if (t.before && !t.after) {
                changes.push_back(DocumentChange{DocumentChange::Type::Removed, toSnapshot(*t.before, fromCache),
                                                 oldIndexOf(*t.before), -1});
                dataChanged = true;
                continue;
            }
            // The document came and went between two deliveries, so there is nothing to report.
            if (!t.after)
                continue;
            const int newIndex = newIndexOf(*t.after);
            if (!t.before) {
                updates.push_back(
                    DocumentChange{DocumentChange::Type::Added, toSnapshot(*t.after, fromCache), -1, newIndex});
                dataChanged = true;
                continue;
            }
            const int oldIndex = oldIndexOf(*t.before);
            const bool fieldsChanged = !t.before->sameData(*t.after);
            const bool pendingChanged = t.before->pending != t.after->pending;
            // A changed position alone makes the snapshot worth sending, though it adds no
            // Modified entry.
            dataChanged = dataChanged || fieldsChanged || oldIndex != newIndex;
            metaChanged = metaChanged || pendingChanged;
            if (fieldsChanged || (l.metadata && pendingChanged))
                updates.push_back(DocumentChange{DocumentChange::Type::Modified, toSnapshot(*t.after, fromCache),
                                                 oldIndex, newIndex});
        }
        // Removals come first by old index, then additions and modifications by new index. Old
        // indices refer to the last delivered view and new ones to the present view, without
        // adjusting for changes earlier in the list.
        std::sort(changes.begin(), changes.end(),
                  [](const DocumentChange& a, const DocumentChange& b) { return a.oldIndex < b.oldIndex; });
        std::sort(updates.begin(), updates.end(),
                  [](const DocumentChange& a, const DocumentChange& b) { return a.newIndex < b.newIndex; });
        for (DocumentChange& u : updates)
            changes.push_back(std::move(u));
    }
    // From here the present view is the reference for the next delivery, even when the listener
    // isn't called because only metadata changed and it didn't ask for that.
    l.touched.clear();
    l.deliveredFromCache = fromCache;
    if (!dataChanged && !(l.metadata && metaChanged))
        return;
    l.delivered = true;
    if (!l.documents) {
        // Made from the view when a snapshot first asks; the view outlives
        // that or has the list made before it changes (releaseDocuments).
        l.documents = std::make_shared<const DocumentList>(shown.size(), [&shown, fromCache] {
            std::vector<DocumentSnapshot> list;
            list.reserve(shown.size());
            shown.forEach([&](const LocalDocument& d) { list.push_back(toSnapshot(d, fromCache)); });
            return list;
        });
    }
    const SnapshotMetadata metadata{shown.pendingCount() > 0, fromCache};
    const QuerySnapshot snapshot = first ? QuerySnapshot::allAdded(l.documents, metadata)
                                         : QuerySnapshot(l.documents, std::move(changes), metadata);
    // The callback may end its own listener, which destroys `l` and the function in it. The copy
    // lives until the call returns, and `l` isn't used afterwards.
    const QueryCallback callback = l.onQuery;
    callback(snapshot, std::nullopt);
}

void DatabasePrivate::refreshAffected(const std::vector<Mutation>& writes)
{
    // Paths are gathered by listener first, so one that is hit by several writes is refreshed once
    // with all its paths. Queries are found through the watch keys, document listeners through the
    // path itself.
    std::map<uint64_t, std::vector<QString>> affected;
    for (const Mutation& m : writes) {
        auto keys = query::watchKeysOf(m.path);
        keys.push_back(m.path);
        for (const QString& key : keys)
            if (auto it = m_listenersByKey.find(key); it != m_listenersByKey.end())
                for (uint64_t id : it->second)
                    affected[id].push_back(m.path);
    }
    for (const auto& [id, paths] : affected) {
        Listener& l = m_listeners.at(id);
        // A listener that has shown nothing yet is left alone; its first refresh takes in the
        // pending writes through overlay.
        if (l.emitted)
            refreshPaths(l, paths);
    }
}

// Files a batch under the path of each write, by batch id and position, so the writes of a stored
// batch must keep their order. Views aren't updated here; that is refreshAffected's part.
void DatabasePrivate::addPending(PendingBatch batch)
{
    const uint64_t id = batch.id;
    for (size_t i = 0; i < batch.writes.size(); ++i) {
        const QString& path = batch.writes[i].path;
        m_pendingWrites[path].emplace_back(id, i);
        m_pendingByCollection[mutations::parentPath(path)].insert(path);
    }
    m_pending.emplace(id, std::move(batch));
}

// The callbacks are copied into the posted call because `l` may be the stored listener, which
// removeListener destroys at the end. The flag stays set until the call runs, as clearing it here
// would silence the error too.
void DatabasePrivate::deliverError(Listener& l, const Error& error)
{
    // The error ends the listener: it is the last callback.
    post([docCb = l.onDocument, queryCb = l.onQuery, alive = l.alive, error] {
        if (!*alive)
            return;
        *alive = false;
        if (queryCb)
            queryCb(QuerySnapshot(), error);
        else if (docCb)
            docCb(DocumentSnapshot(), error);
    });
    qWarning().noquote() << "🔥 Fehler beim Lauschen:" << error.message;
    removeListener(l.id);
}

} // namespace docdb
