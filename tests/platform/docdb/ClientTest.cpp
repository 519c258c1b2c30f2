/*
 * Drives the document-database client from outside and checks what callbacks, reads and the shared
 * engine show afterwards. A typical test writes through a client, waits on the event loop for a
 * result, and then compares the client's view with the engine's stored document. Commits applied
 * straight to the engine play the part of another user, and clients opened on the same cache file
 * name play a restart. Recorder collects what a listener delivers, so that tests can count
 * snapshots as well as read them. Order matters throughout: a test waits for the first snapshot
 * before it writes, and drains events before it claims that something did not happen.
 */
#include "DocdbTestSupport.h"
#include "platform/docdb/Sqlite.h"

#include <QRegularExpression>

#include <atomic>
#include <set>

using namespace docdb_test;
using testing_support::waitUntil;

namespace {

// Adds nothing to the fixture. TEST_F takes its suite name from this class, so the tests are
// grouped as ClientTest, including those further down that stand outside the unnamed namespace.
class ClientTest : public DocdbFixture { };

// Runs one document through its whole life, each write awaited before the next, so the final read
// shows the sum of a replace, a merge and a nested update.
TEST_F(ClientTest, SetGetMergeUpdateDelete)
{
    auto db = makeClient();
    auto ref = db->document("groups/g1");
    EXPECT_FALSE(awaitWrite([&](ErrorCallback cb) {
        ref.setData({{"name", "Jugend"}, {"poll", Map{{"options", Array{1}}, {"title", "T"}}}}, cb);
    }));
    // The true asks for a merge: "extra" is added while "name" and "poll" stay, which the reads
    // below rely on.
    EXPECT_FALSE(awaitWrite([&](ErrorCallback cb) { ref.setData({{"extra", true}}, true, cb); }));
    // The dot in the key leads into the nested map. Only "options" goes from [1] to [1, 2]; its
    // neighbour "title" must survive, where writing a whole "poll" map would have dropped it.
    EXPECT_FALSE(awaitWrite([&](ErrorCallback cb) { ref.updateData({{"poll.options", Array{1, 2}}}, cb); }));
    auto snap = get(ref);
    ASSERT_TRUE(snap.exists());
    EXPECT_EQ(snap.id(), "g1");
    EXPECT_EQ(*snap.get("name"), Value("Jugend"));
    EXPECT_EQ(*snap.get("extra"), Value(true));
    EXPECT_EQ(*snap.get("poll.options"), Value(Array{1, 2}));
    EXPECT_EQ(*snap.get("poll.title"), Value("T"));

    EXPECT_FALSE(awaitWrite([&](ErrorCallback cb) { ref.deleteDocument(cb); }));
    EXPECT_FALSE(get(ref).exists());
    // An update needs an existing document, so after the delete it is refused instead of creating
    // a new one. The message is compared word for word, so changing its text breaks this test.
    auto err = awaitWrite([&](ErrorCallback cb) { ref.updateData({{"name", "x"}}, cb); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, Error::Code::NotFound);
    EXPECT_EQ(err->message, "Dokument nicht gefunden.");
}

} // namespace

namespace {

// Records every callback of a listener.
template <typename Snapshot>
struct Recorder {
    // Snapshots in order of arrival. Tests index into this list and compare its size, so an extra
    // or missing callback shows up as a failure.
    std::vector<Snapshot> snapshots;
    // Kept apart from the snapshots: a callback that carries an error adds nothing to the list
    // above, even though it is also handed a snapshot.
    std::vector<Error> errors;
    // The returned function holds a pointer to this recorder, so the recorder must neither move
    // nor die while the listener can still fire. The tests declare it before the registration for
    // that reason.
    std::function<void(const Snapshot&, const std::optional<Error>&)> callback()
    {
        return [this](const Snapshot& s, const std::optional<Error>& e) {
            if (e)
                errors.push_back(*e);
            else
                snapshots.push_back(s);
        };
    }
    // Needs at least one snapshot, since back() on an empty vector is undefined. The reference
    // also goes stale when the next callback grows the vector, so call it afresh after each wait.
    const Snapshot& last() const { return snapshots.back(); }
};
using DocRecorder = Recorder<DocumentSnapshot>;
using QueryRecorder = Recorder<QuerySnapshot>;

TEST_F(ClientTest, SentinelsThroughTheClient)
{
    auto db = makeClient();
    auto ref = db->document("groups/g/messages/m");
    ASSERT_FALSE(awaitWrite([&](ErrorCallback cb) {
        // "x" stands twice in the votes so that the removal below has to take out both occurrences
        // and not just the first.
        ref.setData({{"deliveredTo", Array{"a"}}, {"poll", Map{{"votes", Array{"x", "y", "x"}}, {"title", "T"}}}}, cb);
    }));
    ASSERT_FALSE(awaitWrite([&](ErrorCallback cb) {
        // Each sentinel is worked out against the stored value. The union of ["a"] with "b" and
        // "a" appends only the missing "b", giving ["a", "b"]. Removing "x" from ["x", "y", "x"]
        // leaves ["y"]. The deleted title must vanish from the map altogether, not turn into a
        // null entry.
        ref.updateData({{"deliveredTo", Value::arrayUnion({"b", "a"})},
                        {"poll.votes", Value::arrayRemove({"x"})},
                        {"poll.title", Value::deleteField()},
                        {"editedAt", Value::serverTimestamp()}},
                       cb);
    }));
    const auto snap = get(ref);
    EXPECT_EQ(*snap.get("deliveredTo"), Value(Array{"a", "b"}));
    EXPECT_EQ(*snap.get("poll"), Value(Map{{"votes", Array{"y"}}}));
    ASSERT_TRUE(snap.get("editedAt"));
    EXPECT_TRUE(snap.get("editedAt")->isTimestamp());
    // Server time equals the stored commit time exactly.
    EXPECT_EQ(snap.get("editedAt")->toTimestamp(), engine->readDocumentAndWait(ref.path()).updateTime);
}

TEST_F(ClientTest, PendingWriteShowsAtOnceAndServerTimeOnlyAfterConfirmation)
{
    auto db = makeClient();
    // Without the hold the confirmation could arrive at any moment, and the pending state checked
    // below could not be observed reliably.
    db->setHoldAcknowledgements(true);
    auto ref = db->collection("groups/g/messages").document();
    DocRecorder all, dataOnly;
    auto regAll = ref.addSnapshotListener(MetadataChanges::Include, all.callback());
    auto regData = ref.addSnapshotListener(dataOnly.callback());
    // Both first snapshots must be in before the write. Otherwise index 1 below might not be the
    // pending state, and the final count of three would depend on timing.
    ASSERT_TRUE(waitUntil([&] { return all.snapshots.size() == 1 && dataOnly.snapshots.size() == 1; }));
    EXPECT_FALSE(all.snapshots[0].exists());
    EXPECT_FALSE(all.snapshots[0].metadata().isFromCache);

    bool confirmed = false;
    ref.setData({{"text", "Hallo"}, {"timestamp", Value::serverTimestamp()}},
                [&](const std::optional<Error>& e) {
                    EXPECT_FALSE(e);
                    confirmed = true;
                });
    ASSERT_TRUE(waitUntil([&] { return all.snapshots.size() >= 2; }));
    // Points into the vector, which may reallocate when another snapshot arrives. It is therefore
    // used only up to the next wait; later checks go through back() again.
    const auto& local = all.snapshots[1];
    EXPECT_TRUE(local.exists());
    EXPECT_TRUE(local.metadata().hasPendingWrites);
    EXPECT_EQ(*local.get("text"), Value("Hallo"));
    // While the write is pending, a server time reads as absent. Code that shows such a field has
    // to cope with a null pointer until the confirmation comes.
    EXPECT_EQ(local.get("timestamp"), nullptr);

    // The engine has stored it, but holds back the acknowledgement.
    ASSERT_TRUE(waitUntil([&] { return engine->readDocumentAndWait(ref.path()).exists; }));
    // Lets callbacks that are already queued run first; without it, "not confirmed" might only
    // mean "not delivered yet".
    testing_support::drainEvents();
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(all.snapshots.back().metadata().hasPendingWrites);
    EXPECT_EQ(all.snapshots.back().get("timestamp"), nullptr);

    db->setHoldAcknowledgements(false);
    ASSERT_TRUE(waitUntil([&] { return confirmed; }));
    ASSERT_TRUE(waitUntil([&] { return !all.snapshots.back().metadata().hasPendingWrites; }));
    ASSERT_TRUE(all.snapshots.back().get("timestamp"));
    EXPECT_TRUE(all.snapshots.back().get("timestamp")->isTimestamp());
    // The data listener saw the pending state and the server time arriving.
    testing_support::drainEvents();
    // The three are the missing document, the pending write without a timestamp, and the confirmed
    // one. The last counts as a data change because the timestamp field appears, so it reaches
    // this listener although it did not ask for metadata changes.
    ASSERT_EQ(dataOnly.snapshots.size(), 3u);
    EXPECT_TRUE(dataOnly.snapshots.back().get("timestamp"));
    regAll.remove();
    regData.remove();
}

// Counterpart to the test before: here the confirmation brings no new field value, so the listener
// without metadata changes must not hear of it.
TEST_F(ClientTest, MetadataOnlyChangesReachOnlyListenersThatAskedForThem)
{
    auto db = makeClient();
    auto query = db->collection("posts").orderBy("n");
    QueryRecorder all, dataOnly;
    auto r1 = query.addSnapshotListener(MetadataChanges::Include, all.callback());
    auto r2 = query.addSnapshotListener(dataOnly.callback());
    ASSERT_TRUE(waitUntil([&] { return all.snapshots.size() == 1 && dataOnly.snapshots.size() == 1; }));

    ASSERT_FALSE(awaitWrite([&](ErrorCallback cb) { db->document("posts/p1").setData({{"n", 1}}, cb); }));
    testing_support::drainEvents();
    // data: pending; metadata: confirmed
    ASSERT_EQ(dataOnly.snapshots.size(), 2u);
    // Its newest snapshot goes on saying "pending" although the write has been confirmed. A
    // listener that needs to know about the confirmation must ask for metadata changes.
    EXPECT_TRUE(dataOnly.last().metadata().hasPendingWrites);
    ASSERT_TRUE(waitUntil([&] { return !all.last().metadata().hasPendingWrites && all.last().count() == 1; }));
    // The confirmation is reported as a modification of p1 even though its fields are the same;
    // only the pending flag has changed.
    EXPECT_EQ(all.last().documentChanges().size(), 1u);
    EXPECT_EQ(all.last().documentChanges()[0].type, DocumentChange::Type::Modified);

    // Losing the network flips just the from-cache flag. The other listener keeps its two
    // snapshots, the empty listing and the pending p1.
    db->setNetworkEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return all.last().metadata().isFromCache; }));
    EXPECT_EQ(all.last().count(), 1);
    testing_support::drainEvents();
    EXPECT_EQ(dataOnly.snapshots.size(), 2u);
    r1.remove();
    r2.remove();
}

