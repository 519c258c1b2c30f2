#include "platform/docdb/EngineStore.h"

#include "platform/docdb/Codec.h"
#include "platform/docdb/Sqlite.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>

using namespace docdb;

namespace {

StoredDocument doc(const QString& path, Map fields, int64_t second)
{
    return StoredDocument{path, true, std::move(fields), Timestamp{1, 0}, Timestamp{second, 0}};
}

QuerySpec query(const QString& collection)
{
    QuerySpec q;
    q.collectionPath = collection;
    return q;
}

class EngineStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(store.open(":memory:")); }

    // Writes `after` over what the store holds at its path.
    void put(const StoredDocument& after)
    {
        const StoredDocument before = store.read(after.path);
        store.write(before.exists ? &before.fields.get() : nullptr, after);
    }

    EngineStore store;
};

// Every kind of write and query, with changing values: none of them may make
// SQLite compile a statement again (which it does when a bound value could
// change the plan, and costs more than the statement itself).
TEST_F(EngineStoreTest, StatementsAreCompiledOnceWhateverTheyAreBoundTo)
{
    for (int round = 0; round < 3; ++round) {
        Array readers;
        for (int i = 0; i <= round; ++i)
            readers.push_back(QStringLiteral("u%1").arg(i));
        for (int i = 0; i < 5; ++i)
            put(doc(QStringLiteral("groups/g/messages/m%1").arg(i),
                    {{"readBy", readers}, {"at", int64_t(i * 10 + round)}, {"type", round % 2 ? "text" : "bild"}},
                    10 + round));
        put(doc(QStringLiteral("groups/g%1/sharedFiles/f").arg(round), {{"url", "u"}}, 10 + round));

        QuerySpec equal = query("groups/g/messages");
        equal.filters = {{"type", QueryFilter::Op::Equal, "text"}};
        QuerySpec contains = query("groups/g/messages");
        contains.filters = {{"readBy", QueryFilter::Op::ArrayContains, QStringLiteral("u%1").arg(round)}};
        QuerySpec newest = query("groups/g/messages");
        newest.orders = {{"at", true}};
        newest.limit = 2;
        QuerySpec range = query("groups/g/messages");
        range.filters = {{"at", QueryFilter::Op::Greater, int64_t(round)}};
        range.orders = {{"at", false}};
        QuerySpec group = query("sharedFiles");
        group.collectionGroup = true;
        group.filters = {{"url", QueryFilter::Op::Equal, "u"}};
        QuerySpec address = query("sharedFiles");
        address.collectionGroup = true;
        address.filters = {{"downloadUrl", QueryFilter::Op::Equal, QStringLiteral("http://h/%1").arg(round)}};
        QuerySpec addresses = query("messages");
        addresses.collectionGroup = true;
        addresses.filters = {{"mediaUrls", QueryFilter::Op::ArrayContains, QStringLiteral("http://h/%1").arg(round)}};
        for (const QuerySpec& q : {equal, contains, newest, range, group, address, addresses})
            store.query(q);
        store.write(&store.read("groups/g/messages/m4").fields.get(),
                    StoredDocument{"groups/g/messages/m4", false, {}, {}, {}});
    }
    int recompiled = 0;
    for (sqlite3_stmt* st = sqlite3_next_stmt(store.database().handle(), nullptr); st;
         st = sqlite3_next_stmt(store.database().handle(), st))
        recompiled += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0);
    EXPECT_EQ(recompiled, 0);
}

