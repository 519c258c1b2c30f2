#include "platform/docdb/EngineStore.h"

#include "platform/docdb/ChargeKeys.h"
#include "platform/docdb/Codec.h"
#include "platform/docdb/Mutations.h"
#include "platform/docdb/QueryMatcher.h"

#include <QDebug>

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace docdb {

struct EngineStore::Statements {
    sqlite::Statement read, upsert, remove, indexInsert, indexRemove;
    sqlite::Statement scanAll, scanEqual, scanAsc, scanDesc;
    sqlite::Statement groupCollections, addCollection, scanAddress;
    sqlite::Statement lastBatch, getBatch, setBatch, pruneBatches, getMeta, setMeta, dropMeta;
    sqlite::Statement touchClient, isClient, countClients, oldestClient, dropClient, dropClientOutcomes;
    sqlite::Statement getCharge, setCharge, removeCharge, writerUsage, writerCount, countEqual, countIn;
};

namespace {

constexpr int ElementOfArray = 1;

// Columns of every document select: id, fields, create_s, create_ns, update_s, update_ns.
#define DOC_COLUMNS "d.id, d.fields, d.create_s, d.create_ns, d.update_s, d.update_ns"
#define INDEX_JOIN " FROM field_index i JOIN documents d ON d.parent = i.parent AND d.id = i.id "
// The last segment of a collection path (the collection id), in SQL: rtrim
// strips every trailing character other than "/", leaving the parent's own
// path and its slash. Fills the collections table of an older store.
#define COLLECTION_ID(parent) "substr(" parent ", length(rtrim(" parent ", replace(" parent ", '/', ''))) + 1)"

// The index entries of fields that hold a stored file's download address
// (the elements of a message's lists of them, the value of the others),
// with `p` the table's prefix. These also have an index by value across
// every collection, so that the documents naming a file are found at the
// cost of how many name it, however many chats there are.
// Written with "=" and OR, not IN: every write of an index entry checks
// this condition, and SQLite checks an IN of more than two values through
// a temporary table it builds for each entry.
#define ADDRESS_ENTRY(p)                                                                                          \
    "(((" p "field = 'mediaUrls' OR " p "field = 'attachmentUrls') AND " p "element = 1) OR ((" p                  \
    "field = 'downloadUrl' OR " p "field = 'imageUrl' OR " p "field = 'logoUrl' OR " p "field = 'groupImageUrl')" \
    " AND " p "element = 0))"

// Decoded documents kept at most; about a kilobyte each.
constexpr size_t DecodedLimit = 20'000;

constexpr int64_t KeptOutcomes = EngineStore::kKeptOutcomes;

// Resets a statement when a read is done with it. A statement left on a
// row keeps its read snapshot open, and the write-ahead log cannot be
// copied into the database past that snapshot.
struct Finish {
    sqlite::Statement& statement;
    ~Finish() { statement.reset(); }
};

// The path of the document `id` (UTF-8, as stored) of `collection`, made in
// one piece: most ids are ASCII.
QString pathOf(const QString& collection, const QByteArray& id)
{
    const bool ascii = std::all_of(id.begin(), id.end(), [](char c) { return uchar(c) < 0x80; });
    if (ascii)
        return collection + QLatin1Char('/') + QLatin1StringView(id);
    return collection + QLatin1Char('/') + QString::fromUtf8(id);
}

bool topLevel(const QString& field)
{
    return !field.contains(QLatin1Char('.'));
}

// The filter a collection-group query's candidates are selected by: its
// first that query::selectsGroup(), else (the host's own reads: a client's
// query needs the former) its first array-contains filter with such a value
// on a top-level field.
const QueryFilter* groupSelector(const QuerySpec& querySpec)
{
    for (const QueryFilter& f : querySpec.filters)
        if (query::selectsGroup(f))
            return &f;
    for (const QueryFilter& f : querySpec.filters)
        if (f.op == QueryFilter::Op::ArrayContains && !f.field.isEmpty() && topLevel(f.field) && !f.value.isArray()
            && !f.value.isMap() && !f.value.isSentinel())
            return &f;
    return nullptr;
}

// Whether a filter asks for entries the index of download addresses holds
// (ADDRESS_ENTRY): a list of them containing one, or one of the others.
bool namesAddress(const QueryFilter& f)
{
    static const QStringList lists{QStringLiteral("mediaUrls"), QStringLiteral("attachmentUrls")};
    static const QStringList single{QStringLiteral("downloadUrl"), QStringLiteral("imageUrl"),
                                    QStringLiteral("logoUrl"), QStringLiteral("groupImageUrl")};
    return f.op == QueryFilter::Op::ArrayContains ? lists.contains(f.field)
                                                  : f.op == QueryFilter::Op::Equal && single.contains(f.field);
}

// The key a field's value has in the index. Arrays and maps are kept by
// their kind only (their first key byte): they change element by element,
// and a full key would be rewritten on every such change. A scan by value
// meets every array (or map) as one tie, which the query then filters and
// sorts by the values themselves; array elements have entries of their own.
QByteArray storedKey(const Value& v)
{
    static const QByteArray arrayKey = codec::indexKey(Value(Array{})).left(1);
    static const QByteArray mapKey = codec::indexKey(Value(Map{})).left(1);
    if (v.isArray())
        return arrayKey;
    if (v.isMap())
        return mapKey;
    return codec::indexKey(v);
}

// Key bounds [lower, upper) of the values a range filter can match: only
// values of the filter's kind, so a scan stays within it.
void narrowRange(const QueryFilter& f, QByteArray& lower, QByteArray& upper)
{
    const QByteArray key = storedKey(f.value);
    const char tag = key.at(0);
    const QByteArray kindStart(1, tag), kindEnd(1, char(tag + 1));
    using Op = QueryFilter::Op;
    auto raise = [&](const QByteArray& b) { lower = std::max(lower, b); };
    auto drop = [&](const QByteArray& b) { upper = std::min(upper, b); };
    switch (f.op) {
    case Op::Greater:
    case Op::GreaterOrEqual: raise(key); drop(kindEnd); break;
    case Op::Less:
    case Op::LessOrEqual: raise(kindStart); drop(key + QByteArray(1, char(0xff))); break;
    default: break;
    }
}

} // namespace

bool EngineStore::open(const QString& path)
{
    if (!m_db.open(path))
        return false;
    m_db.exec("PRAGMA journal_mode=WAL");
    // A commit the engine acknowledges must survive a power loss.
    m_db.exec("PRAGMA synchronous=FULL");
    // The log is copied into the file every 1000 pages (SQLite's
    // automatic checkpoint) and cut back to this size when it restarts.
    m_db.exec("PRAGMA journal_size_limit=16777216");
    // In place of SQLite's own automatic checkpoint, which does the same
    // without telling how long the log is.
    sqlite3_wal_hook(
        m_db.handle(),
        [](void* self, sqlite3* db, const char* name, int pages) {
            static_cast<EngineStore*>(self)->m_logPages = pages;
            if (pages >= 1000)
                sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            return SQLITE_OK;
        },
        this);
    auto hasTable = [&](const char* name) {
        auto st = m_db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
        st.bind(1, QString::fromLatin1(name));
        return st.step();
    };
    const bool hadCollections = hasTable("collections");
    const bool hadClients = hasTable("batch_clients");
    const bool hadCharges = hasTable("document_charges");
    bool refillCharges = false;
    // An index of download addresses made with the earlier form of its
    // condition (with IN) is made again: queries name the condition as it
    // is written now, and SQLite uses the index only for that one.
    {
        auto index = m_db.prepare("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'download_addresses'");
        if (index.step() && index.text(0).contains(QLatin1String(" IN ("))) {
            index.reset();
            if (!m_db.exec("DROP INDEX download_addresses"))
                return false;
        }
    }
    const bool ok = m_db.exec(
        "CREATE TABLE IF NOT EXISTS documents(parent TEXT NOT NULL, id TEXT NOT NULL, fields BLOB NOT NULL,"
        " create_s INTEGER NOT NULL, create_ns INTEGER NOT NULL, update_s INTEGER NOT NULL,"
        " update_ns INTEGER NOT NULL, PRIMARY KEY(parent, id)) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS field_index(parent TEXT NOT NULL, field TEXT NOT NULL,"
        " element INTEGER NOT NULL, value BLOB NOT NULL, id TEXT NOT NULL,"
        " PRIMARY KEY(parent, field, element, value, id)) WITHOUT ROWID;"
        // Every collection that ever held a document, by collection id, so
        // that a query over a collection group looks into each of them
        // through field_index. (An earlier form kept a second index over
        // every field value for it, which doubled the pages a write
        // changes; it is dropped here.)
        "DROP INDEX IF EXISTS field_index_by_group;"
        "DROP INDEX IF EXISTS field_index_by_collection_id;"
        "CREATE TABLE IF NOT EXISTS collections(collection_id TEXT NOT NULL, parent TEXT NOT NULL,"
        " PRIMARY KEY(collection_id, parent)) WITHOUT ROWID;"
        // Download addresses by value (see ADDRESS_ENTRY); only their entries.
        "CREATE INDEX IF NOT EXISTS download_addresses ON field_index(value, field, element)"
        " WHERE " ADDRESS_ENTRY("") ";"
        // The outcome of each client batch, by the account that sent it (an
        // earlier table kept only the last batch id per client id, whoever
        // sent it; it is dropped).
        "DROP TABLE IF EXISTS client_batches;"
        "CREATE TABLE IF NOT EXISTS batch_outcomes(uid TEXT NOT NULL, client_id TEXT NOT NULL,"
        " batch_id INTEGER NOT NULL, code INTEGER NOT NULL, message TEXT NOT NULL, commit_s INTEGER NOT NULL,"
        " commit_ns INTEGER NOT NULL, digest BLOB, PRIMARY KEY(uid, client_id, batch_id)) WITHOUT ROWID;"
        // The client ids of each account, by when they were last used.
        "CREATE TABLE IF NOT EXISTS batch_clients(uid TEXT NOT NULL, client_id TEXT NOT NULL, used INTEGER NOT NULL,"
        " PRIMARY KEY(uid, client_id)) WITHOUT ROWID;"
        "CREATE INDEX IF NOT EXISTS batch_clients_by_use ON batch_clients(uid, used);"
        // What each document of a congregation counts against its quota.
        "CREATE TABLE IF NOT EXISTS document_charges(parent TEXT NOT NULL, id TEXT NOT NULL, church TEXT NOT NULL,"
        " bytes INTEGER NOT NULL, PRIMARY KEY(parent, id)) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value BLOB);");
    if (!ok)
        return false;
    // Each document's charge names the member whose share it counts
    // against (stores made before keep none for what they hold).
    {
        auto columns = m_db.prepare("SELECT 1 FROM pragma_table_info('document_charges') WHERE name = 'writer'");
        const bool hasWriter = columns.step();
        columns.reset();
        if (!hasWriter
            && !m_db.exec("ALTER TABLE document_charges ADD COLUMN writer TEXT NOT NULL DEFAULT ''"))
            return false;
        // By writer and collection: what a member wrote counts by bytes and,
        // for chats and events, by number (the older index is its prefix).
        if (!m_db.exec("DROP INDEX IF EXISTS document_charges_by_writer;"
                       "CREATE INDEX IF NOT EXISTS document_charges_by_writer_parent"
                       " ON document_charges(church, writer, parent)"))
            return false;
    }
    // Stores made before arrays and maps were indexed by their kind only
    // get their entries rewritten once (one entry per document and field:
    // the new keys cannot collide).
    {
        auto version = m_db.prepare("PRAGMA user_version");
        if (!version.step())
            return false;
        if (version.integer(0) < 1) {
            if (!m_db.exec("UPDATE field_index SET value = substr(value, 1, 1) WHERE element = 0"
                           " AND value >= X'60' AND value < X'7f';"
                           "PRAGMA user_version = 1"))
                return false;
        }
        // Stores made before documents of no congregation counted for an
        // account get their charges counted again once (below).
        refillCharges = hadCharges && version.integer(0) < 2;
    }
    // Stores made before the collections table get it filled once.
    if (!hadCollections
        && !m_db.exec("INSERT OR IGNORE INTO collections SELECT DISTINCT " COLLECTION_ID("parent") ", parent"
                      " FROM documents"))
        return false;
    // Outcomes kept before digests were get none (NULL): they answer any
    // batch sent under their id, as they did.
    {
        bool hasDigest = false;
        auto columns = m_db.prepare("PRAGMA table_info(batch_outcomes)");
        while (columns.step())
            hasDigest = hasDigest || columns.text(1) == QLatin1String("digest");
        columns.reset();
        if (!hasDigest && !m_db.exec("ALTER TABLE batch_outcomes ADD COLUMN digest BLOB"))
            return false;
    }
    if (!hadClients
        && !m_db.exec("INSERT OR IGNORE INTO batch_clients SELECT uid, client_id, max(commit_s) FROM batch_outcomes"
                      " GROUP BY uid, client_id"))
        return false;
    m_s = prepareStatements();
    if (refillCharges && !m_db.exec("DELETE FROM document_charges"))
        return false;
    if ((!hadCharges || refillCharges) && !fillCharges())
        return false;
    if (!m_db.exec("PRAGMA user_version = 2"))
        return false;
    recountUsage();
    return true;
}

bool EngineStore::openReader(const QString& path)
{
    if (!m_db.open(path))
        return false;
    if (!m_db.exec("PRAGMA query_only=1"))
        return false;
    m_s = prepareStatements();
    return true;
}

bool EngineStore::beginSnapshot()
{
    endSnapshot();
    if (!m_db.exec("BEGIN"))
        return false;
    m_inSnapshot = true;
    // A transaction takes its snapshot when it first reads.
    auto& st = m_s->getMeta;
    Finish finish{st};
    st.reset().bind(1, QStringLiteral("lastCommitTime"));
    st.step();
    if (sqlite3_txn_state(m_db.handle(), nullptr) != SQLITE_TXN_READ) {
        endSnapshot();
        return false;
    }
    return true;
}

void EngineStore::endSnapshot()
{
    if (std::exchange(m_inSnapshot, false))
        m_db.exec("COMMIT");
}

bool EngineStore::stopped()
{
    if (!m_stop || !m_stop->load(std::memory_order_relaxed))
        return false;
    m_damage = Error::of(Error::Code::Cancelled);
    return true;
}

bool EngineStore::fillCharges()
{
    // Top-level documents first: those below them take their congregation.
    std::unordered_map<QString, QString> roots;
    auto all = m_db.prepare("SELECT parent, id, fields FROM documents");
    while (all.step()) {
        const QString parent = all.text(0);
        if (parent.contains(QLatin1Char('/')))
            continue;
        const auto fields = codec::decodeFields(all.rawBlob(2));
        const QString path = parent + QLatin1Char('/') + all.text(1);
        if (fields)
            roots.emplace(path, churchOf(path, *fields));
    }
    all.reset();
    auto insert = m_db.prepare("INSERT OR REPLACE INTO document_charges(parent, id, church, bytes)"
                               " SELECT ?1, ?2, ?3, length(fields) + length(CAST(parent AS BLOB)) + length(CAST(id AS BLOB))"
                               " FROM documents WHERE parent = ?1 AND id = ?2");
    auto rows = m_db.prepare("SELECT parent, id FROM documents");
    while (rows.step()) {
        const QString parent = rows.text(0);
        const QString path = parent + QLatin1Char('/') + rows.text(1);
        const QStringList parts = path.split(QLatin1Char('/'));
        QString church;
        if (parts.front() == u"churches")
            church = parts.at(1);
        else if (const auto it = roots.find(parts.at(0) + QLatin1Char('/') + parts.at(1)); it != roots.end())
            church = it->second;
        // Who wrote a document of no congregation is not kept: only the
        // account its path names is charged.
        if (church.isEmpty())
            church = chargeKeyOf(path, Map{}, QString());
        if (!church.isEmpty() && !insert.reset().bind(1, parent).bind(2, rows.text(1)).bind(3, church).exec())
            return false;
    }
    return true;
}

EngineStore::Charge EngineStore::charge(const QString& path)
{
    const QByteArray parent = mutations::parentPath(path).toUtf8();
    const QByteArray id = mutations::lastSegment(path).toUtf8();
    auto& st = m_s->getCharge;
    Finish finish{st};
    st.reset().bindTextNoCopy(1, parent).bindTextNoCopy(2, id);
    return st.step() ? Charge{st.text(0), st.integer(1), st.text(2)} : Charge{};
}

int64_t EngineStore::writerUsage(const QString& church, const QString& writer)
{
    auto& st = m_s->writerUsage;
    Finish finish{st};
    st.reset().bind(1, church).bind(2, writer);
    return st.step() ? st.integer(0) : 0;
}

int64_t EngineStore::writerCount(const QString& church, const QString& writer, const QString& collection,
                                 int64_t atMost)
{
    auto& st = m_s->writerCount;
    Finish finish{st};
    st.reset().bind(1, church).bind(2, writer).bind(3, collection).bind(4, atMost);
    return st.step() ? st.integer(0) : 0;
}

int64_t EngineStore::countIn(const QString& collection, int64_t atMost)
{
    auto& st = m_s->countIn;
    Finish finish{st};
    st.reset().bind(1, collection).bind(2, atMost);
    return st.step() ? st.integer(0) : 0;
}

int64_t EngineStore::countEqual(const QString& collection, const QString& field, bool element, const Value& value,
                                int64_t atMost)
{
    auto& st = m_s->countEqual;
    Finish finish{st};
    st.reset()
        .bind(1, collection)
        .bind(2, field)
        .bind(3, int64_t(element ? ElementOfArray : 0))
        .bind(4, element ? codec::indexKey(value) : storedKey(value))
        .bind(5, atMost);
    return st.step() ? st.integer(0) : 0;
}

QString EngineStore::churchOf(const QString& path, const Map& fields)
{
    const int first = path.indexOf(QLatin1Char('/'));
    const int second = path.indexOf(QLatin1Char('/'), first + 1);
    if (QStringView(path).left(first) == u"churches")
        return path.mid(first + 1, second < 0 ? -1 : second - first - 1);
    if (second >= 0) {
        const QString root = charge(path.left(second)).church;
        return isAccountChargeKey(root) ? QString() : root;
    }
    const auto it = fields.find(QStringLiteral("churchId"));
    if (it == fields.end() || !it->second.isString() || it->second.toString().contains(QLatin1Char('/')))
        return {};
    return it->second.toString();
}

QString EngineStore::chargeKeyOf(const QString& path, const Map& fields, const QString& writer)
{
    if (QString church = churchOf(path, fields); !church.isEmpty())
        return church;
    return accountKeyOf(path, writer);
}

QString EngineStore::accountKeyOf(const QString& path, const QString& writer)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() >= 2 && (parts[0] == u"profiles" || parts[0] == u"users"))
        return accountChargeKey(parts[1]);
    return writer.isEmpty() ? QString() : accountChargeKey(writer);
}