TEST_F(ClientTest, TwoClientsSeeEachOthersWrites)
{
    auto alice = makeClient();
    auto bob = makeClient();
    QueryRecorder seen;
    // Descending order with a limit of two keeps the two newest messages in view, so a third one
    // has to push the oldest out.
    auto reg = alice->collection("groups/g/messages").orderBy("at", true).limit(2).addSnapshotListener(seen.callback());
    ASSERT_TRUE(waitUntil([&] { return seen.snapshots.size() == 1; }));
    EXPECT_TRUE(seen.last().isEmpty());

    // Each write is awaited, so the view grows in a fixed order: [m1], then [m2, m1], then [m3,
    // m2]. The changes checked below are those of the last step.
    for (int i = 1; i <= 3; ++i)
        ASSERT_FALSE(awaitWrite([&](ErrorCallback cb) {
            bob->document(QStringLiteral("groups/g/messages/m%1").arg(i)).setData({{"at", i}}, cb);
        }));
    ASSERT_TRUE(waitUntil([&] { return ids(seen.last()) == QStringList({"m3", "m2"}); }));
    const auto& changes = seen.last().documentChanges();
    ASSERT_EQ(changes.size(), 2u); // m3 added, m1 removed
    // Removals come before additions in the list of changes. A consumer that applies them in order
    // first drops m1 and then inserts m3 at index 0.
    EXPECT_EQ(changes[0].type, DocumentChange::Type::Removed);
    EXPECT_EQ(changes[0].document.id(), "m1");
    EXPECT_EQ(changes[1].type, DocumentChange::Type::Added);
    EXPECT_EQ(changes[1].newIndex, 0);

    // Deleting m3 frees a place in the limited view. The listener has to bring back m1, which had
    // already fallen out, and not merely shrink to one entry.
    ASSERT_FALSE(awaitWrite([&](ErrorCallback cb) { bob->document("groups/g/messages/m3").deleteDocument(cb); }));
    ASSERT_TRUE(waitUntil([&] { return ids(seen.last()) == QStringList({"m2", "m1"}); }));
    reg.remove();
}

