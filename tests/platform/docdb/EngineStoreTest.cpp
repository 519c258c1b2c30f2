#include "platform/docdb/EngineStore.h"

#include "platform/docdb/Codec.h"
#include "platform/docdb/Sqlite.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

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
        for (const QuerySpec& q : {equal, contains, newest, range, group})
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

} // namespace
