// Query listeners keep their views by the documents that change. Each
// snapshot must equal what a fresh query shows once the writes settled, and
// its changes must turn the list before it into its own list, also when
// several writes land before a delivery and when documents enter and leave a
// limit.
#include "DocdbTestSupport.h"

#include <QRandomGenerator>

#include <thread>

using namespace docdb_test;
using testing_support::waitUntil;

namespace {

// The tests share the server-side engine and the clients of the fixture. Listener callbacks only
// collect snapshots; the checks run after the last write, so they also prove that old snapshots
// kept their content.
class QueryViewTest : public DocdbFixture { };

// Applies a snapshot's changes to the ids of the snapshot before it, checking
// the old indices on the way.
QStringList applyChanges(const QStringList& before, const QuerySnapshot& s)
{
    // An oldIndex counts places in the list before the snapshot, a newIndex places in the list
    // after it. The old ones are therefore checked against the untouched list, and only this copy
    // is changed.
    QStringList out = before;
    QSet<QString> leaving;
    for (const DocumentChange& c : s.documentChanges()) {
        // An added document has no place in the old list. A modified one goes through both loops:
        // it is taken out here and put back at its newIndex below.
        if (c.type == DocumentChange::Type::Added)
            continue;
        // value() gives an empty string for an index out of range, so a wrong oldIndex fails the
        // comparison instead of stopping the program.
        EXPECT_EQ(before.value(c.oldIndex), c.document.id());
        leaving.insert(c.document.id());
    }
    // Everything that leaves must be gone before the first insertion, or the new indices would be
    // off. With [a, b, c], x added at 0 and b moved to 3, the list becomes [a, c], then [x, a, c],
    // then [x, a, c, b]. Inserting works only if the changes come in ascending newIndex: b at 3
    // would not fit into [a, c] yet.
    out.removeIf([&](const QString& id) { return leaving.contains(id); });
    for (const DocumentChange& c : s.documentChanges()) {
        if (c.type == DocumentChange::Type::Removed)
            continue;
        // An index equal to the size is valid and appends.
        EXPECT_LE(c.newIndex, out.size());
        out.insert(c.newIndex, c.document.id());
        EXPECT_EQ(s.documents().at(size_t(c.newIndex)).data(), c.document.data());
    }
    return out;
}

// One listener with all it delivered. The callback writes through a plain pointer to this object,
// so the object must keep its address while the listener lives. The registration is the last
// member and is thus destroyed before the snapshots.
struct Watched {
    const char* name;
    Query query;
    std::vector<QuerySnapshot> snapshots;
    ListenerRegistration registration;
};

} // namespace