TEST_F(ClientTest, QueriesFilterOrderAndPage)
{
    auto db = makeClient();
    auto batch = db->batch();
    // Gives e0 to e5 the days 10 down to 5, so day order is the reverse of id order and a query
    // that ignored its orderBy would be noticed. Odd numbers belong to c1 and even ones to c2; the
    // rooms repeat r0, r1, r2.
    for (int i = 0; i < 6; ++i)
        batch.setData(db->document(QStringLiteral("events/e%1").arg(i)),
                      {{"church", i % 2 ? "c1" : "c2"}, {"day", 10 - i}, {"rooms", Array{QStringLiteral("r%1").arg(i % 3)}}});
    // Shares the collection but has no "church", "day" or "rooms" field, so it must stay out of
    // the filtered and ordered results below.
    batch.setData(db->document("events/_bookingLock_r1"), {{"kind", "bookingLock"}, {"revision", 3}});
    ASSERT_FALSE(awaitWrite([&](ErrorCallback cb) { batch.commit(cb); }));

    auto events = db->collection("events");
    EXPECT_EQ(ids(run(events.whereEqualTo("church", "c1"))), QStringList({"e1", "e3", "e5"}));
    EXPECT_EQ(ids(run(events.whereArrayContains("rooms", "r1"))), QStringList({"e1", "e4"}));
    // Days 8, 9 and 10 belong to e2, e1 and e0. The bound itself is included, which e2 shows.
    EXPECT_EQ(ids(run(events.whereGreaterThanOrEqualTo("day", 8).orderBy("day"))), QStringList({"e2", "e1", "e0"}));
    // Documents without the order-by field (the booking lock) are left out.
    const auto byDay = run(events.orderBy("day").limit(3));
    EXPECT_EQ(ids(byDay), QStringList({"e5", "e4", "e3"}));
    // The cursor is the last document of the previous page, e3 with day 7. The next page starts
    // behind it at day 8, so no entry is repeated or skipped.
    EXPECT_EQ(ids(run(events.orderBy("day").limit(3).startAfter(byDay.documents().back()))),
              QStringList({"e2", "e1", "e0"}));
    // The second key decides only within equal values of the first. Descending church puts c2
    // first, with e4, e2, e0 on days 6, 8, 10; the fourth place goes to the lowest day in c1,
    // which is e5.
    EXPECT_EQ(ids(run(events.orderBy("church", true).orderBy("day").limit(4))),
              QStringList({"e4", "e2", "e0", "e5"}));
    // Without order by: document-id order.
    EXPECT_EQ(run(events).documents().front().id(), "_bookingLock_r1");

    std::optional<Error> error;
    // Range filters on two different fields are refused. The refusal arrives through the error
    // argument, like other failed reads.
    run(events.whereGreaterThan("day", 1).whereLessThan("church", "c"), Source::Default, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, Error::Code::InvalidArgument);
}

TEST_F(ClientTest, OfflineReadsComeFromTheCache)
{
    auto db = makeClient();
    ASSERT_FALSE(awaitWrite([&](ErrorCallback cb) { db->document("churches/c1").setData({{"name", "A"}}, cb); }));
    get(db->document("churches/c1"));
    // Reads the whole collection while c1 is its only document. The client learns nothing of c2,
    // which is committed straight to the engine afterwards with no listener running.
    run(db->collection("churches"));
    engine->applyCommitAndWait({Mutation{Mutation::Kind::Set, "churches/c2", {{"name", "B"}}, {}}});

    db->setNetworkEnabled(false);
    EXPECT_FALSE(db->isNetworkEnabled());
    const auto cached = get(db->document("churches/c1"));
    EXPECT_TRUE(cached.exists());
    EXPECT_TRUE(cached.metadata().isFromCache);
    const auto list = run(db->collection("churches"));
    EXPECT_TRUE(list.metadata().isFromCache);
    // An offline listing can be out of date: c2 exists on the server by now, but the client has
    // never received it. The from-cache flag is the caller's only hint.
    EXPECT_EQ(ids(list), QStringList({"c1"}));

    std::optional<Error> error;
    get(db->document("churches/c1"), Source::Server, &error);
    // Asking for the server source rules out the cache, so the read fails although c1 is cached
    // and the default read above found it.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, Error::Code::Unavailable);
    EXPECT_EQ(error->message, "Keine Verbindung zum Server.");
    run(db->collection("churches"), Source::Server, &error);
    EXPECT_TRUE(error);
    get(db->document("churches/never-seen"), Source::Default, &error);
    EXPECT_TRUE(error);

    // A listener started offline answers from the cache; it catches up on reconnect.
    QueryRecorder seen;
    auto reg = db->collection("churches").addSnapshotListener(MetadataChanges::Include, seen.callback());
    ASSERT_TRUE(waitUntil([&] { return !seen.snapshots.empty(); }));
    EXPECT_TRUE(seen.last().metadata().isFromCache);
    EXPECT_EQ(ids(seen.last()), QStringList({"c1"}));
    db->setNetworkEnabled(true);
    // The first snapshot came from the cache, so the test waits for the flag to drop before it
    // expects c2. The listener itself was never registered again.
    ASSERT_TRUE(waitUntil([&] { return !seen.last().metadata().isFromCache; }));
    EXPECT_EQ(ids(seen.last()), QStringList({"c1", "c2"}));
    EXPECT_TRUE(get(db->document("churches/c1"), Source::Cache).exists());
    reg.remove();
}

// The first snapshot of a listener on a whole collection lists all of it:
// a cached document it leaves out was deleted meanwhile and leaves the cache.
TEST_F(ClientTest, AWholeCollectionListingForgetsCachedDocumentsThatAreGone)
{
    engine->applyCommitAndWait({Mutation{Mutation::Kind::Set, "churches/c1", {{"name", "A"}}, {}},
                                Mutation{Mutation::Kind::Set, "churches/c2", {{"name", "B"}}, {}},
                                Mutation{Mutation::Kind::Set, "churches/c3", {{"name", "C"}}, {}}});
    auto db = makeClient();
    // Listens just until the first snapshot backed by the server and then stops. No listener is
    // running when c2 is deleted, so the client gets no removal event and can learn of it only
    // from what the next listing leaves out.
    auto listenOnce = [&] {
        QueryRecorder seen;
        auto reg = db->collection("churches").addSnapshotListener(seen.callback());
        EXPECT_TRUE(waitUntil([&] { return !seen.snapshots.empty() && !seen.last().metadata().isFromCache; }));
        reg.remove();
        // A failed wait does not end the lambda, so the empty case is caught here before last()
        // would read from an empty vector.
        return seen.snapshots.empty() ? QStringList() : ids(seen.last());
    };
    EXPECT_EQ(listenOnce(), QStringList({"c1", "c2", "c3"}));
    engine->applyCommitAndWait({Mutation{Mutation::Kind::Delete, "churches/c2", {}, {}}});
    EXPECT_EQ(listenOnce(), QStringList({"c1", "c3"}));

    // With the network off, the reads below show what the cache itself holds: c2 must be gone from
    // it, while the documents still listed must not have been dropped along with it.
    db->setNetworkEnabled(false);
    EXPECT_EQ(ids(run(db->collection("churches"))), QStringList({"c1", "c3"}));
    EXPECT_FALSE(get(db->document("churches/c2")).exists());
    EXPECT_TRUE(get(db->document("churches/c3")).exists());
}