// A collection group asked for a download address (a shared file's, a
// message's pictures or attachments, a chat's or channel's picture) finds
// exactly the documents of that group naming it now, and costs what they
// cost: chats that name nothing add nothing to it.
TEST_F(EngineStoreTest, DocumentsNamingAnAddressAreFoundAtTheCostOfThoseNamingIt)
{
    const Value url("http://h/v0/b/x/o/chats%2Fg1%2Fbild.jpg?alt=media&token=t");
    put(doc("groups/g1/messages/m1", {{"mediaUrls", Array{url, Value("http://h/anderes")}}}, 10));
    put(doc("groups/g2/messages/m1", {{"attachmentUrls", Array{url}}}, 10));
    put(doc("groups/g3/messages/m1", {{"imageUrl", url}}, 10));
    put(doc("groups/g3/sharedFiles/f1", {{"downloadUrl", url}}, 10));
    put(doc("groups/g4", {{"groupImageUrl", url}}, 10));
    put(doc("channels/c1", {{"logoUrl", url}}, 10));
    put(doc("events/e1", {{"imageUrl", url}}, 10));
    put(doc("churches/k/events/e2", {{"imageUrl", url}}, 10));
    put(doc("groups/g5/todos/t1", {{"mediaUrls", Array{url}}}, 10)); // another collection id
    put(doc("groups/g6/messages/m1", {{"mediaUrls", Array{Value("http://h/anderes")}}}, 10));
    put(doc("groups/g7/messages/m1", {{"mediaUrls", Array{url}}}, 10));
    put(doc("groups/g7/messages/m1", {{"mediaUrls", Array{}}}, 11)); // named it before

    using Op = QueryFilter::Op;
    const struct {
        const char* group;
        const char* field;
        Op op;
        std::set<QString> found;
    } cases[] = {
        {"messages", "mediaUrls", Op::ArrayContains, {"groups/g1/messages/m1"}},
        {"messages", "attachmentUrls", Op::ArrayContains, {"groups/g2/messages/m1"}},
        {"messages", "imageUrl", Op::Equal, {"groups/g3/messages/m1"}},
        {"sharedFiles", "downloadUrl", Op::Equal, {"groups/g3/sharedFiles/f1"}},
        {"groups", "groupImageUrl", Op::Equal, {"groups/g4"}},
        {"channels", "logoUrl", Op::Equal, {"channels/c1"}},
        {"events", "imageUrl", Op::Equal, {"events/e1", "churches/k/events/e2"}},
        {"todos", "mediaUrls", Op::ArrayContains, {"groups/g5/todos/t1"}},
        {"messages", "mediaUrls", Op::Equal, {}}, // a list is no single address
    };
    const auto ask = [&](const char* group, const char* field, Op op) {
        QuerySpec q = query(group);
        q.collectionGroup = true;
        q.filters = {{field, op, url}};
        std::set<QString> found;
        for (const StoredDocument& d : store.query(q))
            found.insert(d.path);
        return found;
    };
    for (const auto& c : cases)
        EXPECT_EQ(ask(c.group, c.field, c.op), c.found) << c.group << " " << c.field;

    // The steps SQLite takes for each: the same with hundreds of chats more.
    const auto steps = [&] {
        std::vector<int> out;
        for (const auto& c : cases) {
            int before = 0;
            int after = 0;
            for (sqlite3_stmt* st = sqlite3_next_stmt(store.database().handle(), nullptr); st;
                 st = sqlite3_next_stmt(store.database().handle(), st))
                before += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 0);
            ask(c.group, c.field, c.op);
            for (sqlite3_stmt* st = sqlite3_next_stmt(store.database().handle(), nullptr); st;
                 st = sqlite3_next_stmt(store.database().handle(), st))
                after += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 0);
            out.push_back(after - before);
        }
        return out;
    };
    const std::vector<int> few = steps();
    for (int i = 0; i < 300; ++i) {
        const QString chat = QStringLiteral("groups/x%1").arg(i);
        put(doc(chat, {{"groupImageUrl", "http://h/anderes"}}, 10));
        put(doc(chat + "/messages/m1", {{"mediaUrls", Array{Value("http://h/anderes")}}, {"imageUrl", ""}}, 10));
        put(doc(chat + "/sharedFiles/f1", {{"downloadUrl", "http://h/anderes"}}, 10));
    }
    const std::vector<int> many = steps();
    // (The last, a list asked for equality, is looked for chat by chat.)
    for (size_t i = 0; i + 1 < std::size(cases); ++i)
        EXPECT_EQ(many[i], few[i]) << cases[i].group << " " << cases[i].field;
}