int64_t EngineStore::usage(const QString& church) const
{
    std::lock_guard lock(m_usageMutex);
    const auto it = m_usage.find(church);
    return it == m_usage.end() ? 0 : it->second;
}

void EngineStore::recountUsage()
{
    std::map<QString, int64_t> counted;
    auto st = m_db.prepare("SELECT church, sum(bytes) FROM document_charges GROUP BY church");
    while (st.step()) {
        counted[st.text(0)] = st.integer(1);
        if (isAccountChargeKey(st.text(0)))
            counted[outsideChargeKey()] += st.integer(1);
    }
    std::lock_guard lock(m_usageMutex);
    m_usage = std::move(counted);
}

void EngineStore::recharge(const QByteArray& parent, const QByteArray& id, const QString& path, const Map* fields,
                           int64_t bytes, const QString& writer)
{
    const Charge before = charge(path);
    Charge after;
    if (fields) {
        after.church = chargeKeyOf(path, *fields, writer);
        after.bytes = after.church.isEmpty() ? 0 : bytes;
    }
    if (before == after)
        return;
    if (after.church.isEmpty())
        m_s->removeCharge.reset().bindTextNoCopy(1, parent).bindTextNoCopy(2, id).exec();
    else
        m_s->setCharge.reset()
            .bindTextNoCopy(1, parent)
            .bindTextNoCopy(2, id)
            .bind(3, after.church)
            .bind(4, after.bytes)
            // The member who first wrote it there keeps it in her share.
            .bind(5, before.church == after.church ? before.writer : writer)
            .exec();
    std::lock_guard lock(m_usageMutex);
    const auto add = [this](const QString& key, int64_t bytes) {
        m_usage[key] += bytes;
        if (isAccountChargeKey(key))
            m_usage[outsideChargeKey()] += bytes;
    };
    if (!before.church.isEmpty())
        add(before.church, -before.bytes);
    if (!after.church.isEmpty())
        add(after.church, after.bytes);
}