// A large listing reaches its listener before the cache file; it is written
// after, or first by whatever reads the cache, or at the end of the client:
// a later client finds it cached, changed documents in their new version and
// the one that is gone missing. A read inside the callback sees it too.
TEST_F(ClientTest, ALargeListingIsCachedEvenWhenTheClientEndsRightAfterIt)
{
    const int count = 300;
    // Writes all messages in one commit. Numbers are padded to three digits, m000 to m299, so id
    // order equals numeric order. A failed ASSERT in here leaves only the lambda, not the test.
    auto fill = [&](const QString& text) {
        std::vector<Mutation> writes;
        for (int i = 0; i < count; ++i)
            writes.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("groups/g/messages/m%1").arg(i, 3, 10, QChar('0')),
                                      {{"text", text}, {"n", i}}, {}});
        ASSERT_FALSE(engine->applyCommitAndWait(std::move(writes)).error);
    };
    auto listenOnce = [&](Database& db) {
        QueryRecorder seen;
        auto reg = db.collection("groups/g/messages").addSnapshotListener(seen.callback());
        EXPECT_TRUE(waitUntil([&] { return !seen.snapshots.empty() && !seen.last().metadata().isFromCache; }));
        reg.remove();
        return seen.snapshots.empty() ? 0 : seen.last().count();
    };
    // Switches the network off and leaves it off, so it comes last in a client's use. The listing
    // is held in a named variable because a temporary inside the range expression could be gone
    // before the first pass of the loop.
    auto offlineTexts = [&](Database& db) {
        db.setNetworkEnabled(false);
        QStringList texts;
        const QuerySnapshot listed = run(db.collection("groups/g/messages"));
        for (const auto& d : listed.documents())
            texts << d.get("text")->toString();
        return texts;
    };
    fill("alt");
    {
        // The inner scope destroys the client directly after its listing, which leaves the
        // client's end as the last chance to write the cache.
        auto db = makeClient("cache.sqlite");
        EXPECT_EQ(listenOnce(*db), count);
    }
    {
        // Opens the same cache file and goes offline before reading, so finding all 300 texts
        // proves that the previous client had stored them.
        auto db = makeClient("cache.sqlite");
        EXPECT_EQ(offlineTexts(*db), QStringList(count, "alt"));
    }
    fill("neu");
    // Done while no client is running. The next client's cache still lists m007, and only the
    // fresh listing can tell it that the message is gone.
    engine->applyCommitAndWait({Mutation{Mutation::Kind::Delete, "groups/g/messages/m007", {}, {}}});
    auto db = makeClient("cache.sqlite");
    // Empty means "no answer yet", which the wait below needs to tell apart from an answer of
    // false.
    std::optional<bool> cachedInCallback;
    auto reg = db->collection("groups/g/messages").addSnapshotListener([&](const QuerySnapshot& s, const std::optional<Error>&) {
        // The cache already holds the old listing, so a snapshot from it may come first. Reading
        // then would find "alt" and prove nothing about the new listing.
        if (s.metadata().isFromCache || cachedInCallback)
            return;
        // This read happens before the deferred cache write has had its turn, so the client must
        // first write the waiting listing. Otherwise it would answer with the old "alt" for m008.
        db->document("groups/g/messages/m008").getDocument(
            [&](const DocumentSnapshot& d, const std::optional<Error>& e) {
                cachedInCallback = !e && d.exists() && d.get("text")->toString() == "neu";
            },
            Source::Cache);
    });
    ASSERT_TRUE(waitUntil([&] { return cachedInCallback.has_value(); }));
    EXPECT_TRUE(*cachedInCallback);
    reg.remove();
    EXPECT_FALSE(get(db->document("groups/g/messages/m007"), Source::Cache).exists());
    EXPECT_EQ(offlineTexts(*db), QStringList(count - 1, "neu"));
}

// What the callback of a large listing queues (the repaint that shows it)
// runs before the listing's cache write begins; the write still ends with
// the whole listing in the file.
TEST_F(ClientTest, WhatALargeListingsCallbackQueuesComesBeforeItsCacheWrite)
{
    const int count = 300;
    std::vector<Mutation> writes;
    for (int i = 0; i < count; ++i)
        writes.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("groups/g/messages/m%1").arg(i, 3, 10, QChar('0')),
                                  {{"n", i}}, {}});
    ASSERT_FALSE(engine->applyCommitAndWait(std::move(writes)).error);
    auto db = makeClient("cache.sqlite");
    // A second connection to the client's cache file. It sees only what the client has committed,
    // so it measures the file and not the client's memory.
    sqlite::Database file;
    ASSERT_TRUE(file.open(dir.filePath("cache.sqlite")));
    // Returns -1 when the query yields no row, so that a failed read cannot pass for the empty
    // table expected at the repaint.
    const auto cachedRows = [&] {
        auto st = file.prepare("SELECT count(*) FROM documents WHERE parent = 'groups/g/messages'");
        return st.step() ? int(st.integer(0)) : -1;
    };
    QObject screen;
    std::optional<int> rowsAtRepaint;
    auto reg = db->collection("groups/g/messages").addSnapshotListener([&](const QuerySnapshot& s, const std::optional<Error>&) {
        if (s.metadata().isFromCache || s.count() != count)
            return;
        // A queued call runs from the event loop after the callback has returned, as a repaint
        // would. It must get its turn before the cache write starts, hence the expected count of 0
        // rows; the full 300 follow later.
        QMetaObject::invokeMethod(&screen, [&] { rowsAtRepaint = cachedRows(); }, Qt::QueuedConnection);
    });
    ASSERT_TRUE(waitUntil([&] { return rowsAtRepaint.has_value(); }));
    EXPECT_EQ(*rowsAtRepaint, 0);
    EXPECT_TRUE(waitUntil([&] { return cachedRows() == count; }));
    reg.remove();
}

