/*
 * Keeps documents, batches of pending writes and text settings in SQLite. open() makes the tables
 * and prepares the statements in m_s; as long as m_s is null, reads come back empty and writes do
 * nothing. Whole listings do not go straight to the table: storeLater() queues them in
 * m_unwritten, and writeSome() moves them over a limited number of rows at a time, oldest first.
 * read() looks into that queue before the table, while the other methods that read or change
 * documents call flush() first, so that queued listings and later changes keep their order.
 */
#include "platform/docdb/LocalCache.h"

#include "platform/docdb/Codec.h"
#include "platform/docdb/Mutations.h"


namespace docdb {

struct LocalCache::Statements {
    sqlite::Statement read, collection, collectionIds, collectionVersions, collectionGroup, store, forget;
    sqlite::Statement pending, addPending, removePending, getSetting, setSetting;
};

namespace {

// Pending writes are stored as one value: a list of maps.
Value mutationsToValue(const std::vector<Mutation>& writes)
{
    Array list;
    // Both kinds are stored as the numbers of their enumerators, so renumbering either enum would
    // change the meaning of batches already in a file.
    for (const Mutation& m : writes)
        list.emplace_back(Map{
            {QStringLiteral("kind"), Value(int(m.kind))},
            {QStringLiteral("path"), Value(m.path)},
            {QStringLiteral("fields"), Value(m.fields)},
            {QStringLiteral("pre"), Value(int(m.precondition.kind))},
            {QStringLiteral("preTime"), Value(m.precondition.updateTime)},
        });
    return Value(std::move(list));
}

// The reverse of mutationsToValue(), all or nothing: one malformed entry gives nullopt for the
// whole list, so a batch never comes back with some of its writes missing.
std::optional<std::vector<Mutation>> mutationsFromValue(const std::optional<Value>& value)
{
    if (!value || !value->isArray())
        return std::nullopt;
    std::vector<Mutation> out;
    for (const Value& e : value->toArray()) {
        if (!e.isMap())
            return std::nullopt;
        const Map& m = e.toMap();
        const Value* kind = valueAtPath(m, QStringLiteral("kind"));
        const Value* path = valueAtPath(m, QStringLiteral("path"));
        const Value* fields = valueAtPath(m, QStringLiteral("fields"));
        const Value* pre = valueAtPath(m, QStringLiteral("pre"));
        const Value* preTime = valueAtPath(m, QStringLiteral("preTime"));
        // The ranges are checked before the numbers are cast back to enums. Verify and UpdateTime
        // serve as the highest enumerators here; one added after them would be refused until these
        // bounds move along.
        if (!kind || !kind->isInteger() || kind->toInteger() < 0 || kind->toInteger() > int(Mutation::Kind::Verify)
            || !path || !path->isString() || !fields || !fields->isMap() || !pre || !pre->isInteger()
            || pre->toInteger() < 0 || pre->toInteger() > int(Precondition::Kind::UpdateTime) || !preTime
            || !preTime->isTimestamp())
            return std::nullopt;
        out.push_back(Mutation{Mutation::Kind(kind->toInteger()), path->toString(), fields->toMap(),
                               Precondition{Precondition::Kind(pre->toInteger()), preTime->toTimestamp()}});
    }
    return out;
}

} // namespace

// An empty path opens a private in-memory database, whose content ends with the connection. False
// means that the file, the tables or the added column failed; m_s is not set by such a call.
bool LocalCache::open(const QString& path)
{
    if (!m_db.open(path.isEmpty() ? QStringLiteral(":memory:") : path))
        return false;
    m_db.exec("PRAGMA journal_mode=WAL");
    m_db.exec("PRAGMA synchronous=NORMAL");
    // A row with present = 0 records that a document is known not to exist, which differs from
    // having no row at all. The primary key orders rows by parent and then id, so one collection
    // is a single contiguous range.
    const bool ok = m_db.exec(
        "CREATE TABLE IF NOT EXISTS documents(parent TEXT NOT NULL, id TEXT NOT NULL, present INTEGER NOT NULL,"
        " fields BLOB NOT NULL, create_s INTEGER NOT NULL, create_ns INTEGER NOT NULL,"
        " update_s INTEGER NOT NULL, update_ns INTEGER NOT NULL, PRIMARY KEY(parent, id)) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS pending(batch_id INTEGER PRIMARY KEY, writes BLOB NOT NULL,"
        " local_s INTEGER NOT NULL, local_ns INTEGER NOT NULL, uid TEXT NOT NULL DEFAULT '');"
        "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);");
    if (!ok)
        return false;
    // Caches made before batches named their account gain the column.
    {
        bool hasUid = false;
        sqlite::Statement columns = m_db.prepare("PRAGMA table_info(pending)");
        while (columns.step())
            hasUid = hasUid || columns.text(1) == u"uid";
        // SQLite adds a NOT NULL column to a table only with a default that is not null; batches
        // already stored take that default as their account.
        if (!hasUid && !m_db.exec("ALTER TABLE pending ADD COLUMN uid TEXT NOT NULL DEFAULT ''"))
            return false;
    }
    m_s = std::make_shared<Statements>();
    auto& s = *m_s;
    s.read = m_db.prepare("SELECT present, fields, create_s, create_ns, update_s, update_ns FROM documents"
                          " WHERE parent = ?1 AND id = ?2");
    s.collection = m_db.prepare("SELECT present, fields, create_s, create_ns, update_s, update_ns, id"
                                " FROM documents WHERE parent = ?1 AND present = 1 ORDER BY id");
    s.collectionIds = m_db.prepare("SELECT id FROM documents WHERE parent = ?1 AND present = 1 ORDER BY id");
    s.collectionVersions = m_db.prepare(
        "SELECT id, present, create_s, create_ns, update_s, update_ns FROM documents WHERE parent = ?1");
    // Collection-group reads run offline only: a scan of the cache does.
    s.collectionGroup = m_db.prepare(
        "SELECT present, fields, create_s, create_ns, update_s, update_ns, id, parent FROM documents"
        " WHERE present = 1 AND substr(parent, length(rtrim(parent, replace(parent, '/', ''))) + 1) = ?1"
        " ORDER BY parent, id");
    // No columns are named, so the eight values must follow the order of the CREATE TABLE above,
    // and write() must bind them in that order.
    s.store = m_db.prepare("INSERT OR REPLACE INTO documents VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    s.forget = m_db.prepare("DELETE FROM documents WHERE parent = ?1 AND id = ?2");
    s.pending = m_db.prepare("SELECT batch_id, writes, local_s, local_ns, uid FROM pending ORDER BY batch_id");
    s.addPending = m_db.prepare(
        "INSERT OR REPLACE INTO pending(batch_id, writes, local_s, local_ns, uid) VALUES(?1, ?2, ?3, ?4, ?5)");
    s.removePending = m_db.prepare("DELETE FROM pending WHERE batch_id = ?1");
    s.getSetting = m_db.prepare("SELECT value FROM settings WHERE key = ?1");
    s.setSetting = m_db.prepare("INSERT OR REPLACE INTO settings VALUES(?1, ?2)");
    return true;
}

// Builds a document from columns 0 to 5, which the read, collection and collectionGroup statements
// select in the same order; id and parent follow as 6 and 7 where needed. collectionVersions
// starts with the id and does not fit here. The path is passed in because the table holds it only
// in two parts.
static StoredDocument cachedRow(const sqlite::Statement& st, const QString& path)
{
    StoredDocument d;
    d.path = path;
    d.exists = st.integer(0) != 0;
    d.fields = codec::decodeShared(st.rawBlob(1)).value_or(SharedMap());
    d.createTime = Timestamp{st.integer(2), int32_t(st.integer(3))};
    d.updateTime = Timestamp{st.integer(4), int32_t(st.integer(5))};
    return d;
}

// Queued listings exist only in memory, so they have to reach the table before the object goes.
LocalCache::~LocalCache()
{
    flush();
}

// Three answers are possible: nullopt when the cache knows nothing of the document, a document
// with exists false when it is known to be missing, and otherwise its cached state.
std::optional<StoredDocument> LocalCache::read(const QString& path)
{
    // A read of one document does not wait for the listings still to be
    // written: the newest one that holds the document has it as it will be
    // stored; a whole collection's listing that lacks it has it gone.
    bool gone = false;
    // Runs from the newest listing to the oldest, since the newest will be written last and wins.
    // It ends early at a whole-collection listing that lacks the document, because older listings
    // no longer count then.
    for (auto listing = m_unwritten.rbegin(); listing != m_unwritten.rend() && !gone; ++listing) {
        if (!listing->index) {
            // The index is built at the first read that meets this listing and serves later ones.
            // If a path occurs twice, the later entry wins, as it does when the rows are written
            // in order.
            auto& index = listing->index.emplace();
            index.reserve(listing->documents.size());
            for (size_t i = 0; i < listing->documents.size(); ++i)
                index.insert_or_assign(listing->documents[i].path, i);
        }
        if (const auto it = listing->index->find(path); it != listing->index->end())
            return listing->documents[it->second];
        gone = !listing->wholeCollection.isEmpty() && mutations::parentPath(path) == listing->wholeCollection;
    }
    if (!m_s)
        return std::nullopt;
    auto& st = m_s->read;
    st.reset().bind(1, mutations::parentPath(path)).bind(2, mutations::lastSegment(path));
    if (!st.step())
        return std::nullopt;
    StoredDocument d = cachedRow(st, path);
    // This is the same empty state writeListing() will store for a document missing from the
    // listing, so the answer does not change once the queue is written.
    if (gone && d.exists)
        return StoredDocument{path, false, {}, {}, {}};
    return d;
}

// The statement sees only rows in the table, hence the flush() before it. Documents known to be
// missing are left out, and the rest come ordered by id.
std::vector<StoredDocument> LocalCache::collection(const QString& collectionPath)
{
    flush();
    std::vector<StoredDocument> out;
    if (!m_s)
        return out;
    auto& st = m_s->collection;
    st.reset().bind(1, collectionPath);
    while (st.step())
        out.push_back(cachedRow(st, collectionPath + QLatin1Char('/') + st.text(6)));
    return out;
}

std::vector<QString> LocalCache::collectionIds(const QString& collectionPath)
{
    flush();
    std::vector<QString> out;
    if (!m_s)
        return out;
    auto& st = m_s->collectionIds;
    st.reset().bind(1, collectionPath);
    while (st.step())
        out.push_back(st.text(0));
    return out;
}

// Finds documents in every collection whose last path segment is `collectionId`. For the parent
// "groups/g/messages" the SQL strips all characters but '/' from the right, which leaves
// "groups/g/" (9 characters), and compares the text from character 10, "messages". A parent
// without a slash is compared whole.
std::vector<StoredDocument> LocalCache::collectionGroup(const QString& collectionId)
{
    flush();
    std::vector<StoredDocument> out;
    if (!m_s)
        return out;
    auto& st = m_s->collectionGroup;
    st.reset().bind(1, collectionId);
    while (st.step())
        out.push_back(cachedRow(st, st.text(7) + QLatin1Char('/') + st.text(6)));
    return out;
}

// Without the flush() an older listing still in the queue would be written after this document and
// replace it with an earlier state.
void LocalCache::store(const StoredDocument& d)
{
    flush();
    write(d);
}

// Replaces the row of the document. It does not flush, because writeListing() calls it while its
// own listing is still at the head of the queue.
void LocalCache::write(const StoredDocument& d)
{
    if (!m_s)
        return;
    // The fields column is NOT NULL, so a missing document stores an encoded empty map.
    m_s->store.reset()
        .bind(1, mutations::parentPath(d.path))
        .bind(2, mutations::lastSegment(d.path))
        .bind(3, int64_t(d.exists ? 1 : 0))
        .bind(4, d.exists ? codec::encodeShared(d.fields) : codec::encodeFields(Map{}))
        .bind(5, d.createTime.seconds)
        .bind(6, int64_t(d.createTime.nanoseconds))
        .bind(7, d.updateTime.seconds)
        .bind(8, int64_t(d.updateTime.nanoseconds))
        .exec();
}

// With `wholeCollection` set, the listing is taken as complete: cached documents of that
// collection which it lacks become missing. With it empty, only the given documents are stored and
// nothing else is touched.
void LocalCache::storeLater(std::vector<StoredDocument> documents, const QString& wholeCollection)
{
    if (m_s)
        m_unwritten.push_back(Listing{std::move(documents), wholeCollection, 0, std::nullopt});
}

// Writes at most `rows` listed documents and returns true while listings remain, so a caller can
// spread a large listing over several calls. Unchanged documents and the markers for missing ones
// do not count towards `rows`.
bool LocalCache::writeSome(size_t rows)
{
    if (m_unwritten.empty())
        return false;
    // A savepoint opens a transaction of its own, or nests in the caller's.
    if (!m_db.exec("SAVEPOINT cache_listing")) {
        qWarning().noquote() << "⚠️ Zwischenspeicher nicht geschrieben:" << m_db.lastError();
        // The queue is dropped and false returned, so a caller that repeats until nothing is left
        // comes to an end.
        m_unwritten.clear();
        return false;
    }
    while (!m_unwritten.empty() && rows > 0) {
        // False means that `rows` ran out inside this listing; it stays at the front and the next
        // call goes on from its `written` position.
        if (!writeListing(m_unwritten.front(), rows))
            break;
        m_unwritten.pop_front();
    }
    if (!m_db.exec("RELEASE cache_listing")) {
        qWarning().noquote() << "⚠️ Zwischenspeicher nicht geschrieben:" << m_db.lastError();
        // ROLLBACK TO undoes the rows but leaves the savepoint on the stack, so a second RELEASE
        // is needed to close it.
        m_db.exec("ROLLBACK TO cache_listing");
        m_db.exec("RELEASE cache_listing");
    }
    return !m_unwritten.empty();
}

// Continues one listing and returns true once it is finished. With five documents, the first and
// third unchanged, and `rows` = 2, it skips, writes, skips, writes and stops with `written` = 4;
// the next call starts at the fifth.
bool LocalCache::writeListing(Listing& listing, size_t& rows)
{
    const QString& collection = listing.wholeCollection;
    if (!collection.isEmpty() && !listing.cached) {
        // The versions cached now: what is cached already in the same
        // version stays as it is; what the listing lacks is gone.
        auto& cached = listing.cached.emplace();
        auto& st = m_s->collectionVersions;
        st.reset().bind(1, collection);
        while (st.step())
            cached.emplace(st.text(0), Version{st.integer(1) != 0, Timestamp{st.integer(2), int32_t(st.integer(3))},
                                               Timestamp{st.integer(4), int32_t(st.integer(5))}, false});
        st.reset();
    }
    // The length of the collection path and its slash: for "groups" it is 7, which cuts
    // "groups/g1" down to the id "g1" used as key in `cached`.
    const qsizetype prefix = collection.size() + 1;
    for (; listing.written < listing.documents.size() && rows > 0; ++listing.written) {
        const StoredDocument& d = listing.documents[listing.written];
        if (listing.cached && d.path.size() > prefix) {
            const auto it = listing.cached->find(d.path.mid(prefix));
            if (it != listing.cached->end()) {
                // Marked even when the version differs and the row is written anew; otherwise the
                // last pass would take the document for gone.
                it->second.listed = true;
                if (it->second.present == d.exists && it->second.created == d.createTime
                    && it->second.updated == d.updateTime)
                    continue;
            }
        }
        write(d);
        --rows;
    }
    if (listing.written < listing.documents.size())
        return false;
    // Runs only after the last listed document, when every one found in `cached` is marked. The
    // rest are overwritten as missing rather than deleted, so read() can still tell them from
    // documents never cached.
    if (listing.cached)
        for (const auto& [id, version] : *listing.cached)
            if (version.present && !version.listed)
                write(StoredDocument{collection + QLatin1Char('/') + id, false, {}, {}, {}});
    return true;
}

// Removes the row itself, after which read() gives nullopt instead of a missing document. The
// flush() keeps a queued listing from bringing the row back later.
void LocalCache::forget(const QString& path)
{
    flush();
    if (m_s)
        m_s->forget.reset().bind(1, mutations::parentPath(path)).bind(2, mutations::lastSegment(path)).exec();
}

// Returns the batches by ascending id. Ids are stored as signed 64-bit integers, so this order
// holds for ids below 2^63.
std::vector<PendingBatch> LocalCache::pendingBatches()
{
    std::vector<PendingBatch> out;
    if (!m_s)
        return out;
    auto& st = m_s->pending;
    st.reset();
    while (st.step()) {
        auto writes = mutationsFromValue(codec::decodeValue(st.blob(1)));
        if (!writes) {
            qWarning().noquote() << "⚠️ Unlesbarer ausstehender Schreibvorgang verworfen:" << st.integer(0);
            // Only the result leaves the batch out; its row stays in the table until
            // removePending() is called with its id.
            continue;
        }
        out.push_back(PendingBatch{uint64_t(st.integer(0)), std::move(*writes),
                                   Timestamp{st.integer(2), int32_t(st.integer(3))}, st.text(4)});
    }
    return out;
}

// A batch with an id already stored replaces the earlier one.
void LocalCache::addPending(const PendingBatch& batch)
{
    if (!m_s)
        return;
    m_s->addPending.reset()
        .bind(1, int64_t(batch.id))
        .bind(2, codec::encodeValue(mutationsToValue(batch.writes)))
        .bind(3, batch.localTime.seconds)
        .bind(4, int64_t(batch.localTime.nanoseconds))
        .bind(5, batch.uid)
        .exec();
}

void LocalCache::removePending(uint64_t batchId)
{
    if (m_s)
        m_s->removePending.reset().bind(1, int64_t(batchId)).exec();
}

// A null string stands both for a key that was never set and for a cache that is not open.
QString LocalCache::setting(const QString& key)
{
    if (!m_s)
        return {};
    m_s->getSetting.reset().bind(1, key);
    return m_s->getSetting.step() ? m_s->getSetting.text(0) : QString();
}

void LocalCache::setSetting(const QString& key, const QString& value)
{
    if (m_s)
        m_s->setSetting.reset().bind(1, key).bind(2, value).exec();
}

} // namespace docdb