std::shared_ptr<EngineStore::Statements> EngineStore::prepareStatements() const
{
    auto statements = std::make_shared<Statements>();
    auto& s = *statements;
    s.read = m_db.prepare("SELECT " DOC_COLUMNS " FROM documents d WHERE d.parent = ?1 AND d.id = ?2");
    s.upsert = m_db.prepare("INSERT OR REPLACE INTO documents VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    s.remove = m_db.prepare("DELETE FROM documents WHERE parent = ?1 AND id = ?2");
    s.indexInsert = m_db.prepare("INSERT OR IGNORE INTO field_index VALUES(?1, ?2, ?3, ?4, ?5)");
    s.indexRemove = m_db.prepare("DELETE FROM field_index WHERE parent = ?1 AND field = ?2 AND element = ?3"
                                 " AND value = ?4 AND id = ?5");
    s.scanAll = m_db.prepare("SELECT d.id, " DOC_COLUMNS " FROM documents d WHERE d.parent = ?1 ORDER BY d.id");
    s.scanEqual = m_db.prepare("SELECT i.value, " DOC_COLUMNS INDEX_JOIN
                               "WHERE i.parent = ?1 AND i.field = ?2 AND i.element = ?3 AND i.value = ?4");
    s.scanAsc = m_db.prepare("SELECT i.value, " DOC_COLUMNS INDEX_JOIN
                             "WHERE i.parent = ?1 AND i.field = ?2 AND i.element = 0 AND i.value >= ?3"
                             " AND i.value < ?4 ORDER BY i.value, i.id");
    s.scanDesc = m_db.prepare("SELECT i.value, " DOC_COLUMNS INDEX_JOIN
                              "WHERE i.parent = ?1 AND i.field = ?2 AND i.element = 0 AND i.value >= ?3"
                              " AND i.value < ?4 ORDER BY i.value DESC, i.id DESC");
    s.groupCollections = m_db.prepare("SELECT parent FROM collections WHERE collection_id = ?1");
    s.addCollection = m_db.prepare("INSERT OR IGNORE INTO collections VALUES(?1, ?2)");
    s.scanAddress = m_db.prepare("SELECT i.parent, " DOC_COLUMNS INDEX_JOIN "WHERE " ADDRESS_ENTRY("i.")
                                 " AND i.value = ?1 AND i.field = ?2 AND i.element = ?3");
    s.lastBatch = m_db.prepare("SELECT max(batch_id) FROM batch_outcomes WHERE uid = ?1 AND client_id = ?2");
    s.getBatch = m_db.prepare("SELECT code, message, commit_s, commit_ns, digest FROM batch_outcomes"
                              " WHERE uid = ?1 AND client_id = ?2 AND batch_id = ?3");
    s.setBatch = m_db.prepare("INSERT OR REPLACE INTO batch_outcomes(uid, client_id, batch_id, code, message,"
                              " commit_s, commit_ns, digest) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    s.pruneBatches = m_db.prepare("DELETE FROM batch_outcomes WHERE uid = ?1 AND client_id = ?2 AND batch_id < ?3");
    s.touchClient = m_db.prepare("INSERT OR REPLACE INTO batch_clients VALUES(?1, ?2,"
                                 " (SELECT coalesce(max(used), 0) + 1 FROM batch_clients WHERE uid = ?1))");
    s.isClient = m_db.prepare("SELECT 1 FROM batch_clients WHERE uid = ?1 AND client_id = ?2");
    s.countClients = m_db.prepare("SELECT count(*) FROM batch_clients WHERE uid = ?1");
    s.oldestClient = m_db.prepare("SELECT client_id FROM batch_clients WHERE uid = ?1 ORDER BY used LIMIT 1");
    s.dropClient = m_db.prepare("DELETE FROM batch_clients WHERE uid = ?1 AND client_id = ?2");
    s.dropClientOutcomes = m_db.prepare("DELETE FROM batch_outcomes WHERE uid = ?1 AND client_id = ?2");
    s.getCharge = m_db.prepare("SELECT church, bytes, writer FROM document_charges WHERE parent = ?1 AND id = ?2");
    s.setCharge = m_db.prepare(
        "INSERT OR REPLACE INTO document_charges(parent, id, church, bytes, writer) VALUES(?1, ?2, ?3, ?4, ?5)");
    s.writerUsage = m_db.prepare(
        "SELECT coalesce(sum(bytes), 0) FROM document_charges WHERE church = ?1 AND writer = ?2");
    s.countIn = m_db.prepare("SELECT count(*) FROM (SELECT 1 FROM documents WHERE parent = ?1 LIMIT ?2)");
    s.countEqual = m_db.prepare("SELECT count(*) FROM (SELECT 1 FROM field_index WHERE parent = ?1 AND field = ?2"
                                " AND element = ?3 AND value = ?4 LIMIT ?5)");
    s.writerCount = m_db.prepare("SELECT count(*) FROM (SELECT 1 FROM document_charges WHERE church = ?1 AND writer = ?2"
                                 " AND parent = ?3 LIMIT ?4)");
    s.removeCharge = m_db.prepare("DELETE FROM document_charges WHERE parent = ?1 AND id = ?2");
    s.getMeta = m_db.prepare("SELECT value FROM meta WHERE key = ?1");
    s.setMeta = m_db.prepare("INSERT OR REPLACE INTO meta VALUES(?1, ?2)");
    s.dropMeta = m_db.prepare("DELETE FROM meta WHERE key = ?1");
    return statements;
}

std::optional<StoredDocument> EngineStore::rowToDocument(const sqlite::Statement& s, const QString& collection,
                                                         int first, Keep keep)
{
    const QByteArray id = s.rawBlob(first);
    const Timestamp created{s.integer(first + 2), int32_t(s.integer(first + 3))};
    const Timestamp updated{s.integer(first + 4), int32_t(s.integer(first + 5))};
    if (keep != Keep::Never) {
        auto& decoded = decodedOf(collection);
        if (auto it = decoded.find(id); it != decoded.end()) {
            if (it->second.createTime == created && it->second.updateTime == updated)
                return it->second;
        }
    }
    StoredDocument doc;
    doc.path = pathOf(collection, id);
    doc.exists = true;
    auto fields = codec::decodeShared(s.rawBlob(first + 1)); // decoded when first read
    if (!fields) {
        qCritical().noquote() << "🔥 Gespeichertes Dokument nicht lesbar:" << doc.path;
        m_damage = Error{Error::Code::DataLoss,
                         QStringLiteral("Das Dokument „%1“ ist beschädigt und kann nicht gelesen werden.").arg(doc.path)};
        return std::nullopt;
    }
    doc.fields = std::move(*fields);
    doc.createTime = created;
    doc.updateTime = updated;
    remember(collection, id, doc, keep);
    return doc;
}

void EngineStore::remember(const QString& collection, const QByteArray& id, const StoredDocument& doc, Keep keep)
{
    if (keep == Keep::Never)
        return;
    if (m_decodedCount >= DecodedLimit) {
        if (keep == Keep::WhileRoom)
            return;
        m_decoded.clear();
        m_decodedCount = 0;
        m_lastDecoded = nullptr;
    }
    auto& decoded = decodedOf(collection);
    if (auto it = decoded.find(id); it != decoded.end()) {
        it->second = doc;
        return;
    }
    decoded.emplace(QByteArray(id.constData(), id.size()), doc); // `id` may lie in a row
    ++m_decodedCount;
}

std::unordered_map<QByteArray, StoredDocument>& EngineStore::decodedOf(const QString& collection)
{
    // Rows of one scan come from one collection.
    if (!m_lastDecoded || m_lastCollection != collection) {
        m_lastDecoded = &m_decoded[collection];
        m_lastCollection = collection;
    }
    return *m_lastDecoded;
}

void EngineStore::forget(const QString& collection, const QByteArray& id)
{
    auto c = m_decoded.find(collection);
    if (c != m_decoded.end() && c->second.erase(id))
        --m_decodedCount;
}

StoredDocument EngineStore::read(const QString& path)
{
    m_damage.reset();
    const QString parent = mutations::parentPath(path);
    auto& st = m_s->read;
    Finish finish{st};
    st.reset().bind(1, parent).bind(2, mutations::lastSegment(path));
    if (st.step()) {
        if (auto doc = rowToDocument(st, parent, 0, Keep::Always))
            return std::move(*doc);
        // Not readable: it exists, with no fields anyone may see.
        return StoredDocument{path, true, {}, {}, {}};
    }
    return StoredDocument{path, false, {}, {}, {}};
}

std::vector<QString> EngineStore::pathsBelow(const QString& documentPath, int limit)
{
    // Every collection below the document starts with its path and a '/';
    // '0' is the character after '/', so the range holds exactly them.
    std::vector<QString> out;
    auto st = m_db.prepare("SELECT parent, id FROM documents WHERE parent >= ?1 AND parent < ?2 LIMIT ?3");
    st.bind(1, documentPath + QLatin1Char('/')).bind(2, documentPath + QLatin1Char('0')).bind(3, int64_t(limit));
    while (st.step())
        out.push_back(st.text(0) + QLatin1Char('/') + st.text(1));
    st.reset();
    return out;
}

std::vector<QString> EngineStore::collectionsBelow(const QString& collectionPath)
{
    std::vector<QString> out;
    auto st = m_db.prepare("SELECT parent FROM collections WHERE parent >= ?1 AND parent < ?2");
    st.bind(1, collectionPath + QLatin1Char('/')).bind(2, collectionPath + QLatin1Char('0'));
    while (st.step())
        if (st.text(0).count(QLatin1Char('/')) >= 2)
            out.push_back(st.text(0));
    st.reset();
    return out;
}

// The keys of the elements of an array value; none for other values.
static std::set<QByteArray> elementKeys(const Value* value)
{
    std::set<QByteArray> keys;
    if (value && value->isArray())
        for (const Value& e : value->toArray())
            keys.insert(codec::indexKey(e));
    return keys;
}

// When `after` is the array `before` with elements appended (what an array
// union does), the appended elements; nothing otherwise.
static std::optional<std::pair<Array::const_iterator, Array::const_iterator>> appended(const Value* before,
                                                                                       const Value* after)
{
    if (!before || !after || !before->isArray() || !after->isArray())
        return std::nullopt;
    const Array& old = before->toArray();
    const Array& now = after->toArray();
    if (now.size() < old.size() || !std::equal(old.begin(), old.end(), now.begin(), [](const Value& a, const Value& b) {
            return a.kind() == b.kind() && a == b;
        }))
        return std::nullopt;
    return std::pair{now.begin() + qsizetype(old.size()), now.end()};
}

void EngineStore::updateIndex(const QByteArray& parent, const QByteArray& id, const QString& field,
                              const Value* before, const Value* after)
{
    const QByteArray fieldUtf8 = field.toUtf8();
    auto entry = [&](sqlite::Statement& st, int element, const QByteArray& key) {
        st.reset()
            .bindTextNoCopy(1, parent)
            .bindTextNoCopy(2, fieldUtf8)
            .bind(3, int64_t(element))
            .bindNoCopy(4, key)
            .bindTextNoCopy(5, id)
            .exec();
    };
    auto insert = [&](int element, const QByteArray& key) { entry(m_s->indexInsert, element, key); };
    auto remove = [&](int element, const QByteArray& key) { entry(m_s->indexRemove, element, key); };
    const QByteArray oldKey = before ? storedKey(*before) : QByteArray();
    const QByteArray newKey = after ? storedKey(*after) : QByteArray();
    if (!before || !after || oldKey != newKey) {
        if (before)
            remove(0, oldKey);
        if (after)
            insert(0, newKey);
    }
    // Array elements change one by one: only the difference is written.
    // Appending removes nothing; an appended element already present is
    // ignored by the insert.
    if (const auto added = appended(before, after)) {
        for (auto it = added->first; it != added->second; ++it)
            insert(ElementOfArray, codec::indexKey(*it));
        return;
    }
    const auto old = elementKeys(before);
    const auto now = elementKeys(after);
    for (const QByteArray& k : old)
        if (!now.count(k))
            remove(ElementOfArray, k);
    for (const QByteArray& k : now)
        if (!old.count(k))
            insert(ElementOfArray, k);
}

void EngineStore::write(const Map* before, const StoredDocument& after, const QByteArray* encodedFields,
                        const QString& writer)
{
    const QString collection = mutations::parentPath(after.path);
    const QByteArray parent = collection.toUtf8();
    const QByteArray id = mutations::lastSegment(after.path).toUtf8();
    if (after.exists) {
        remember(collection, id, after);
        m_s->addCollection.reset().bind(1, mutations::lastSegment(collection)).bindText(2, parent).exec();
        const QByteArray encoded = encodedFields ? *encodedFields : codec::encodeFields(after.fields);
        // Its path is stored (and indexed) with it, and counts with it.
        recharge(parent, id, after.path, &after.fields.get(), chargedBytes(after.path, encoded.size()), writer);
        m_s->upsert.reset()
            .bindTextNoCopy(1, parent)
            .bindTextNoCopy(2, id)
            .bindNoCopy(3, encoded)
            .bind(4, after.createTime.seconds)
            .bind(5, int64_t(after.createTime.nanoseconds))
            .bind(6, after.updateTime.seconds)
            .bind(7, int64_t(after.updateTime.nanoseconds))
            .exec();
    } else {
        forget(collection, id);
        recharge(parent, id, after.path, nullptr, 0, writer);
        m_s->remove.reset().bindTextNoCopy(1, parent).bindTextNoCopy(2, id).exec();
    }
    // Index entries change only for fields whose value changed.
    const Map empty;
    const Map& old = before ? *before : empty;
    const Map& now = after.exists ? after.fields.get() : empty;
    auto same = [](const Value& a, const Value& b) { return a.kind() == b.kind() && a == b; };
    for (const auto& [field, value] : old) {
        auto it = now.find(field);
        if (it == now.end())
            updateIndex(parent, id, field, &value, nullptr);
        else if (!same(it->second, value))
            updateIndex(parent, id, field, &value, &it->second);
    }
    for (const auto& [field, value] : now)
        if (!old.count(field))
            updateIndex(parent, id, field, nullptr, &value);
}

void EngineStore::scan(sqlite::Statement& st, const QString& collection, const QuerySpec& querySpec,
                       std::vector<StoredDocument>& out, int stopAfter,
                       const std::function<bool(const StoredDocument&)>& keep)
{
    Finish finish{st};
    // With stopAfter, rows come in the order of the first order-by field:
    // once enough documents matched, only ties of the last one may follow.
    std::string lastKey; // reused: no allocation per row
    if (stopAfter > 0) {
        out.reserve(out.size() + size_t(stopAfter) + 1);
    } else if (const auto seen = querySpec.filters.empty() ? m_scanSizes.find(collection) : m_scanSizes.end();
               seen != m_scanSizes.end()) {
        // A whole collection: as many as its last scan found, so that a large
        // result is not moved again and again while it grows.
        out.reserve(out.size() + seen->second);
    }
    // A scan larger than the kept documents leaves them alone: known to be
    // from the last scan of the collection, or once it read that many rows.
    const auto last = m_scanSizes.find(collection);
    Keep keepRows = last != m_scanSizes.end() && last->second >= DecodedLimit ? Keep::Never : Keep::WhileRoom;
    size_t rows = 0;
    const size_t before = out.size();
    while (st.step()) {
        if (stopped())
            return;
        const QByteArray key = st.rawBlob(0);
        if (stopAfter >= 0 && int(out.size()) >= stopAfter
            && std::string_view(key.constData(), size_t(key.size())) != lastKey)
            break;
        if (++rows > DecodedLimit)
            keepRows = Keep::Never;
        auto row = rowToDocument(st, collection, 1, keepRows);
        if (!row)
            return;
        StoredDocument& doc = *row;
        if (!query::matches(querySpec, doc.fields)
            || !query::afterCursor(querySpec, query::orderId(querySpec, doc.path), doc.fields)
            || (keep && !keep(doc)))
            continue;
        if (stopAfter >= 0)
            lastKey.assign(key.constData(), size_t(key.size()));
        out.push_back(std::move(doc));
    }
    if (stopAfter < 0 && querySpec.filters.empty() && out.size() - before >= 1024) {
        if (m_scanSizes.size() >= 256)
            m_scanSizes.clear();
        m_scanSizes[collection] = out.size() - before;
    }
}

std::vector<StoredDocument> EngineStore::query(const QuerySpec& querySpec,
                                               const std::function<bool(const StoredDocument&)>& keep)
{
    m_damage.reset();
    // `keep` may query the store itself while a scan runs: such a query
    // scans with statements of its own (prepared once for one level).
    std::shared_ptr<Statements> statements = m_s;
    if (m_scanDepth == 1) {
        if (!m_nested)
            m_nested = prepareStatements();
        statements = m_nested;
    } else if (m_scanDepth > 1) {
        statements = prepareStatements();
    }
    ++m_scanDepth;
    std::vector<StoredDocument> out = queryRows(querySpec, keep, *statements);
    --m_scanDepth;
    if (m_damage)
        out.clear(); // a query that met a damaged row answers nothing but the error
    return out;
}

std::vector<StoredDocument> EngineStore::queryRows(const QuerySpec& querySpec,
                                                   const std::function<bool(const StoredDocument&)>& keep,
                                                   Statements& s)
{
    std::vector<StoredDocument> out;
    const QString& collection = querySpec.collectionPath;
    using Op = QueryFilter::Op;
    // Nothing can match: nothing is read (so its cost tells nothing either).
    if (query::contradicts(querySpec))
        return out;

    // 0. A collection group: its selecting filter (groupSelector) selects
    // the candidates in each collection of the group; a download address,
    // in the index of addresses instead.
    if (querySpec.collectionGroup) {
        if (const QueryFilter* f = groupSelector(querySpec)) {
            const bool element = f->op == Op::ArrayContains;
            const QByteArray key = element ? codec::indexKey(f->value) : storedKey(f->value);
            // Takes the row's document when it lies in the group and
            // matches; false once the scan must stop.
            const auto take = [&](sqlite::Statement& st, const QString& parent) {
                if (stopped())
                    return false;
                auto doc = rowToDocument(st, parent, 1, Keep::WhileRoom);
                if (!doc)
                    return false;
                if (query::matches(querySpec, doc->fields) && query::afterCursor(querySpec, doc->path, doc->fields)
                    && (!keep || keep(*doc)))
                    out.push_back(std::move(*doc));
                return true;
            };
            if (namesAddress(*f)) {
                auto& st = s.scanAddress;
                Finish finish{st};
                st.reset().bind(1, key).bind(2, f->field).bind(3, int64_t(element ? ElementOfArray : 0));
                while (st.step()) {
                    const QString parent = st.text(0);
                    if (mutations::lastSegment(parent) == collection && !take(st, parent))
                        return out;
                }
            } else {
                std::vector<QString> parents;
                {
                    Finish finish{s.groupCollections};
                    s.groupCollections.reset().bind(1, collection);
                    while (s.groupCollections.step())
                        parents.push_back(s.groupCollections.text(0));
                }
                for (const QString& parent : parents) {
                    auto& st = s.scanEqual;
                    Finish finish{st};
                    st.reset().bind(1, parent).bind(2, f->field).bind(3, int64_t(element ? ElementOfArray : 0)).bind(4, key);
                    while (st.step())
                        if (!take(st, parent))
                            return out;
                }
            }
        }
        query::sortAndLimit(querySpec, out);
        return out;
    }

    // 1. The first equality or array-contains filter selects the candidates
    // (the one the access rules judge a query by).
    if (const QueryFilter* anchor = query::anchor(querySpec)) {
        const QueryFilter& f = *anchor;
        {
            auto& st = s.scanEqual;
            const bool element = f.op == Op::ArrayContains;
            st.reset()
                .bind(1, collection)
                .bind(2, f.field)
                .bind(3, int64_t(element ? ElementOfArray : 0))
                .bind(4, element ? codec::indexKey(f.value) : storedKey(f.value));
            scan(st, collection, querySpec, out, -1, keep);
            query::sortAndLimit(querySpec, out);
            return out;
        }
    }

    // 2. The first order-by field, or the range field, is scanned in order.
    const QueryFilter* range = nullptr;
    for (const QueryFilter& f : querySpec.filters)
        if (f.op != Op::Equal && f.op != Op::ArrayContains)
            range = &f;
    QString field;
    bool ordered = false;
    bool descending = false;
    if (!querySpec.orders.empty() && topLevel(querySpec.orders.front().field)
        && (!range || range->field == querySpec.orders.front().field)) {
        field = querySpec.orders.front().field;
        descending = querySpec.orders.front().descending;
        ordered = true;
    } else if (range && topLevel(range->field)) {
        field = range->field;
    }
    if (!field.isEmpty()) {
        QByteArray lower, upper(1, char(0xff));
        for (const QueryFilter& f : querySpec.filters)
            if (f.field == field)
                narrowRange(f, lower, upper);
        if (ordered && querySpec.startAfter && !querySpec.startAfter->empty()) {
            // Documents before the cursor value cannot follow it.
            const QByteArray key = storedKey(querySpec.startAfter->front());
            if (descending)
                upper = std::min(upper, key + QByteArray(1, char(0xff)));
            else
                lower = std::max(lower, key);
        }
        auto& st = descending ? s.scanDesc : s.scanAsc;
        st.reset().bind(1, collection).bind(2, field).bind(3, lower).bind(4, upper);
        scan(st, collection, querySpec, out, ordered && querySpec.limit ? *querySpec.limit : -1, keep);
        query::sortAndLimit(querySpec, out);
        return out;
    }

    // 3. The whole collection, in id order: without an order of its own, a
    // limit ends the scan (ids are unique, so no tie follows the last one),
    // and the rows come in the query's order already (UTF-8 sorts bytewise
    // as its code points do, the order of ids).
    s.scanAll.reset().bind(1, collection);
    scan(s.scanAll, collection, querySpec, out, querySpec.orders.empty() && querySpec.limit ? *querySpec.limit : -1,
         keep);
    if (!querySpec.orders.empty())
        query::sortAndLimit(querySpec, out);
    return out;
}

QByteArray EngineStore::batchDigest(const std::vector<Mutation>& writes)
{
    // Picks the fastest implementation; the hash is the same without it.
    sodium_init();
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kBatchDigestBytes);
    auto add = [&](const void* bytes, size_t size) {
        crypto_generichash_update(&state, static_cast<const unsigned char*>(bytes), size);
    };
    // Every part carries its length, so no two batches run together alike.
    auto addNumber = [&](uint64_t n) {
        unsigned char le[8];
        for (int i = 0; i < 8; ++i)
            le[i] = static_cast<unsigned char>(n >> (8 * i));
        add(le, sizeof le);
    };
    auto addBytes = [&](const QByteArray& bytes) {
        addNumber(uint64_t(bytes.size()));
        add(bytes.constData(), size_t(bytes.size()));
    };
    addNumber(writes.size());
    for (const Mutation& m : writes) {
        addNumber(uint64_t(m.kind));
        addBytes(m.path.toUtf8());
        addBytes(codec::encodeFields(m.fields));
        addNumber(uint64_t(m.precondition.kind));
        // The version only counts where the precondition reads it.
        if (m.precondition.kind == Precondition::Kind::UpdateTime) {
            addNumber(uint64_t(m.precondition.updateTime.seconds));
            addNumber(uint64_t(int64_t(m.precondition.updateTime.nanoseconds)));
        }
    }
    QByteArray digest(kBatchDigestBytes, Qt::Uninitialized);
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()), size_t(digest.size()));
    return digest;
}