TEST_F(ClientTest, PendingWritesSurviveARestartAndCompleteOnReconnect)
{
    {
        auto db = makeClient("cache.sqlite");
        // Going offline before the first write makes sure that neither write reaches the engine in
        // this scope; they can survive only in the cache file.
        db->setNetworkEnabled(false);
        bool completed = false;
        db->document("profiles/u1").setData({{"name", "Anna"}, {"seen", Value::serverTimestamp()}},
                                             [&](const std::optional<Error>&) { completed = true; });
        // Queued after the profile and without a callback. The second half waits for this document
        // and then reads the profile at once, which works because queued writes are sent in the
        // order they were made.
        db->document("groups/g").setData({{"members", Array{"u1"}}});
        testing_support::drainEvents();
        EXPECT_FALSE(completed);
        const auto local = get(db->document("profiles/u1"));
        EXPECT_TRUE(local.metadata().hasPendingWrites);
        EXPECT_EQ(local.get("seen"), nullptr);
    }
    EXPECT_FALSE(engine->readDocumentAndWait("profiles/u1").exists);

    // The new client starts connected and sends the stored writes by itself. The callback given to
    // the first client is not called on for this, so the test watches the engine and the pending
    // flag.
    auto db = makeClient("cache.sqlite");
    ASSERT_TRUE(waitUntil([&] { return engine->readDocumentAndWait("groups/g").exists; }));
    EXPECT_EQ(engine->readDocumentAndWait("profiles/u1").fields.at("name"), Value("Anna"));
    // The engine holding the document does not mean that the client has been told. The pending
    // flag drops only with the acknowledgement, and only then does "seen" have a value.
    ASSERT_TRUE(waitUntil([&] { return !get(db->document("profiles/u1"), Source::Cache).metadata().hasPendingWrites; }));
    EXPECT_TRUE(get(db->document("profiles/u1"), Source::Cache).get("seen")->isTimestamp());

    // Offline write, completion only after reconnecting.
    db->setNetworkEnabled(false);
    bool completed = false;
    db->document("groups/g").updateData({{"name", "Chor"}}, [&](const std::optional<Error>& e) {
        EXPECT_FALSE(e);
        completed = true;
    });
    testing_support::drainEvents();
    EXPECT_FALSE(completed);
    db->setNetworkEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return completed; }));
    EXPECT_EQ(engine->readDocumentAndWait("groups/g").fields.at("name"), Value("Chor"));
}

TEST_F(ClientTest, AcknowledgementLostToADisconnectIsNotAppliedTwice)
{
    auto db = makeClient("cache.sqlite");
    ASSERT_FALSE(awaitWrite([&](ErrorCallback cb) { db->document("c/x").setData({{"n", 1}}, cb); }));
    db->document("c/x").updateData({{"log", Value::arrayUnion({"a"})}, {"n", 2}});
    db->setNetworkEnabled(false); // the commit is on its way; its acknowledgement is dropped
    // Makes sure that the first sending was really stored; otherwise the second would be the only
    // one, and nothing could be applied twice.
    ASSERT_TRUE(waitUntil([&] { return engine->readDocumentAndWait("c/x").fields.count("log") == 1; }));
    // Someone else moves n from 2 to 3 after the lost acknowledgement. Applying the batch again
    // would set it back to 2. The array union could not reveal this, since adding "a" a second
    // time changes nothing.
    engine->applyCommitAndWait({Mutation{Mutation::Kind::Update, "c/x", {{"n", 3}}, {}}});
    EXPECT_TRUE(get(db->document("c/x")).metadata().hasPendingWrites);
    db->setNetworkEnabled(true); // sends the batch again
    ASSERT_TRUE(waitUntil([&] { return !get(db->document("c/x"), Source::Cache).metadata().hasPendingWrites; }));
    EXPECT_EQ(engine->readDocumentAndWait("c/x").fields.at("n"), Value(3));
    // The cache must take over the server's 3 as well, and not keep the 2 from the client's own
    // write once that is confirmed.
    EXPECT_EQ(get(db->document("c/x"), Source::Cache).get("n")->toInteger(), 3);
}

TEST_F(ClientTest, RemovedListenerGetsNothingMoreEvenWhenQueued)
{
    auto db = makeClient();
    DocRecorder seen;
    auto ref = db->document("groups/g");
    auto reg = ref.addSnapshotListener(seen.callback());
    ASSERT_TRUE(waitUntil([&] { return seen.snapshots.size() == 1; }));
    ref.setData({{"a", 1}}); // queues a callback with the pending write
    // Copies of a registration stand for the same listener: removing one makes the other inactive
    // too.
    auto copy = reg;
    copy.remove();
    EXPECT_FALSE(reg.isActive());
    reg.remove(); // idempotent
    // Waits until the write has gone all the way through, so that both the pending and the
    // confirmed state had their chance to be delivered before the count is checked.
    ASSERT_TRUE(waitUntil([&] { return engine->readDocumentAndWait("groups/g").exists; }));
    testing_support::drainEvents();
    EXPECT_EQ(seen.snapshots.size(), 1u);
}

TEST_F(ClientTest, ListenerErrorEndsTheListener)
{
    auto db = makeClient();
    QueryRecorder seen;
    // Range filters on two fields make the query invalid. The listener learns this through its
    // callback, once, and the registration call itself still returns normally.
    auto reg = db->collection("events").whereGreaterThan("a", 1).whereLessThan("b", 2).addSnapshotListener(seen.callback());
    ASSERT_TRUE(waitUntil([&] { return !seen.errors.empty(); }));
    // Matches both filters, as 5 > 1 and 0 < 2, so a listener that was still alive would have
    // something to report.
    db->document("events/e").setData({{"a", 5}, {"b", 0}});
    testing_support::drainEvents();
    EXPECT_EQ(seen.errors.size(), 1u);
    EXPECT_TRUE(seen.snapshots.empty());

    DocRecorder doc;
    auto reg2 = db->document("events/../x").addSnapshotListener(doc.callback());
    ASSERT_TRUE(waitUntil([&] { return !doc.errors.empty(); }));
    EXPECT_EQ(doc.errors.front().code, Error::Code::InvalidArgument);
}