// The plans SQLite made for the store's statements (EXPLAIN or EXPLAIN
// QUERY PLAN of each one's text), by that text.
std::vector<std::pair<QString, QStringList>> plans(EngineStore& store, const char* explain, int column)
{
    std::vector<std::pair<QString, QStringList>> out;
    sqlite3* db = store.database().handle();
    std::vector<QByteArray> texts;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
        texts.push_back(sqlite3_sql(st));
    for (const QByteArray& text : texts) {
        auto plan = store.database().prepare(QByteArray(explain + (" " + text)).constData());
        QStringList steps;
        while (plan.step())
            steps << plan.text(column);
        out.emplace_back(QString::fromUtf8(text), steps);
    }
    return out;
}

// A write of index entries, whatever field they are of, builds no temporary
// table (as an IN of more than two values in the condition of the index of
// addresses made SQLite do for every entry).
TEST_F(EngineStoreTest, IndexEntriesAreWrittenWithoutATemporaryTable)
{
    put(doc("groups/g/messages/m1", {{"text", "a"}, {"mediaUrls", Array{"http://h/a"}}, {"readBy", Array{"u1"}}}, 10));
    put(doc("groups/g/messages/m1", {{"text", "b"}, {"mediaUrls", Array{}}, {"readBy", Array{"u1", "u2"}}}, 11));
    put(doc("groups/g", {{"groupImageUrl", "http://h/b"}}, 10));
    int writes = 0;
    for (const auto& [text, steps] : plans(store, "EXPLAIN", 1)) {
        if (!text.startsWith("INSERT") && !text.startsWith("DELETE"))
            continue;
        ++writes;
        EXPECT_FALSE(steps.contains("OpenEphemeral")) << text.toStdString();
    }
    EXPECT_GT(writes, 0);
}

// A store whose index of addresses was made with the earlier form of its
// condition gets it made again at open: the documents naming an address
// are found through it, not by a scan of every index entry.
TEST(EngineStoreFile, AnOlderIndexOfAddressesIsMadeAgainAtOpen)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("documents.sqlite");
    const Value url("http://h/v0/b/x/o/bild.jpg");
    {
        EngineStore store;
        ASSERT_TRUE(store.open(file));
        store.write(nullptr, doc("groups/g1/messages/m1", {{"mediaUrls", Array{url}}}, 10));
        store.write(nullptr, doc("groups/g2/sharedFiles/f1", {{"downloadUrl", url}}, 10));
        // As an older store made it.
        ASSERT_TRUE(store.database().exec(
            "DROP INDEX download_addresses;"
            "CREATE INDEX download_addresses ON field_index(value, field, element)"
            " WHERE ((field IN ('mediaUrls', 'attachmentUrls') AND element = 1) OR (field IN ('downloadUrl',"
            " 'imageUrl', 'logoUrl', 'groupImageUrl') AND element = 0))"));
    }
    EngineStore store;
    ASSERT_TRUE(store.open(file));
    const auto ask = [&](const char* group, const char* field, QueryFilter::Op op) {
        QuerySpec q = query(group);
        q.collectionGroup = true;
        q.filters = {{field, op, url}};
        std::vector<QString> found;
        for (const StoredDocument& d : store.query(q))
            found.push_back(d.path);
        return found;
    };
    EXPECT_EQ(ask("messages", "mediaUrls", QueryFilter::Op::ArrayContains),
              std::vector<QString>{"groups/g1/messages/m1"});
    EXPECT_EQ(ask("sharedFiles", "downloadUrl", QueryFilter::Op::Equal),
              std::vector<QString>{"groups/g2/sharedFiles/f1"});
    bool byAddress = false;
    for (const auto& [text, steps] : plans(store, "EXPLAIN QUERY PLAN", 3)) {
        if (!text.startsWith("SELECT i.parent"))
            continue;
        byAddress = true;
        EXPECT_TRUE(steps.join('\n').contains("download_addresses")) << steps.join('\n').toStdString();
    }
    EXPECT_TRUE(byAddress);
}