uint64_t EngineStore::lastBatch(const QString& uid, const QString& clientId)
{
    auto& st = m_s->lastBatch;
    Finish finish{st};
    st.reset().bind(1, uid).bind(2, clientId);
    return st.step() ? uint64_t(st.integer(0)) : 0;
}

std::optional<EngineStore::BatchOutcome> EngineStore::batchOutcome(const QString& uid, const QString& clientId,
                                                                  uint64_t batchId)
{
    auto& st = m_s->getBatch;
    Finish finish{st};
    st.reset().bind(1, uid).bind(2, clientId).bind(3, int64_t(batchId));
    if (!st.step())
        return std::nullopt;
    BatchOutcome outcome;
    if (const int64_t code = st.integer(0))
        outcome.error = Error{Error::Code(code), st.text(1)};
    outcome.commitTime = Timestamp{st.integer(2), int32_t(st.integer(3))};
    if (!st.isNull(4))
        outcome.digest = st.blob(4);
    return outcome;
}

void EngineStore::keepBatchOutcome(const QString& uid, const QString& clientId, uint64_t batchId,
                                   const BatchOutcome& outcome)
{
    m_s->setBatch.reset()
        .bind(1, uid)
        .bind(2, clientId)
        .bind(3, int64_t(batchId))
        .bind(4, int64_t(outcome.error ? int(outcome.error->code) : 0))
        .bind(5, outcome.error ? outcome.error->message : QString())
        .bind(6, outcome.commitTime.seconds)
        .bind(7, int64_t(outcome.commitTime.nanoseconds));
    if (outcome.digest.isEmpty())
        m_s->setBatch.bindNull(8);
    else
        m_s->setBatch.bind(8, outcome.digest);
    m_s->setBatch.exec();
    m_s->pruneBatches.reset().bind(1, uid).bind(2, clientId).bind(3, int64_t(batchId) - KeptOutcomes).exec();
    // A peer that makes up a new client id for every batch keeps no more
    // than kKeptClients of them.
    bool known = false;
    {
        auto& st = m_s->isClient;
        Finish finish{st};
        known = st.reset().bind(1, uid).bind(2, clientId).step();
    }
    m_s->touchClient.reset().bind(1, uid).bind(2, clientId).exec();
    if (known)
        return;
    int64_t clients = 0;
    {
        auto& st = m_s->countClients;
        Finish finish{st};
        if (st.reset().bind(1, uid).step())
            clients = st.integer(0);
    }
    for (; clients > kKeptClients; --clients) {
        QString oldest;
        {
            auto& st = m_s->oldestClient;
            Finish finish{st};
            if (!st.reset().bind(1, uid).step())
                break;
            oldest = st.text(0);
        }
        m_s->dropClient.reset().bind(1, uid).bind(2, oldest).exec();
        m_s->dropClientOutcomes.reset().bind(1, uid).bind(2, oldest).exec();
    }
}