TEST_F(ClientTest, BatchIsAtomic)
{
    auto db = makeClient();
    DocRecorder seen;
    auto reg = db->document("groups/a").addSnapshotListener(seen.callback());
    auto batch = db->batch();
    // The first write is valid on its own; the second fails because its document does not exist.
    // Neither may take effect.
    batch.setData(db->document("groups/a"), {{"x", 1}})
        .updateData(db->document("groups/missing"), {{"x", 1}});
    EXPECT_EQ(batch.size(), 2);
    const auto error = awaitWrite([&](ErrorCallback cb) { batch.commit(cb); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, Error::Code::NotFound);
    EXPECT_FALSE(engine->readDocumentAndWait("groups/a").exists);
    // The local view drops the refused write again.
    ASSERT_TRUE(waitUntil([&] { return !seen.snapshots.empty() && !seen.snapshots.back().exists(); }));
    EXPECT_TRUE(awaitWrite([&](ErrorCallback cb) { batch.commit(cb); })); // only once

    auto big = db->batch();
    // The paths c/0 to c/500 are valid and the maps are empty, so the number of writes is the only
    // thing that can be refused.
    for (int i = 0; i < 501; ++i)
        big.setData(db->document(QStringLiteral("c/%1").arg(i)), {});
    EXPECT_EQ(awaitWrite([&](ErrorCallback cb) { big.commit(cb); })->code, Error::Code::InvalidArgument);
    reg.remove();
}

TEST_F(ClientTest, InvalidPathsAreRefused)
{
    // A document path has an even number of segments and a collection path an odd number. Empty
    // segments, including those made by a leading, trailing or doubled slash, are refused, as are
    // "." and "..".
    const std::vector<std::pair<QString, bool>> documents = {
        {"groups/g", true}, {"groups/g/messages/m", true}, {"groups", false}, {"", false},
        {"groups/", false}, {"/groups/g", false}, {"groups/./x", false}, {"groups/..", false},
        {"groups//messages/m", false}};
    // checkPath returns an error or nothing, so the negation turns "no error" into "valid".
    for (const auto& [path, valid] : documents)
        EXPECT_EQ(!Database::checkPath(path, true), valid) << path.toStdString();
    EXPECT_FALSE(Database::checkPath("groups/g/messages", false));
    EXPECT_TRUE(Database::checkPath("groups/g", false));

    auto db = makeClient();
    const auto error = awaitWrite([&](ErrorCallback cb) { db->collection("groups").document("..").setData({}, cb); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, Error::Code::InvalidArgument);
    std::optional<Error> readError;
    get(db->document("groups"), Source::Default, &readError);
    EXPECT_TRUE(readError);
}

TEST_F(ClientTest, GeneratedIdsAreTwentyAlphanumerics)
{
    auto db = makeClient();
    const QRegularExpression form("^[A-Za-z0-9]{20}$");
    std::set<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const auto ref = db->collection("posts").document();
        EXPECT_TRUE(form.match(ref.id()).hasMatch()) << ref.id().toStdString();
        seen.insert(ref.id());
    }
    // A set drops duplicates, so its size equals the number of rounds only if no id came twice.
    EXPECT_EQ(seen.size(), 200u);
    // The reference comes back at once with its generated id; the caller need not wait for the
    // write to learn the path.
    const auto added = db->collection("posts").addDocument({{"a", 1}});
    EXPECT_EQ(added.path(), "posts/" + added.id());
}

// ---- transactions ----

TEST_F(ClientTest, TransactionRetriesOnConflict)
{
    auto db = makeClient();
    engine->applyCommitAndWait({Mutation{Mutation::Kind::Set, "polls/p", {{"votes", 0}}, {}}});
    // Counts how often the block is run. It is atomic so that the count holds even if the block
    // runs on another thread than the test.
    std::atomic<int> runs = 0;
    auto ref = db->document("polls/p");
    const auto error = transact(*db, [&](Transaction& tx) -> std::optional<Error> {
        std::optional<Error> e;
        const auto snap = tx.getDocument(ref, &e);
        if (e)
            return e;
        const auto missing = tx.getDocument(db->document("polls/new"), &e);
        EXPECT_FALSE(missing.exists());
        // The first run has read 0 votes when the other commit sets 10, so its own write of 1 must
        // be rejected. The second run reads 10 and writes 11. A block can thus run more than once
        // and should have no lasting effects outside the transaction.
        if (++runs == 1) // someone else votes meanwhile
            engine->applyCommitAndWait({Mutation{Mutation::Kind::Update, "polls/p", {{"votes", 10}}, {}}});
        tx.updateData(ref, {{"votes", snap.get("votes")->toInteger() + 1}});
        return std::nullopt;
    });
    EXPECT_FALSE(error);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(engine->readDocumentAndWait("polls/p").fields.at("votes"), Value(11));
}

TEST_F(ClientTest, TransactionConflictOnADocumentThatDidNotExist)
{
    auto db = makeClient();
    std::atomic<int> runs = 0;
    const auto error = transact(*db, [&](Transaction& tx) -> std::optional<Error> {
        // Reading a missing document is remembered too. The first run sees nothing and would write
        // revision 1 over the one just created; because the absence no longer holds, the block
        // runs again, reads 1 and writes 2.
        const auto snap = tx.getDocument(db->document("locks/r1"));
        if (++runs == 1)
            engine->applyCommitAndWait({Mutation{Mutation::Kind::Set, "locks/r1", {{"revision", 1}}, {}}});
        const int64_t revision = snap.exists() ? snap.get("revision")->toInteger() : 0;
        tx.setData(db->document("locks/r1"), {{"revision", revision + 1}});
        return std::nullopt;
    });
    EXPECT_FALSE(error);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(engine->readDocumentAndWait("locks/r1").fields.at("revision"), Value(2));
}

TEST_F(ClientTest, TransactionGivesUpAfterFiveRuns)
{
    auto db = makeClient();
    engine->applyCommitAndWait({Mutation{Mutation::Kind::Set, "polls/p", {{"votes", 0}}, {}}});
    std::atomic<int> runs = 0;
    const auto error = transact(*db, [&](Transaction& tx) -> std::optional<Error> {
        // This document is only read, never written by the transaction, yet a change to it is
        // enough for a conflict.
        tx.getDocument(db->document("polls/p"));
        ++runs;
        // Stores the number of the run, so the document changes after each read and no run can
        // succeed. After the fifth the transaction ends with Aborted, and the write to polls/q is
        // dropped.
        engine->applyCommitAndWait(
            {Mutation{Mutation::Kind::Update, "polls/p", {{"votes", int(runs)}}, {}}});
        tx.setData(db->document("polls/q"), {{"x", 1}});
        return std::nullopt;
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, Error::Code::Aborted);
    EXPECT_EQ(runs, 5);
    EXPECT_FALSE(engine->readDocumentAndWait("polls/q").exists);
}

TEST_F(ClientTest, TransactionBlockErrorReachesTheCompletionUnchanged)
{
    auto db = makeClient();
    // An error made up by the block, with its own text, to show that it reaches the completion as
    // it is. Returning it also discards the write made before it.
    const Error own{Error::Code::FailedPrecondition, "Diese Umfrage ist bereits beendet."};
    const auto error = transact(*db, [&](Transaction& tx) -> std::optional<Error> {
        tx.setData(db->document("polls/p"), {{"x", 1}});
        return own;
    });
    EXPECT_EQ(error, own);
    EXPECT_FALSE(engine->readDocumentAndWait("polls/p").exists);

    // Reads after writes are refused.
    const auto late = transact(*db, [&](Transaction& tx) -> std::optional<Error> {
        tx.setData(db->document("polls/p"), {{"x", 1}});
        std::optional<Error> e;
        tx.getDocument(db->document("polls/p"), &e);
        return e;
    });
    ASSERT_TRUE(late);
    EXPECT_EQ(late->code, Error::Code::InvalidArgument);

    db->setNetworkEnabled(false);
    // Even an empty transaction fails without a connection. Unlike plain writes, which wait in the
    // queue for a reconnect, transactions are not kept for later.
    const auto offline = awaitWrite([&](ErrorCallback cb) {
        db->runTransaction([](Transaction&) -> std::optional<Error> { return std::nullopt; }, cb);
    });
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->code, Error::Code::Unavailable);
}

TEST_F(ClientTest, DefaultInstanceIsTheOneSetUp)
{
    auto db = makeClient();
    Database::setInstance(db.get());
    EXPECT_TRUE(Database::hasInstance());
    EXPECT_EQ(&Database::instance(), db.get());
    // Destroying the client also clears the default instance, so no pointer to a dead object is
    // left behind.
    db.reset();
    EXPECT_FALSE(Database::hasInstance());
}

} // namespace

