/*
 * Exercises queries that gather documents from every collection sharing one id, wherever the
 * collection sits in the tree. The fixture writes one batch of documents through a client, some in
 * matching collections and some in lookalikes, and the tests compare ordered path lists against
 * it. The same query is put to the engine, to a client asking the server and to that client's
 * cache, so the three must agree on matches and order. Other tests cover paging, refused queries,
 * unconfirmed writes and live listeners, while the last one bypasses the fixture's client and
 * opens a hand-built database file.
 */
#include "DocdbTestSupport.h"

#include "platform/docdb/Codec.h"
#include "platform/docdb/EngineStore.h"
#include "platform/docdb/Sqlite.h"

using namespace docdb_test;
using testing_support::drainEvents;
using testing_support::waitUntil;

namespace {

// Every snapshot and error a query listener received.
struct Heard {
    std::vector<QuerySnapshot> snapshots;
    std::vector<Error> errors;
    // The returned callback captures this object by pointer, so the recorder must stay at its
    // address for as long as the callback can fire. Each call lands in exactly one list: an error
    // wins, and the snapshot passed with it is not recorded.
    QueryCallback callback()
    {
        return [this](const QuerySnapshot& s, const std::optional<Error>& e) {
            if (e)
                errors.push_back(*e);
            else
                snapshots.push_back(s);
        };
    }
    // Needs at least one recorded snapshot, since back() on an empty vector is undefined; the
    // tests wait for one first.
    const QuerySnapshot& last() const { return snapshots.back(); }
};

class CollectionGroupTest : public DocdbFixture {
protected:
    // Documents at every depth, in collections with the group's id and with
    // ids that only resemble it.
    void SetUp() override
    {
        DocdbFixture::SetUp();
        db = makeClient();
        // Five of the twelve match url == "u" in a collection whose last segment is exactly
        // sharedFiles. Among the documents that are in such a collection, "other" fails by value,
        // "list" because its url is an array containing "u", and "deep" because its url sits
        // inside a map.
        const std::vector<std::pair<QString, Map>> docs = {
            {"sharedFiles/top", {{"url", "u"}, {"kind", "pdf"}}},
            {"sharedFiles/top/sharedFiles/nested", {{"url", "u"}, {"kind", "bild"}}},
            {"groups/g1/sharedFiles/a", {{"url", "u"}, {"kind", "pdf"}}},
            {"groups/g2/sharedFiles/a", {{"url", "u"}, {"kind", "bild"}}},
            {"churches/c2/groups/g9/sharedFiles/b", {{"url", "u"}, {"kind", "pdf"}}},
            {"groups/g1/sharedFiles/other", {{"url", "anders"}, {"kind", "pdf"}}},
            {"groups/g1/sharedFilesOld/x", {{"url", "u"}}},
            {"groups/g1/oldsharedFiles/x", {{"url", "u"}}},
            {"groups/g1/files/y", {{"url", "u"}}},
            {"groups/sharedFiles", {{"url", "u"}}}, // a document named like the collection
            {"groups/g3/sharedFiles/list", {{"url", Array{"u"}}}},
            {"groups/g3/sharedFiles/deep", {{"meta", Map{{"url", "u"}}}}},
        };
        auto batch = db->batch();
        for (const auto& [path, fields] : docs)
            batch.setData(db->document(path), fields);
        // A false result means the commit reported no error. A fatal failure in SetUp makes
        // GoogleTest skip the test body, so no test runs on missing data.
        ASSERT_FALSE(awaitWrite([&](ErrorCallback cb) { batch.commit(cb); }));
    }

    // Keeps the result order, so comparing the list with an expected one checks sorting as well as
    // membership.
    static QStringList paths(const QuerySnapshot& s)
    {
        QStringList out;
        for (const auto& d : s.documents())
            out << d.path();
        return out;
    }

    static QStringList paths(const std::vector<StoredDocument>& docs)
    {
        QStringList out;
        for (const auto& d : docs)
            out << d.path;
        return out;
    }

    std::unique_ptr<Database> db;
};

// Listed in ascending path order, which the tests rely on: "churches" before "groups" before
// "sharedFiles", g1 before g2, and a document before those nested below it.
const QStringList allMatches = {
    "churches/c2/groups/g9/sharedFiles/b", "groups/g1/sharedFiles/a", "groups/g2/sharedFiles/a",
    "sharedFiles/top", "sharedFiles/top/sharedFiles/nested",
};

} // namespace