std::pair<int, int> EngineStore::checkpoint()
{
    int log = -1, copied = -1;
    if (sqlite3_wal_checkpoint_v2(m_db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) != SQLITE_OK)
        qWarning().noquote() << "⚠️ Sicherungspunkt der Dokumentdatenbank fehlgeschlagen:" << m_db.lastError();
    return {log, copied};
}

Timestamp EngineStore::lastCommitTime()
{
    Finish finish{m_s->getMeta};
    m_s->getMeta.reset().bind(1, QStringLiteral("lastCommitTime"));
    if (!m_s->getMeta.step())
        return {};
    const auto v = codec::decodeValue(m_s->getMeta.blob(0));
    return v && v->isTimestamp() ? v->toTimestamp() : Timestamp{};
}

void EngineStore::setLastCommitTime(const Timestamp& time)
{
    m_s->setMeta.reset().bind(1, QStringLiteral("lastCommitTime")).bind(2, codec::encodeValue(Value(time))).exec();
}

// Times kept beside the other single values, by key.
std::optional<Timestamp> EngineStore::keptTime(const QString& key)
{
    Finish finish{m_s->getMeta};
    m_s->getMeta.reset().bind(1, key);
    if (!m_s->getMeta.step())
        return std::nullopt;
    const auto v = codec::decodeValue(m_s->getMeta.blob(0));
    return v && v->isTimestamp() ? std::optional<Timestamp>(v->toTimestamp()) : std::nullopt;
}

void EngineStore::keepTime(const QString& key, const std::optional<Timestamp>& time)
{
    if (time)
        m_s->setMeta.reset().bind(1, key).bind(2, codec::encodeValue(Value(*time))).exec();
    else
        m_s->dropMeta.reset().bind(1, key).exec();
}

std::optional<Timestamp> EngineStore::viewTime(const QString& path)
{
    return keptTime(QStringLiteral("viewTime:") + path);
}

void EngineStore::setViewTime(const QString& path, const std::optional<Timestamp>& time)
{
    keepTime(QStringLiteral("viewTime:") + path, time);
}

std::optional<Timestamp> EngineStore::joinTime(const QString& uid)
{
    return keptTime(QStringLiteral("joined:") + uid);
}

void EngineStore::setJoinTime(const QString& uid, const std::optional<Timestamp>& time)
{
    keepTime(QStringLiteral("joined:") + uid, time);
}

} // namespace docdb