namespace {

TEST_F(ClientTest, IdsThatAreNotOnePathSegmentAreRefusedByEveryOperation)
{
    struct Case {
        QString id;
        bool valid;
    };
    // Half of a surrogate pair on its own is not valid Unicode text and has no UTF-8 form, so it
    // cannot be part of a stored path.
    const QString lone = QStringLiteral("a") + QChar(0xD800);
    // The length limit counts UTF-8 bytes, not characters. 1500 times "x" is just allowed and 1501
    // is not, while 751 times "ü" is refused because it takes two bytes each, 1502 in all.
    const std::vector<Case> cases{
        {"g1", true}, {"direct_u1_u2", true}, {QStringLiteral("Gemeinde Süd 🎵"), true}, {QString(1500, 'x'), true},
        {"", false}, {".", false}, {"..", false}, {"g1/messages/m1", false}, {"/", false}, {"a/", false},
        {lone, false}, {QString(1501, 'x'), false}, {QString(751, QChar(0x00FC)), false}};
    for (const Case& c : cases)
        EXPECT_EQ(Database::isValidId(c.id), c.valid) << c.id.left(20).toStdString();

    auto db = makeClient();
    EXPECT_FALSE(awaitWrite([&](ErrorCallback cb) { db->document("groups/g1/messages/m1").setData({{"text", "Hallo"}}, cb); }));

    // A group id that would name the message above.
    const auto group = db->collection("groups").document("g1/messages/m1");
    // The message has to name the offending id, so that a caller can find it. The ASSERT returns
    // from the lambda before an empty error is dereferenced, but the test itself goes on.
    const auto expectRefused = [](const std::optional<Error>& e) {
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code, Error::Code::InvalidArgument);
        EXPECT_TRUE(e->message.contains(QStringLiteral("g1/messages/m1"))) << e->message.toStdString();
    };
    expectRefused(awaitWrite([&](ErrorCallback cb) { group.setData({{"text", "überschrieben"}}, cb); }));
    expectRefused(awaitWrite([&](ErrorCallback cb) { group.updateData({{"text", "überschrieben"}}, cb); }));
    expectRefused(awaitWrite([&](ErrorCallback cb) { group.deleteDocument(cb); }));
    std::optional<Error> readError;
    get(group, Source::Default, &readError);
    expectRefused(readError);
    // Cleared before each further read, so that an error left from the previous one cannot satisfy
    // the next check.
    readError.reset();
    run(group.collection("todos"), Source::Default, &readError); // refusal passes to children
    expectRefused(readError);
    readError.reset();
    run(db->collection("groups").document("g1").collection(".."), Source::Default, &readError);
    ASSERT_TRUE(readError);
    EXPECT_EQ(readError->code, Error::Code::InvalidArgument);

    DocRecorder docs;
    auto registration = group.addSnapshotListener(docs.callback());
    ASSERT_TRUE(waitUntil([&] { return !docs.errors.empty(); }));
    EXPECT_EQ(docs.errors.front().code, Error::Code::InvalidArgument);
    EXPECT_TRUE(docs.snapshots.empty());
    registration.remove();

    // A batch or transaction naming one refused reference writes nothing.
    auto batch = db->batch();
    // A valid write placed before the refused one, to show that it is not carried out either.
    batch.setData(db->document("groups/g2"), {{"name", "Neu"}});
    batch.deleteDocument(group);
    expectRefused(awaitWrite([&](ErrorCallback cb) { batch.commit(cb); }));
    // The block itself reports success. The refused reference alone must make the transaction fail
    // and keep groups/g3 from being written.
    expectRefused(transact(*db, [&](Transaction& tx) -> std::optional<Error> {
        tx.setData(db->document("groups/g3"), {{"name", "Neu"}});
        tx.deleteDocument(group);
        return std::nullopt;
    }));
    expectRefused(transact(*db, [&](Transaction& tx) -> std::optional<Error> {
        std::optional<Error> error;
        tx.getDocument(group, &error);
        return error;
    }));
    EXPECT_FALSE(get(db->document("groups/g2")).exists());
    EXPECT_FALSE(get(db->document("groups/g3")).exists());
    // Appended unchecked to "groups", the id would have formed exactly this path. The original
    // text shows that neither the writes nor the delete got through.
    const auto message = get(db->document("groups/g1/messages/m1"));
    ASSERT_TRUE(message.exists());
    EXPECT_EQ(*message.get("text"), Value("Hallo"));
}

} // namespace

// Pending writes keep the account they were made under: after a restart and
// a sign-in as someone else they stay unsent, and go out (as their author)
// when the author signs in again.
TEST_F(ClientTest, PendingWritesAreSentOnlyUnderTheirAccount)
{
    // Allows all reads and writes and notes under which account each write arrived at the engine.
    class Writers : public Rules {
    public:
        std::optional<Error> checkRead(const QString&, const QString&, const QuerySpec*) override { return std::nullopt; }
        std::optional<Error> checkWrite(const QString& uid, const QString& path, const std::optional<Map>&,
                                        const std::optional<Map>&) override
        {
            // The rules may be consulted on a different thread from the one on which the test
            // reads the list, so both sides take the lock.
            std::lock_guard lock(mutex);
            seen << uid + ":" + path;
            return std::nullopt;
        }
        QStringList writers()
        {
            std::lock_guard lock(mutex);
            return seen;
        }
        std::mutex mutex;
        QStringList seen;
    };
    auto rules = std::make_shared<Writers>();
    engine->setRules(rules);
    {
        auto db = makeClient("cache.sqlite");
        // Set before the write, because a write belongs to the account that is signed in when it
        // is made.
        db->setAuthUid("anna");
        db->setNetworkEnabled(false);
        db->document("notes/anna").setData({{"text", "von Anna"}});
        testing_support::drainEvents();
    }
    auto db = makeClient("cache.sqlite");
    db->setAuthUid("ben");
    // Anna's older write is still in the queue of the same cache file. It must neither be sent
    // under Ben's account nor hold up his write.
    db->document("notes/ben").setData({{"text", "von Ben"}});
    // Waiting for Ben's write shows that sending works at all; without this, the missing note from
    // Anna would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return engine->readDocumentAndWait("notes/ben").exists; }));
    testing_support::drainEvents();
    EXPECT_FALSE(engine->readDocumentAndWait("notes/anna").exists);

    db->setAuthUid("anna");
    ASSERT_TRUE(waitUntil([&] { return engine->readDocumentAndWait("notes/anna").exists; }));
    // Checks the sender, the order and the number together: each write was sent once, and Anna's
    // went out under her own name although Ben had used the client in between.
    EXPECT_EQ(rules->writers(), QStringList({"ben:notes/ben", "anna:notes/anna"}));
}