// Reads share one decoded copy per stored version; a caller changing its
// copy changes nothing else, and a write or a rollback is seen at once.
TEST_F(EngineStoreTest, ADocumentIsDecodedOncePerVersion)
{
    put(doc("groups/g", {{"name", "Chor"}}, 10));
    StoredDocument first = store.read("groups/g");
    const StoredDocument second = store.read("groups/g");
    EXPECT_TRUE(first.fields.sharesWith(second.fields));

    first.fields["name"] = "Geändert";
    EXPECT_EQ(store.read("groups/g").fields.at("name"), Value("Chor"));
    EXPECT_EQ(second.fields.at("name"), Value("Chor"));

    put(doc("groups/g", {{"name", "Posaunenchor"}}, 11));
    EXPECT_EQ(store.read("groups/g").fields.at("name"), Value("Posaunenchor"));
    EXPECT_EQ(store.query(query("groups")).front().fields.at("name"), Value("Posaunenchor"));

    {
        sqlite::Transaction tx(store.database());
        put(doc("groups/g", {{"name", "Verworfen"}}, 12));
        EXPECT_EQ(store.read("groups/g").fields.at("name"), Value("Verworfen"));
    } // rolled back
    EXPECT_EQ(store.read("groups/g").fields.at("name"), Value("Posaunenchor"));
    EXPECT_EQ(store.query(query("groups")).front().fields.at("name"), Value("Posaunenchor"));

    store.write(&store.read("groups/g").fields.get(), StoredDocument{"groups/g", false, {}, {}, {}});
    EXPECT_FALSE(store.read("groups/g").exists);
    EXPECT_TRUE(store.query(query("groups")).empty());
}