TEST_F(CollectionGroupTest, SelectsEveryCollectionWithTheIdAtAnyDepth)
{
    struct Case {
        const char* name;
        Query query;
        QStringList expected;
    };
    // Serves as the base for several cases: each further filter, limit or order yields a new query
    // and leaves this one as it was.
    const Query files = db->collectionGroup("sharedFiles").whereEqualTo("url", "u");
    // The kind filter drops the two "bild" documents, leaving three of five. In the descending
    // order by kind, "pdf" comes before "bild", and within each kind the paths descend too, so
    // sharedFiles/top leads and churches/c2 comes last of the pdf group.
    const std::vector<Case> cases = {
        {"every match, in path order", files, allMatches},
        {"a second equality filter", files.whereEqualTo("kind", "pdf"),
         {"churches/c2/groups/g9/sharedFiles/b", "groups/g1/sharedFiles/a", "sharedFiles/top"}},
        {"limit", files.limit(1), {"churches/c2/groups/g9/sharedFiles/b"}},
        {"order by a field, ties by path in its direction", files.orderBy("kind", true),
         {"sharedFiles/top", "groups/g1/sharedFiles/a", "churches/c2/groups/g9/sharedFiles/b",
          "sharedFiles/top/sharedFiles/nested", "groups/g2/sharedFiles/a"}},
        {"another value", db->collectionGroup("sharedFiles").whereEqualTo("url", "anders"),
         {"groups/g1/sharedFiles/other"}},
        {"another collection id", db->collectionGroup("files").whereEqualTo("url", "u"), {"groups/g1/files/y"}},
        {"an id nobody uses", db->collectionGroup("nothing").whereEqualTo("url", "u"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine, a client asking the server, and the writer's own cache.
        EXPECT_EQ(paths(engine->runQueryAndWait(c.query.querySpec())), c.expected);
        EXPECT_EQ(paths(run(c.query, Source::Server)), c.expected);
        EXPECT_EQ(paths(run(c.query, Source::Cache)), c.expected);
    }
}

TEST_F(CollectionGroupTest, PagesWithADocumentCursorAcrossCollectionsWithTheSameIds)
{
    // With five matches and a limit of two, the pages hold 2, 2 and 1 documents, and a fourth,
    // empty page ends the loop. The first page break falls between the two documents named "a",
    // which is where a cursor comparing ids alone would go wrong.
    const Query files = db->collectionGroup("sharedFiles").whereEqualTo("url", "u").limit(2);
    QStringList seen;
    QuerySnapshot page = run(files);
    while (!page.isEmpty()) {
        seen += paths(page);
        // The cursor is applied to the original query each time, so only the latest position
        // counts.
        page = run(files.startAfter(page.documents().back()));
    }
    // "groups/g1/sharedFiles/a" and "groups/g2/sharedFiles/a" share an id:
    // the cursor keeps both.
    EXPECT_EQ(seen, allMatches);
}

TEST_F(CollectionGroupTest, RefusesWhatItCannotAnswerFromTheIndex)
{
    // An accepted query needs a plain, non-empty collection id and at least one equality filter on
    // a top-level field with a value that is neither a list nor a map. Each entry breaks one of
    // these conditions.
    const std::vector<std::pair<const char*, Query>> refused = {
        {"a path instead of an id", db->collectionGroup("groups/g1/sharedFiles").whereEqualTo("url", "u")},
        {"an empty id", db->collectionGroup("").whereEqualTo("url", "u")},
        {"no filter", db->collectionGroup("sharedFiles")},
        {"only a range filter", db->collectionGroup("sharedFiles").whereGreaterThan("url", "a")},
        {"only array contains", db->collectionGroup("sharedFiles").whereArrayContains("url", "u")},
        {"equality on a nested field only", db->collectionGroup("sharedFiles").whereEqualTo("meta.url", "u")},
        {"equality with a list", db->collectionGroup("sharedFiles").whereEqualTo("url", Array{"u"})},
        {"equality with a map", db->collectionGroup("sharedFiles").whereEqualTo("meta", Map{{"url", "u"}})},
    };
    for (const auto& [name, query] : refused) {
        SCOPED_TRACE(name);
        std::optional<Error> error;
        run(query, Source::Server, &error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, Error::Code::InvalidArgument);
        // Asked directly, the engine answers a refused query with an empty result; the error is
        // seen through the client.
        EXPECT_TRUE(engine->runQueryAndWait(query.querySpec()).empty());
        Heard recorder;
        query.addSnapshotListener(recorder.callback());
        ASSERT_TRUE(waitUntil([&] { return !recorder.errors.empty(); }));
        // Not even an empty snapshot may arrive, or a refused query would look like one without
        // matches.
        EXPECT_TRUE(recorder.snapshots.empty());
    }
}

TEST_F(CollectionGroupTest, PendingWritesShowOnTopOfTheCacheAndTheServer)
{
    const Query files = db->collectionGroup("sharedFiles").whereEqualTo("url", "u");
    // One write for each way a result can change: a match deleted, a match added in a new
    // collection, a match edited so it no longer fits, and a lookalike collection touched without
    // effect. Five matches minus two plus one gives the four expected.
    const auto writeAll = [&] {
        db->document("groups/g1/sharedFiles/a").deleteDocument();
        db->document("a/b/c/d/sharedFiles/new").setData({{"url", "u"}});
        db->document("groups/g2/sharedFiles/a").updateData({{"url", "weg"}});
        db->document("groups/g1/sharedFilesOld/x").updateData({{"neu", true}});
    };
    const QStringList expected = {"a/b/c/d/sharedFiles/new", "churches/c2/groups/g9/sharedFiles/b", "sharedFiles/top",
                                  "sharedFiles/top/sharedFiles/nested"};
    // Offline the cache answers, with the writes on top; the engine and
    // other clients know nothing of them yet.
    db->setNetworkEnabled(false);
    // These writes pass no callback and are not awaited, because they cannot be confirmed while
    // the network is off.
    writeAll();
    const QuerySnapshot offline = run(files);
    EXPECT_EQ(paths(offline), expected);
    EXPECT_TRUE(offline.metadata().hasPendingWrites);
    EXPECT_TRUE(offline.metadata().isFromCache);
    EXPECT_EQ(paths(engine->runQueryAndWait(files.querySpec())), allMatches);
    auto other = makeClient();
    const Query othersFiles = other->collectionGroup("sharedFiles").whereEqualTo("url", "u");
    EXPECT_EQ(paths(run(othersFiles)), allMatches);

    // Online with the acknowledgements held back, the server's answer keeps
    // the unconfirmed writes shown.
    db->setHoldAcknowledgements(true);
    // Comes after the hold is set; the other way round, the queued writes could be confirmed
    // before the query runs and nothing would be pending.
    db->setNetworkEnabled(true);
    const QuerySnapshot held = run(files, Source::Server);
    EXPECT_EQ(paths(held), expected);
    EXPECT_TRUE(held.metadata().hasPendingWrites);
    EXPECT_FALSE(held.metadata().isFromCache);
    db->setHoldAcknowledgements(false);
    const QuerySnapshot confirmed = run(files, Source::Server);
    EXPECT_EQ(paths(confirmed), expected);
    EXPECT_FALSE(confirmed.metadata().hasPendingWrites);
    // The second client sees the new result only now, which shows that the writes reached the
    // engine and were not just overlaid locally.
    EXPECT_EQ(paths(run(othersFiles)), expected);
}

TEST_F(CollectionGroupTest, AListenerFollowsMatchesInCollectionsThatAppearLater)
{
    Heard recorder;
    auto registration = db->collectionGroup("sharedFiles")
                            .whereEqualTo("url", "u")
                            .addSnapshotListener(recorder.callback());
    ASSERT_TRUE(waitUntil([&] { return !recorder.snapshots.empty(); }));
    EXPECT_EQ(paths(recorder.last()), allMatches);

    // Another client writes into a collection nobody had used.
    auto other = makeClient();
    const auto count = [&] { return recorder.snapshots.size(); };
    // Taken before the write, because the snapshot may arrive while the write is being awaited; a
    // later count would already include it and the wait would never be met.
    size_t before = count();
    ASSERT_FALSE(awaitWrite([&](ErrorCallback cb) {
        other->document("churches/c3/groups/g7/sharedFiles/neu").setData({{"url", "u"}}, cb);
    }));
    ASSERT_TRUE(waitUntil([&] { return count() > before; }));
    EXPECT_TRUE(paths(recorder.last()).contains("churches/c3/groups/g7/sharedFiles/neu"));
    ASSERT_EQ(recorder.last().documentChanges().size(), 1u);
    EXPECT_EQ(recorder.last().documentChanges().front().type, DocumentChange::Type::Added);

    // Writes outside the group, or not matching, change nothing.
    before = count();
    ASSERT_FALSE(awaitWrite([&](ErrorCallback cb) {
        auto batch = other->batch();
        batch.setData(other->document("churches/c3/groups/g7/sharedFilesOld/neu"), {{"url", "u"}});
        batch.setData(other->document("churches/c3/groups/g7/sharedFiles/anders"), {{"url", "x"}});
        batch.commit(cb);
    }));
    // A write the listener must see, to know the ones before arrived.
    ASSERT_FALSE(awaitWrite([&](ErrorCallback cb) {
        other->document("groups/g2/sharedFiles/a").updateData({{"url", "weg"}}, cb);
    }));
    ASSERT_TRUE(waitUntil([&] { return count() > before; }));
    // Lets any late snapshot come in before counting. Exactly one more than before means the batch
    // above caused none.
    drainEvents();
    EXPECT_EQ(count(), before + 1);
    ASSERT_EQ(recorder.last().documentChanges().size(), 1u);
    // The document still exists, but its url is now "weg", so leaving the result is reported as a
    // removal.
    EXPECT_EQ(recorder.last().documentChanges().front().type, DocumentChange::Type::Removed);
    EXPECT_EQ(recorder.last().documentChanges().front().document.path(), "groups/g2/sharedFiles/a");

    // The listener's own pending write shows at once.
    db->setHoldAcknowledgements(true);
    // With acknowledgements held, no confirmed snapshot can replace the pending one before the
    // checks below read it.
    before = count();
    db->document("x/y/sharedFiles/lokal").setData({{"url", "u"}});
    ASSERT_TRUE(waitUntil([&] { return count() > before; }));
    EXPECT_TRUE(paths(recorder.last()).contains("x/y/sharedFiles/lokal"));
    EXPECT_TRUE(recorder.last().metadata().hasPendingWrites);
    registration.remove();
}

TEST_F(CollectionGroupTest, AStoreMadeBeforeTheCollectionsTableGainsItAtOpen)
{
    const QString file = dir.filePath("old.sqlite");
    {
        // The tables as stores had them before, holding one document.
        sqlite::Database old;
        ASSERT_TRUE(old.open(file));
        ASSERT_TRUE(old.exec(
            "CREATE TABLE documents(parent TEXT NOT NULL, id TEXT NOT NULL, fields BLOB NOT NULL,"
            " create_s INTEGER NOT NULL, create_ns INTEGER NOT NULL, update_s INTEGER NOT NULL,"
            " update_ns INTEGER NOT NULL, PRIMARY KEY(parent, id)) WITHOUT ROWID;"
            "CREATE TABLE field_index(parent TEXT NOT NULL, field TEXT NOT NULL,"
            " element INTEGER NOT NULL, value BLOB NOT NULL, id TEXT NOT NULL,"
            " PRIMARY KEY(parent, field, element, value, id)) WITHOUT ROWID;"
            // Earlier forms of the group index.
            "CREATE INDEX field_index_by_group ON field_index(field, value) WHERE element = 0;"
            "CREATE INDEX field_index_by_collection_id ON field_index(field, value) WHERE element = 0;"));
        old.prepare("INSERT INTO documents VALUES('groups/g1/sharedFiles', 'a', ?1, 1, 0, 1, 0)")
            .bind(1, codec::encodeFields({{"url", "u"}}))
            .exec();
        // Element 0 holds the field's whole value, and the value goes through codec::indexKey
        // because the column is compared as encoded bytes.
        old.prepare("INSERT INTO field_index VALUES('groups/g1/sharedFiles', 'url', 0, ?1, 'a')")
            .bind(1, codec::indexKey(Value("u")))
            .exec();
    }
    EngineStore store;
    ASSERT_TRUE(store.open(file));
    // An aggregate without GROUP BY returns one row even when nothing matches, so step() succeeds
    // and NULL means that both earlier indexes are gone. Otherwise the failure message lists the
    // names left over.
    sqlite::Statement index = store.database().prepare("SELECT group_concat(name) FROM sqlite_master WHERE type = 'index'"
                                                       " AND name LIKE 'field_index_by_%'");
    ASSERT_TRUE(index.step());
    EXPECT_TRUE(index.isNull(0)) << index.text(0).toStdString();
    QuerySpec querySpec;
    // With collectionGroup set, this field holds the bare collection id instead of a full path.
    querySpec.collectionPath = "sharedFiles";
    querySpec.collectionGroup = true;
    querySpec.filters = {{"url", QueryFilter::Op::Equal, "u"}};
    // Nothing was written after opening, so a hit proves that opening made the existing rows
    // reachable by group.
    EXPECT_EQ(paths(store.query(querySpec)), QStringList{"groups/g1/sharedFiles/a"});
}