namespace {

// Applies a snapshot's changes to the ids shown before it.
QStringList applyChanges(QStringList shown, const QuerySnapshot& s)
{
    // Removals go first, each index applied to the list as the earlier removals left it. The
    // comparison reports a wrong index; value() gives an empty string when the index is out of
    // range.
    for (const DocumentChange& c : s.documentChanges()) {
        if (c.type == DocumentChange::Type::Removed) {
            EXPECT_EQ(shown.value(c.oldIndex), c.document.id());
            shown.removeAt(c.oldIndex);
        }
    }
    // Additions and moves follow in the order given, since each newIndex counts on those before
    // it.
    for (const DocumentChange& c : s.documentChanges()) {
        if (c.type == DocumentChange::Type::Added)
            shown.insert(c.newIndex, c.document.id());
        if (c.type == DocumentChange::Type::Modified) {
            // Taken out before it is put back, so newIndex refers to the list without it. If i3
            // moves to index 2 in [a, i1, i2, i3, i4], the list first becomes [a, i1, i2, i4] and
            // then [a, i1, i3, i2, i4].
            shown.removeAll(c.document.id());
            shown.insert(c.newIndex, c.document.id());
        }
    }
    return shown;
}

} // namespace

// Pending writes enter, move in, move out of and leave a limited view; after
// each, the listener shows what a fresh read of the same query shows, and its
// changes turn the previous list into the new one.
TEST_F(ClientTest, LimitedViewFollowsEachPendingWrite)
{
    std::vector<Mutation> seed;
    // Ranks 10 to 80 leave gaps, so later steps can place a document between two others. With a
    // limit of five, i1 to i5 are in view and the rest lie outside.
    for (int i = 1; i <= 8; ++i)
        seed.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("rooms/r/items/i%1").arg(i),
                                {{"rank", i * 10}, {"label", "x"}}, {}});
    ASSERT_FALSE(engine->applyCommitAndWait(seed).error);

    auto db = makeClient();
    const Query query = db->collection("rooms/r/items").orderBy("rank").limit(5);
    QueryRecorder seen;
    auto registration = query.addSnapshotListener(MetadataChanges::Include, seen.callback());
    ASSERT_TRUE(waitUntil([&] { return !seen.snapshots.empty() && !seen.last().metadata().isFromCache; }));
    EXPECT_EQ(ids(seen.last()), (QStringList{"i1", "i2", "i3", "i4", "i5"}));
    // Offline, nothing but the writes below changes what the listener shows.
    db->setNetworkEnabled(false);
    testing_support::drainEvents();

    // A write together with the label that a failure message shows for it.
    struct Step {
        const char* what;
        std::function<void(Database&)> write;
    };
    // Each step builds on the ones before. Rank 5 puts "a" first and pushes i5 out; i3 with rank
    // 15 slips in front of i2 with 20; "a" with rank 99 falls behind, and i5 returns. Without a
    // rank, i1 no longer belongs to the ordered query at all. The batch brings two documents in at
    // once, so more than one change has to be applied together.
    const std::vector<Step> steps = {
        {"new first", [](Database& d) { d.document("rooms/r/items/a").setData({{"rank", 5}}); }},
        {"moves inside", [](Database& d) { d.document("rooms/r/items/i3").updateData({{"rank", 15}}); }},
        {"data only", [](Database& d) { d.document("rooms/r/items/i2").updateData({{"label", "y"}}); }},
        {"moves behind the last", [](Database& d) { d.document("rooms/r/items/a").updateData({{"rank", 99}}); }},
        {"leaves the filter", [](Database& d) { d.document("rooms/r/items/i1").updateData({{"rank", Value::deleteField()}}); }},
        {"deleted", [](Database& d) { d.document("rooms/r/items/i2").deleteDocument(); }},
        {"two in one batch", [](Database& d) {
             d.batch()
                 .setData(d.document("rooms/r/items/b"), {{"rank", 1}})
                 .setData(d.document("rooms/r/items/c"), {{"rank", 2}})
                 .commit();
         }},
        {"outside the view", [](Database& d) { d.document("rooms/r/items/z").setData({{"rank", 1000}}); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Both are taken before the write, as the starting list for the changes and to tell
        // whether the listener was called at all.
        const QStringList before = ids(seen.last());
        const size_t count = seen.snapshots.size();
        step.write(*db);
        testing_support::drainEvents();
        // A fresh read of the cache works out the result anew and serves as the yardstick for the
        // view that the listener updates step by step.
        const QStringList expected = ids(run(query, Source::Cache));
        // The listener may stay silent only if the list is the same as before, as with the
        // document of rank 1000 behind the fifth place.
        if (seen.snapshots.size() == count) {
            EXPECT_EQ(before, expected);
            continue;
        }
        EXPECT_EQ(ids(seen.last()), expected);
        // Applies the changes of the newest snapshot alone, so a step must deliver its result in
        // one snapshot; split over two, the old list would not turn into the new one.
        EXPECT_EQ(applyChanges(before, seen.last()), expected);
        EXPECT_TRUE(seen.last().metadata().hasPendingWrites);
    }

    db->setNetworkEnabled(true);
    // Asks the engine directly with the same query and keeps the last path segment of each result,
    // which is the document id.
    const auto onServer = [&] {
        QStringList out;
        for (const StoredDocument& d : engine->runQueryAndWait(query.querySpec()))
            out << d.path.section('/', -1);
        return out;
    };
    // Compares inside the wait because snapshots can arrive while the queued writes are still
    // being confirmed; only the settled state has to match the server.
    ASSERT_TRUE(waitUntil([&] {
        return !seen.last().metadata().hasPendingWrites && !seen.last().metadata().isFromCache
            && ids(seen.last()) == onServer();
    }));
    registration.remove();
}