// Stored fields are decoded when something reads them: a whole collection
// listed in id order is handed out as stored; a filter or an order reads
// A whole collection comes in the order queries sort ids by (their code
// points, not UTF-16 units: the private-use character sorts before the
// emoji, whose first unit is smaller), its ids of any script read back as
// written, with or without a limit and a cursor.
TEST_F(EngineStoreTest, AWholeCollectionComesInIdOrder)
{
    const QStringList written = {"b", QStringLiteral("\U0001F600"), "1", QStringLiteral("\uE000"), "Z",
                                 QStringLiteral("ä"), "a"};
    for (const QString& id : written)
        put(doc("c/" + id, {{"id", id}}, 10));
    const QStringList sorted = {"1", "Z", "a", "b", QStringLiteral("ä"), QStringLiteral("\uE000"),
                                QStringLiteral("\U0001F600")};
    QuerySpec limited = query("c");
    limited.limit = 3;
    QuerySpec cursor = query("c");
    cursor.startAfterId = QStringLiteral("ä");
    const struct {
        const char* name;
        QuerySpec asked;
        QStringList ids;
    } cases[] = {{"all", query("c"), sorted},
                 {"limit", limited, sorted.mid(0, 3)},
                 {"after ä", cursor, sorted.mid(5)}};
    for (const auto& c : cases) {
        QStringList ids;
        for (const StoredDocument& d : store.query(c.asked)) {
            ids.push_back(d.path.mid(2));
            EXPECT_EQ(d.fields.at("id"), Value(d.path.mid(2))) << c.name;
        }
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

// the documents it looks at. Either way the fields are the ones written.
TEST(EngineStoreFile, AListingIsDecodedOnlyWhereItIsRead)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("documents.sqlite");
    {
        EngineStore writer;
        ASSERT_TRUE(writer.open(file));
        for (int i = 0; i < 3; ++i)
            writer.write(nullptr, doc(QStringLiteral("groups/g/messages/m%1").arg(i),
                                      {{"text", QStringLiteral("Nachricht %1").arg(i)}, {"at", int64_t(i)}}, 10));
    }
    QuerySpec filtered = query("groups/g/messages");
    filtered.filters = {{"at", QueryFilter::Op::GreaterOrEqual, int64_t(0)}};
    QuerySpec ordered = query("groups/g/messages");
    ordered.orders = {{"at", true}};
    const struct {
        const char* name;
        QuerySpec asked;
        bool decoded;
    } cases[] = {{"whole collection", query("groups/g/messages"), false},
                 {"filtered", filtered, true},
                 {"ordered", ordered, true}};
    for (const auto& c : cases) {
        EngineStore store; // nothing decoded before
        ASSERT_TRUE(store.open(file));
        const auto found = store.query(c.asked);
        ASSERT_EQ(found.size(), 3u) << c.name;
        for (const StoredDocument& d : found) {
            EXPECT_EQ(d.fields.isDecoded(), c.decoded) << c.name;
            const int i = d.path.back().digitValue();
            EXPECT_EQ(d.fields.get(), (Map{{"text", QStringLiteral("Nachricht %1").arg(i)}, {"at", int64_t(i)}}))
                << c.name;
        }
    }
}

// A store whose index still holds arrays and maps by their whole value
// finds them, once each, after it is opened again.
TEST(EngineStoreFile, AnOlderIndexOfArraysAndMapsIsRewrittenAtOpen)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("documents.sqlite");
    const Value tags(Array{"a", "b"});
    const Value meta(Map{{"k", 1}});
    {
        EngineStore store;
        ASSERT_TRUE(store.open(file));
        store.write(nullptr, doc("coll/d1", {{"tags", tags}, {"meta", meta}, {"n", 1}}, 10));
        store.write(nullptr, doc("coll/d2", {{"tags", Array{"c"}}, {"n", 2}}, 10));
        // As an older store kept them.
        auto old = store.database().prepare("UPDATE field_index SET value = ?1 WHERE field = ?2 AND element = 0"
                                            " AND id = 'd1'");
        old.reset().bind(1, codec::indexKey(tags)).bind(2, QStringLiteral("tags")).exec();
        old.reset().bind(1, codec::indexKey(meta)).bind(2, QStringLiteral("meta")).exec();
        ASSERT_TRUE(store.database().exec("PRAGMA user_version = 0"));
    }
    EngineStore store;
    ASSERT_TRUE(store.open(file));
    QuerySpec equal = query("coll");
    equal.filters = {{"tags", QueryFilter::Op::Equal, tags}};
    ASSERT_EQ(store.query(equal).size(), 1u);
    QuerySpec byMeta = query("coll");
    byMeta.filters = {{"meta", QueryFilter::Op::Equal, meta}};
    ASSERT_EQ(store.query(byMeta).size(), 1u);
    QuerySpec ordered = query("coll");
    ordered.orders = {{"tags", true}};
    const auto all = store.query(ordered);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path, "coll/d2"); // ["c"] sorts after ["a", "b"]
    EXPECT_EQ(all[1].path, "coll/d1");
}