TEST_F(QueryViewTest, ViewsFollowLocalAndRemoteWrites)
{
    // Ranks run from 10 to 100, and odd numbers are of kind a. The ids are padded to two digits so
    // that their text order is their number order: i02 sorts before i10.
    std::vector<Mutation> seed;
    for (int i = 1; i <= 10; ++i)
        seed.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("rooms/r/items/i%1").arg(i, 2, 10, QChar('0')),
                                {{"rank", i * 10}, {"kind", i % 2 ? "a" : "b"}, {"label", "x"}}, {}});
    ASSERT_FALSE(engine->applyCommitAndWait(seed).error);

    // The listeners belong to db. Writes through other reach them only by way of the engine, which
    // makes them the remote ones.
    auto db = makeClient();
    auto other = makeClient();
    const CollectionReference items = db->collection("rooms/r/items");
    std::vector<std::unique_ptr<Watched>> watched;
    auto watch = [&](const char* name, Query q) {
        auto w = std::make_unique<Watched>(Watched{name, q, {}, {}});
        // Moving the unique_ptr into the vector, or growing the vector, leaves the object itself
        // in place, so the pointer taken here stays valid for the callback.
        Watched* raw = w.get();
        // Snapshots in which only the metadata changed are needed too: settled() waits for the
        // pending and cache flags to clear, which can happen without any change to a document.
        raw->registration = q.addSnapshotListener(MetadataChanges::Include,
                                                  [raw](const QuerySnapshot& s, const std::optional<Error>& e) {
                                                      EXPECT_FALSE(e);
                                                      raw->snapshots.push_back(s);
                                                  });
        watched.push_back(std::move(w));
    };
    watch("ordered", items.orderBy("rank"));
    watch("newest four", items.orderBy("rank", true).limit(4));
    watch("filtered three", items.whereEqualTo("kind", "a").orderBy("rank").limit(3));
    watch("by id, five", items.limit(5));

    // Asks the engine directly and compares whole id lists, so a wrong order counts as unsettled
    // just like a missing document. It is false as soon as one view differs or has no snapshot
    // yet.
    auto settled = [&] {
        for (const auto& w : watched) {
            if (w->snapshots.empty())
                return false;
            const QuerySnapshot& last = w->snapshots.back();
            QStringList server;
            for (const StoredDocument& d : engine->runQueryAndWait(w->query.querySpec()))
                server << d.path.section('/', -1);
            // Equal ids alone are not enough: the new label of i07 below changes no list, so only
            // the flags can tell that such a write is still under way.
            if (last.metadata().hasPendingWrites || last.metadata().isFromCache || ids(last) != server)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(settled));

    auto doc = [&](Database& d, const char* id) { return d.document(QStringLiteral("rooms/r/items/") + id); };
    struct Step {
        const char* what;
        std::function<void()> write;
    };
    // The steps build on each other and must keep their order: the batch deletes a0 from the first
    // step and l2 from the fifth. The view "filtered three" starts as i01, i03, i05 and becomes in
    // turn a0, i01, i03; then a0, i03, i05; then a0, i05, i07; then a0, i07, i09. Each document
    // that leaves pulls one in from behind the limit.
    const std::vector<Step> steps = {
        {"remote: new first", [&] { doc(*other, "a0").setData({{"rank", 1}, {"kind", "a"}}); }},
        {"remote: moves behind every limit",
         [&] { doc(*other, "i01").updateData({{"rank", 500}}); }},
        {"remote: deleted inside the limits", [&] { doc(*other, "i03").deleteDocument(); }},
        {"remote: leaves a filter", [&] { doc(*other, "i05").updateData({{"kind", "b"}}); }},
        {"local: several writes before one delivery",
         [&] {
             // Nothing waits between these five writes, so a view may have to take them in as one
             // change.
             doc(*db, "l1").setData({{"rank", 55}, {"kind", "a"}});
             doc(*db, "i07").updateData({{"label", "y"}});
             doc(*db, "i09").deleteDocument();
             doc(*db, "l2").setData({{"rank", 999}, {"kind", "a"}});
             // Moves a document that may not have been delivered yet. In the view "ordered", l1
             // goes from index 4, behind i05 with rank 50, to index 1, right behind a0.
             doc(*db, "l1").updateData({{"rank", 2}});
         }},
        {"remote batch: enters and leaves",
         [&] {
             // One batch moves both ends of the views. "newest four" goes from l2, i01, i10, i08
             // to i01, i08, i07, i06: l2 is deleted, i10 drops to rank 3, and two documents move
             // up from behind the limit.
             other->batch()
                 .setData(doc(*other, "b1"), {{"rank", 0}, {"kind", "a"}})
                 .deleteDocument(doc(*other, "a0"))
                 .deleteDocument(doc(*other, "l2"))
                 .updateData(doc(*other, "i10"), {{"rank", 3}})
                 .commit();
         }},
        {"local and remote together",
         [&] {
             // The order in which the local writes and the remote one reach the views is open;
             // only the settled result is fixed.
             doc(*db, "l3").setData({{"rank", 4}, {"kind", "a"}});
             doc(*other, "i08").updateData({{"rank", 1000}});
             doc(*db, "i02").deleteDocument();
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.write();
        // Each step starts from settled views, so a failure belongs to the step named in the
        // trace.
        ASSERT_TRUE(waitUntil(settled));
    }

    for (const auto& w : watched) {
        SCOPED_TRACE(w->name);
        // Starts empty, so the first snapshot's changes have to add its whole list.
        QStringList shown;
        for (const QuerySnapshot& s : w->snapshots) {
            shown = applyChanges(shown, s);
            EXPECT_EQ(shown, ids(s));
            // A snapshot counts as pending exactly when one of the documents it lists is pending.
            bool pending = false;
            for (const DocumentSnapshot& d : s.documents())
                pending = pending || d.metadata().hasPendingWrites;
            EXPECT_EQ(s.metadata().hasPendingWrites, pending);
        }
        // Checks the end once more through a client's own server read instead of the engine.
        EXPECT_EQ(ids(w->snapshots.back()), ids(run(w->query, Source::Server)));
    }
}

// A snapshot the caller keeps stays as it was when the view changes on.
TEST_F(QueryViewTest, KeptSnapshotsDoNotChange)
{
    auto db = makeClient();
    std::vector<QuerySnapshot> seen;
    auto registration = db->collection("rooms/r/items").orderBy("rank").addSnapshotListener(
        [&](const QuerySnapshot& s, const std::optional<Error>&) { seen.push_back(s); });
    // The empty snapshot has to arrive before the first write, or the first count below might not
    // be 0.
    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
    for (int i = 0; i < 3; ++i) {
        // Taken before the write, so the wait ends only with a snapshot delivered after it.
        const size_t count = seen.size();
        // Ranks fall from 10 to 8, so each new document goes to the front and shifts the others. A
        // list shared with older snapshots and changed in place would show up in them.
        db->document(QStringLiteral("rooms/r/items/n%1").arg(i)).setData({{"rank", 10 - i}});
        ASSERT_TRUE(waitUntil([&] { return seen.size() > count && seen.back().count() == i + 1; }));
    }
    QStringList counts;
    for (const QuerySnapshot& s : seen)
        counts << QString::number(s.count());
    EXPECT_EQ(counts.first(), "0");
    EXPECT_EQ(ids(seen.back()), (QStringList{"n2", "n1", "n0"}));
    // Equal neighbours are allowed, since a write may bring more than one snapshot with the same
    // count.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].count(), seen[i - 1].count());
    // Read after the view has grown to three, this copy must still hold n0 alone.
    EXPECT_EQ(seen[1].count(), 1);
    registration.remove();
}

// A first snapshot's changes, asked for only after the view moved on (from
// two threads at once), add its documents as it held them, each at its
// place; so do those of a read's answer.
TEST_F(QueryViewTest, FirstChangesAddWhatTheFirstSnapshotHeld)
{
    auto writer = makeClient();
    for (int i = 0; i < 3; ++i)
        writer->document(QStringLiteral("rooms/r/items/i%1").arg(i)).setData({{"rank", 5 - i}});
    // All three must be on the server before db starts to listen, or its first snapshot could hold
    // fewer. With ranks 5, 4 and 3 the order is i2, i1, i0.
    ASSERT_TRUE(waitUntil([&] { return run(writer->collection("rooms/r/items"), Source::Server).count() == 3; }));
    auto db = makeClient();
    std::vector<QuerySnapshot> seen;
    auto registration = db->collection("rooms/r/items").orderBy("rank").addSnapshotListener(
        [&](const QuerySnapshot& s, const std::optional<Error>&) { seen.push_back(s); });
    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
    db->document("rooms/r/items/i9").setData({{"rank", 0}});
    db->document("rooms/r/items/i0").deleteDocument();
    // One document enters and one leaves, so the count is 3 before and after. The front id is what
    // tells the new list from the old one.
    ASSERT_TRUE(waitUntil([&] { return seen.back().count() == 3 && seen.back().documents().front().id() == "i9"; }));
    registration.remove();

    const QuerySnapshot read = run(db->collection("rooms/r/items").orderBy("rank"), Source::Server);
    const struct {
        const char* name;
        QuerySnapshot snapshot;
        QStringList ids;
    } cases[] = {{"first of a listener", seen.front(), {"i2", "i1", "i0"}}, {"read", read, {"i9", "i2", "i1"}}};
    for (const auto& c : cases) {
        // Both threads ask the same snapshot at once. Equal addresses mean that both got the one
        // list, not a copy each. The pointer may be read only after join(), which orders the other
        // thread's write before it.
        const std::vector<DocumentChange>* fromOther = nullptr;
        std::thread other([&] { fromOther = &c.snapshot.documentChanges(); });
        const std::vector<DocumentChange>& changes = c.snapshot.documentChanges();
        other.join();
        EXPECT_EQ(fromOther, &changes) << c.name;
        QStringList ids;
        for (size_t i = 0; i < changes.size(); ++i) {
            const DocumentChange& change = changes[i];
            ids << change.document.id();
            EXPECT_EQ(change.type, DocumentChange::Type::Added) << c.name;
            // -1 stands for no earlier place.
            EXPECT_EQ(change.oldIndex, -1) << c.name;
            EXPECT_EQ(change.newIndex, int(i)) << c.name;
            EXPECT_EQ(change.document.data(), c.snapshot.documents()[i].data()) << c.name;
        }
        EXPECT_EQ(ids, c.ids) << c.name;
        // The local list hides the fixture's function of the same name, hence the qualified call.
        EXPECT_EQ(ids, DocdbFixture::ids(c.snapshot)) << c.name;
    }
}

// Large views (past the size where a view is kept in several pieces) under
// seeded random batches of local and remote writes: every snapshot, read
// only after the view has long moved on, holds what its changes say and
// what the server shows once settled.
TEST_F(QueryViewTest, RandomChangesInLargeViews)
{
    // A fixed seed gives the same draws in each run, so a failure can be repeated.
    QRandomGenerator random(47);
    QStringList known;
    std::vector<Mutation> seed;
    // 1500 documents share 400 possible ranks, so many ranks are equal and the views must also
    // order ties as the server does.
    for (int i = 0; i < 1500; ++i) {
        const QString id = QStringLiteral("s%1").arg(i, 4, 10, QChar('0'));
        known << id;
        seed.push_back(Mutation{Mutation::Kind::Set, "rooms/r/items/" + id,
                                {{"rank", int64_t(random.bounded(400))}, {"kind", random.bounded(2) ? "a" : "b"}}, {}});
        // Written in commits of 500; exchange() hands over the full list and leaves an empty one.
        // The total must stay a multiple of 500, as nothing writes a remainder after the loop.
        if (seed.size() == 500) {
            ASSERT_FALSE(engine->applyCommitAndWait(std::exchange(seed, {})).error);
        }
    }

    auto db = makeClient();
    auto other = makeClient();
    std::vector<std::unique_ptr<Watched>> watched;
    for (auto [name, query] : {std::pair<const char*, Query>{"by rank", db->collection("rooms/r/items").orderBy("rank")},
                               {"newest 1100 of a", db->collection("rooms/r/items")
                                                        .whereEqualTo("kind", "a")
                                                        .orderBy("rank", true)
                                                        .limit(1100)},
                               {"by id", db->collection("rooms/r/items")}}) {
        auto w = std::make_unique<Watched>(Watched{name, query, {}, {}});
        Watched* raw = w.get();
        raw->registration = query.addSnapshotListener(MetadataChanges::Include,
                                                      [raw](const QuerySnapshot& s, const std::optional<Error>& e) {
                                                          EXPECT_FALSE(e);
                                                          raw->snapshots.push_back(s);
                                                      });
        watched.push_back(std::move(w));
    }
    // Settled: no pending write, and each view's count as the server has it.
    auto settled = [&] {
        for (const auto& w : watched) {
            if (w->snapshots.empty())
                return false;
            const QuerySnapshot& last = w->snapshots.back();
            // Only counts are compared while waiting; the ids and their order are compared once at
            // the end.
            if (last.metadata().hasPendingWrites || last.metadata().isFromCache
                || last.count() != int(engine->runQueryAndWait(w->query.querySpec()).size()))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(settled));

    for (int round = 0; round < 24; ++round) {
        // Rounds 2, 5, 8 and so on write through the other client, the rest through the listening
        // one.
        Database& writer = round % 3 == 2 ? *other : *db;
        WriteBatch batch = writer.batch();
        for (int n = 0; n < 40; ++n) {
            // Of ten equally likely draws, 0 and 1 create, 2 deletes and 3 to 9 write to a known
            // document; 9 also draws its kind anew, which can move it into or out of the filtered
            // view.
            const int what = int(random.bounded(10));
            if (what < 2 || known.isEmpty()) {
                // The x keeps the ids apart: round 1, write 11 gives n1x11, round 11, write 1
                // gives n11x1.
                const QString id = QStringLiteral("n%1x%2").arg(round).arg(n);
                known << id;
                batch.setData(writer.document("rooms/r/items/" + id),
                              {{"rank", int64_t(random.bounded(400))}, {"kind", random.bounded(2) ? "a" : "b"}});
            } else if (what < 3) {
                // takeAt() also drops the id from the known ones, so no later write brings the
                // deleted document back.
                batch.deleteDocument(writer.document("rooms/r/items/" + known.takeAt(random.bounded(known.size()))));
            } else {
                const QString id = known.at(random.bounded(known.size()));
                Map fields{{"rank", int64_t(random.bounded(400))}};
                if (what == 9)
                    fields["kind"] = random.bounded(2) ? "a" : "b";
                batch.setData(writer.document("rooms/r/items/" + id), fields, true);
            }
        }
        batch.commit();
        // Waits only after each fourth round, so up to four batches from both clients can overlap.
        if (round % 4 == 3) {
            ASSERT_TRUE(waitUntil(settled));
        }
    }
    ASSERT_TRUE(waitUntil(settled));

    for (const auto& w : watched) {
        SCOPED_TRACE(w->name);
        QStringList shown;
        for (const QuerySnapshot& s : w->snapshots) {
            shown = applyChanges(shown, s);
            // Stops at the first mismatch, because each later list is built on this one.
            ASSERT_EQ(shown, ids(s));
        }
        QStringList server;
        for (const StoredDocument& d : engine->runQueryAndWait(w->query.querySpec()))
            server << d.path.section('/', -1);
        EXPECT_EQ(ids(w->snapshots.back()), server);
    }
}