// A batch's digest stands for its writes, in order, and for nothing else:
// each change below makes another batch, while a version no precondition
// reads does not. The digest is kept in the file, so its form is fixed.
TEST(EngineStoreBatchDigest, TellsBatchesApartAndKeepsItsForm)
{
    auto set = [](const QString& path, Map fields, Precondition pre = {}) {
        return Mutation{Mutation::Kind::Set, path, std::move(fields), pre};
    };
    const std::vector<Mutation> batch = {set("notes/a", {{"n", 1}, {"t", "x"}}),
                                         Mutation{Mutation::Kind::Delete, "notes/b", {}, {}}};
    const QByteArray digest = EngineStore::batchDigest(batch);
    ASSERT_EQ(digest.size(), EngineStore::kBatchDigestBytes);
    EXPECT_EQ(digest.toHex().toStdString(), "3d63c18d154950e91d6f517ab9a28401257f0897aecc289ac10e5f59805548e1");
    EXPECT_EQ(EngineStore::batchDigest(batch), digest);
    // Precondition kinds None/Exists/Missing carry no version: a stray one is no change.
    EXPECT_EQ(EngineStore::batchDigest({set("notes/a", {{"n", 1}, {"t", "x"}}, {Precondition::Kind::None, {5, 0}}),
                                        batch[1]}),
              digest);

    const Mutation b = batch[1];
    const struct {
        const char* name;
        std::vector<Mutation> writes;
    } others[] = {
        {"another value", {set("notes/a", {{"n", 2}, {"t", "x"}}), b}},
        {"an integer for a double", {set("notes/a", {{"n", 1.0}, {"t", "x"}}), b}},
        {"another field name", {set("notes/a", {{"m", 1}, {"t", "x"}}), b}},
        {"another document", {set("notes/c", {{"n", 1}, {"t", "x"}}), b}},
        {"another kind", {Mutation{Mutation::Kind::Merge, "notes/a", {{"n", 1}, {"t", "x"}}, {}}, b}},
        {"another order", {b, set("notes/a", {{"n", 1}, {"t", "x"}})}},
        {"a write fewer", {set("notes/a", {{"n", 1}, {"t", "x"}})}},
        {"a write more", {set("notes/a", {{"n", 1}, {"t", "x"}}), b, b}},
        {"no writes", {}},
        {"a precondition", {set("notes/a", {{"n", 1}, {"t", "x"}}, {Precondition::Kind::Exists, {}}), b}},
        {"a version", {set("notes/a", {{"n", 1}, {"t", "x"}}, {Precondition::Kind::UpdateTime, {5, 0}}), b}},
        {"a sentinel", {set("notes/a", {{"n", Value::serverTimestamp()}, {"t", "x"}}), b}},
    };
    std::set<QByteArray> seen{digest};
    for (const auto& other : others) {
        const QByteArray d = EngineStore::batchDigest(other.writes);
        EXPECT_EQ(d.size(), EngineStore::kBatchDigestBytes) << other.name;
        EXPECT_TRUE(seen.insert(d).second) << other.name;
    }
    EXPECT_NE(EngineStore::batchDigest({set("notes/a", {}, {Precondition::Kind::UpdateTime, {5, 0}})}),
              EngineStore::batchDigest({set("notes/a", {}, {Precondition::Kind::UpdateTime, {5, 1}})}));
}

// A file whose batch outcomes were kept before digests were gets the
// column at open; its outcomes come back without digest, new ones with.
TEST(EngineStoreFile, AnOlderTableOfBatchOutcomesIsKept)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("documents.sqlite");
    const Timestamp first{100, 5};
    {
        EngineStore store;
        ASSERT_TRUE(store.open(file));
        store.keepBatchOutcome("anna", "phone", 1, {std::nullopt, first, {}});
        // As an older store kept it.
        ASSERT_TRUE(store.database().exec("ALTER TABLE batch_outcomes DROP COLUMN digest"));
    }
    EngineStore store;
    ASSERT_TRUE(store.open(file));
    const auto old = store.batchOutcome("anna", "phone", 1);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->commitTime, first);
    EXPECT_FALSE(old->error);
    EXPECT_TRUE(old->digest.isEmpty());
    const QByteArray digest = EngineStore::batchDigest({Mutation{Mutation::Kind::Delete, "notes/a", {}, {}}});
    store.keepBatchOutcome("anna", "phone", 2, {std::nullopt, Timestamp{101, 0}, digest});
    EXPECT_EQ(store.batchOutcome("anna", "phone", 2)->digest, digest);
    EXPECT_EQ(store.lastBatch("anna", "phone"), 2u);
}

} // namespace
