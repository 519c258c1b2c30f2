/*
 * Exercises a document engine through three doors: blocking host calls, raw messages on an open
 * connection, and full clients. A typical test seeds documents with applyCommitAndWait, acts, and
 * reads back with readDocumentAndWait. That read is also the barrier the message tests rely on: it
 * comes after what was queued before it, so replies gathered by a connection's callback can be
 * inspected once it returns. Tests of persistence reset the engine pointer before building another
 * engine on the same directory, sometimes altering the SQLite file in between. The last test
 * compares indexed queries with an in-memory evaluation of the same data.
 */
#include "platform/docdb/EngineStore.h"
#include "platform/docdb/QueryMatcher.h"

#include "DocdbTestSupport.h"

#include <QRandomGenerator>

#include <future>
#include <mutex>

#include <sqlite3.h>

using namespace docdb_test;
using testing_support::waitUntil;

namespace {

// The last member, the precondition, is left default-constructed, so a test that needs a condition
// spells out its Mutation instead of using this helper.
Mutation set(const QString& path, Map fields)
{
    return Mutation{Mutation::Kind::Set, path, std::move(fields), {}};
}

// Adds nothing to the fixture; it only gives these tests their suite name. The engine pointer and
// the directory come from DocdbFixture, and tests may replace the engine.
class EngineTest : public DocdbFixture { };

TEST_F(EngineTest, PreconditionsDecideTheWholeCommit)
{
    // The updateTime returned for this write serves as the document's version: the table below
    // uses it as the one value that an UpdateTime precondition has to match.
    const auto created = engine->applyCommitAndWait({set("rooms/a", {{"n", 1}})});
    ASSERT_FALSE(created.error);
    const Timestamp version = created.documents.front().updateTime;

    struct Case {
        const char* name;
        Precondition precondition;
        bool ok;
    };
    // Of the four conditions on rooms/a two hold and two fail. The precondition's time matters
    // only for the UpdateTime kind, so the others leave it empty.
    const Case cases[] = {
        {"exists", {Precondition::Kind::Exists, {}}, true},
        {"missing on existing", {Precondition::Kind::Missing, {}}, false},
        {"same version", {Precondition::Kind::UpdateTime, version}, true},
        {"other version", {Precondition::Kind::UpdateTime, Timestamp{1, 0}}, false},
    };
    for (const Case& c : cases) {
        // A write to another document in the same commit lands only when the check holds.
        const QString other = QStringLiteral("rooms/other-%1").arg(int(&c - cases));
        // The write comes first in the list and the check second, so a failing check must also
        // stop a write that precedes it. Each case uses a document of its own, since one left by
        // an earlier case would make the existence test below meaningless.
        const auto r = engine->applyCommitAndWait(
            {set(other, {}), Mutation{Mutation::Kind::Verify, "rooms/a", {}, c.precondition}});
        EXPECT_EQ(!r.error, c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(r.error->code, Error::Code::FailedPrecondition) << c.name;
        }
        EXPECT_EQ(engine->readDocumentAndWait(other).exists, c.ok) << c.name;
    }
    // Completes the table with a condition on a path that was never written: Missing holds there,
    // and a commit made of nothing but a check succeeds.
    const auto missing = engine->applyCommitAndWait(
        {Mutation{Mutation::Kind::Verify, "rooms/none", {}, {Precondition::Kind::Missing, {}}}});
    EXPECT_FALSE(missing.error);
}

TEST_F(EngineTest, UpdateOfMissingDocumentFailsEveryWrite)
{
    // The valid write is listed before the failing update, so the absence of groups/g afterwards
    // shows that the commit is not applied up to the point of failure.
    const auto r = engine->applyCommitAndWait(
        {set("groups/g", {{"a", 1}}), Mutation{Mutation::Kind::Update, "groups/missing", {{"a", 2}}, {}}});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, Error::Code::NotFound);
    EXPECT_FALSE(engine->readDocumentAndWait("groups/g").exists);
}

TEST_F(EngineTest, SentinelsAndCommitTime)
{
    // The clock lambda reads this variable by reference and nothing changes it, so both commits
    // below are made at the same reading of {1000, 0}.
    Timestamp now{1000, 0};
    engine.reset();
    engine = std::make_shared<Engine>(Engine::Options{{}, [&] { return now; }});
    ASSERT_FALSE(engine->applyCommitAndWait({set("m/1", {{"list", Array{"a", "b", "a"}},
                                                         {"poll", Map{{"title", "T"}, {"open", true}}},
                                                         {"n", 5}}),
                                             set("m/2", {{"x", 1}})})
                     .error);
    // Later writes of a commit build on earlier ones. The first update makes tags from nothing as
    // x, y; the second unites it with y, z, x and adds only z, giving x, y, z. In list, removing
    // "a" takes out both occurrences of it and leaves b. The dotted names touch single entries of
    // poll, so open survives while title goes and at arrives.
    const auto r = engine->applyCommitAndWait(
        {Mutation{Mutation::Kind::Update,
                  "m/1",
                  {{"list", Value::arrayRemove({"a"})},
                   {"poll.title", Value::deleteField()},
                   {"poll.at", Value::serverTimestamp()},
                   {"n", Value::deleteField()},
                   {"tags", Value::arrayUnion({"x", "y"})}},
                  {}},
         Mutation{Mutation::Kind::Update, "m/1", {{"tags", Value::arrayUnion({"y", "z", "x"})}}, {}},
         Mutation{Mutation::Kind::Merge, "m/2", {{"t", Value::serverTimestamp()}}, {}},
         // Nested maps: plain ones beside one holding a sentinel further down,
         // and a plain one merged into a map already there.
         set("m/3", {{"meta", Map{{"plain", Map{{"a", 1}}}, {"deep", Map{{"at", Value::serverTimestamp()}}}}}}),
         Mutation{Mutation::Kind::Merge, "m/2", {{"votes", Map{{"u1", Map{{"yes", true}}}}}}, {}},
         Mutation{Mutation::Kind::Merge, "m/2", {{"votes", Map{{"u2", Map{{"yes", false}}}}}}, {}}});
    ASSERT_FALSE(r.error);
    // The clock stood still: the commit time still increases.
    EXPECT_EQ(r.commitTime, (Timestamp{1000, 1}));
    const auto m1 = engine->readDocumentAndWait("m/1");
    EXPECT_EQ(m1.fields.at("list"), Value(Array{"b"}));
    EXPECT_EQ(m1.fields.at("tags"), Value(Array{"x", "y", "z"}));
    // The server time inside a nested map resolves to the commit time of the whole commit, the
    // same value the top-level sentinel in m/2 gets.
    EXPECT_EQ(m1.fields.at("poll"), Value(Map{{"open", true}, {"at", r.commitTime}}));
    EXPECT_FALSE(m1.fields.count("n"));
    // The first commit took the clock's {1000, 0} as it was, the second got one nanosecond more.
    // An update therefore moves updateTime and leaves createTime alone.
    EXPECT_EQ(m1.createTime, (Timestamp{1000, 0}));
    EXPECT_EQ(m1.updateTime, r.commitTime);
    const auto m2 = engine->readDocumentAndWait("m/2");
    EXPECT_EQ(m2.fields.at("t"), Value(r.commitTime));
    // x was written by the first commit and is not named by the merges, which must keep it.
    EXPECT_EQ(m2.fields.at("x"), Value(1));
    // Merging goes down into maps: the second votes merge adds u2 beside u1 instead of replacing
    // the whole votes map.
    EXPECT_EQ(m2.fields.at("votes"), Value(Map{{"u1", Map{{"yes", true}}}, {"u2", Map{{"yes", false}}}}));
    EXPECT_EQ(engine->readDocumentAndWait("m/3").fields.at("meta"),
              Value(Map{{"plain", Map{{"a", 1}}}, {"deep", Map{{"at", r.commitTime}}}}));
}

TEST_F(EngineTest, RefusesInvalidWrites)
{
    // The first four are refused for their path: a single segment, which names no document, then
    // "..", an empty segment and ".". The other four are refused for their fields: a server time
    // inside an array, a delete sentinel in a Set, an empty field name, and a dotted name with an
    // empty part.
    const std::vector<Mutation> invalid = {
        set("groups", {{"a", 1}}),
        set("groups/../x", {{"a", 1}}),
        set("groups//x", {{"a", 1}}),
        set("groups/./x", {{"a", 1}}),
        set("groups/g", {{"a", Array{Value::serverTimestamp()}}}),
        set("groups/g", {{"a", Value::deleteField()}}),
        set("groups/g", {{"", 1}}),
        Mutation{Mutation::Kind::Update, "groups/g", {{"a..b", 1}}, {}},
    };
    for (const Mutation& m : invalid) {
        // Each mutation is committed alone, so that one refusal cannot hide behind another.
        const auto r = engine->applyCommitAndWait({m});
        ASSERT_TRUE(r.error) << m.path.toStdString();
        EXPECT_EQ(r.error->code, Error::Code::InvalidArgument);
        EXPECT_FALSE(r.error->message.isEmpty());
    }
    // The accepted domain: nesting, timestamps and Unicode. What lies
    // beyond is refused, never stored and read back empty.
    Value nested(int64_t(1));
    // Wraps the number 1 twenty times, a map at even depths and an array at odd ones. As a field's
    // value that is the deepest nesting accepted; tooDeep puts one more map around it, making 21.
    for (int depth = 0; depth < 20; ++depth)
        nested = depth % 2 ? Value(Array{nested}) : Value(Map{{"m", nested}});
    const Value tooDeep(Map{{"m", nested}});
    // A high surrogate must be followed by a low one in UTF-16. Here a plain "x" follows, so the
    // string has no valid UTF-8 form. The "c/pair" row below holds a proper pair and is accepted.
    const QString loneSurrogate = QString(QChar(0xD800)) + QStringLiteral("x");
    // Most rows come in pairs around a limit. The update of a.b puts twenty levels under a dotted
    // name, which counts as one more level, so it fails like nested21. Read as Unix seconds, the
    // accepted times run from the first second of year 1 to the last of year 9999, with
    // nanoseconds from 0 to 999,999,999. In the last row each long id has 1000 characters, well
    // within the 1500 allowed, so it is the whole path of 8 * 1003 - 1 = 8023 characters that is
    // refused.
    const std::vector<std::pair<Mutation, bool>> domain = {
        {set("c/nested20", {{"a", nested}}), true},
        {set("c/nested21", {{"a", tooDeep}}), false},
        {Mutation{Mutation::Kind::Update, "c/nested20", {{"a.b", nested}}, {}}, false},
        {set("c/ts-max", {{"t", Timestamp{253402300799, 999'999'999}}}), true},
        {set("c/ts-min", {{"t", Timestamp{-62135596800, 0}}}), true},
        {set("c/ts-late", {{"t", Timestamp{253402300800, 0}}}), false},
        {set("c/ts-early", {{"t", Timestamp{-62135596801, 0}}}), false},
        {set("c/ts-nanos", {{"t", Timestamp{0, 1'000'000'000}}}), false},
        {set("c/ts-negative-nanos", {{"t", Timestamp{0, -1}}}), false},
        {set("c/far", {{"t", Timestamp{std::numeric_limits<int64_t>::max(), 0}}}), false},
        {set("c/surrogate", {{"s", loneSurrogate}}), false},
        {set("c/surrogate-key", {{loneSurrogate, 1}}), false},
        {set("c/surrogate-in-union", {{"a", Value::arrayUnion({loneSurrogate})}}), false},
        {set("c/pair", {{"s", QStringLiteral("\U0001F600")}}), true},
        // Ids and paths have a length bound (a path is stored, indexed and
        // sent with every change).
        {set("c/" + QString(1500, 'i'), {{"a", 1}}), true},
        {set("c/" + QString(1501, 'i'), {{"a", 1}}), false},
        {set(QString("c/" + QString(1000, 'p') + "/").repeated(8).chopped(1), {{"a", 1}}), false},
    };
    // The order of the rows matters: the update needs c/nested20, which the first row stores, or
    // it would fail for a missing document instead of for its depth.
    for (const auto& [m, accepted] : domain) {
        const auto r = engine->applyCommitAndWait({m});
        EXPECT_EQ(!r.error, accepted) << m.path.toStdString();
        if (r.error) {
            EXPECT_EQ(r.error->code, Error::Code::InvalidArgument) << m.path.toStdString();
        }
        const auto stored = engine->readDocumentAndWait(m.path);
        // The refused update is left out here because its document exists from the first row,
        // whatever becomes of the update.
        if (m.kind == Mutation::Kind::Set) {
            EXPECT_EQ(stored.exists, accepted) << m.path.toStdString();
        }
        // Guards against a value that is accepted on writing but cannot be decoded on reading,
        // which would show up as a document without fields.
        if (stored.exists) {
            EXPECT_FALSE(stored.fields.empty()) << m.path.toStdString();
        }
    }

    // The documents are distinct and have valid paths and empty fields, so the number of writes is
    // the only ground for refusing the 501.
    std::vector<Mutation> tooMany;
    for (int i = 0; i < 501; ++i)
        tooMany.push_back(set(QStringLiteral("c/%1").arg(i), {}));
    EXPECT_EQ(engine->applyCommitAndWait(tooMany).error->code, Error::Code::InvalidArgument);
}

TEST_F(EngineTest, CommitFeedReportsBeforeAndAfterInOrder)
{
    std::vector<CommitEvent> events;
    QObject context;
    // Events reach the callback separately from the return of the commits, so the test waits for
    // two of them before it looks at the vector.
    const int sub = engine->subscribeCommits(&context, [&](const CommitEvent& e) { events.push_back(e); });
    engine->applyCommitAndWait({set("groups/g/messages/m1", {{"text", "Hallo"}})}, "alice");
    engine->applyCommitAndWait({Mutation{Mutation::Kind::Delete, "groups/g/messages/m1", {}, {}}}, "bob");
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[0].uid, "alice");
    ASSERT_EQ(events[0].changes.size(), 1u);
    EXPECT_EQ(events[0].changes[0].path, "groups/g/messages/m1");
    // A side that is missing means that the document did not exist then: creation has no before,
    // and the deletion below has no after.
    EXPECT_FALSE(events[0].changes[0].before);
    EXPECT_EQ(events[0].changes[0].after->at("text"), Value("Hallo"));
    EXPECT_EQ(events[1].uid, "bob");
    EXPECT_TRUE(events[1].changes[0].before);
    EXPECT_FALSE(events[1].changes[0].after);
    EXPECT_LT(events[0].commitTime, events[1].commitTime);

    // The commit after this must not be reported. Draining pending events first gives a wrongly
    // delivered third one the chance to arrive; without that the count could still be 2 simply
    // because it was checked too early.
    engine->unsubscribeCommits(sub);
    engine->applyCommitAndWait({set("groups/g/messages/m2", {})});
    testing_support::drainEvents();
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(EngineTest, RulesSeeTheUidAndRefuseBeforeAnythingIsApplied)
{
    // Lets reads pass but notes who asked, and lets only alice write. The test can thus tell for
    // both directions that the uid set on a client reaches the rules.
    class OnlyAlice : public Rules {
    public:
        std::optional<Error> checkRead(const QString& uid, const QString&, const QuerySpec*) override
        {
            reads << uid;
            return std::nullopt;
        }
        std::optional<Error> checkWrite(const QString& uid, const QString&, const std::optional<Map>&,
                                        const std::optional<Map>&) override
        {
            if (uid == "alice")
                return std::nullopt;
            // Only a code is given here, no text. The wording expected at the end of the test
            // therefore belongs to the code and not to this rule.
            return Error::of(Error::Code::PermissionDenied);
        }
        QStringList reads;
    };
    auto rules = std::make_shared<OnlyAlice>();
    engine->setRules(rules);
    // Commits of the host itself are not asked.
    EXPECT_FALSE(engine->applyCommitAndWait({set("a/1", {})}, "mallory").error);

    auto alice = makeClient();
    alice->setAuthUid("alice");
    // The success of alice's write is the control: it shows that the refusals below depend on the
    // uid and not on client writes as such.
    EXPECT_FALSE(awaitWrite([&](ErrorCallback cb) { alice->document("a/5").setData({{"x", 1}}, cb); }));
    auto mallory = makeClient();
    mallory->setAuthUid("mallory");
    // Two documents in one batch, so that the checks below can show that neither of them was
    // written.
    auto batch = mallory->batch();
    batch.setData(mallory->document("a/2"), {{"x", 1}}).setData(mallory->document("a/3"), {{"x", 1}});
    const auto denied = awaitWrite([&](ErrorCallback cb) { batch.commit(cb); });
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->code, Error::Code::PermissionDenied);
    EXPECT_FALSE(engine->readDocumentAndWait("a/2").exists);
    EXPECT_FALSE(engine->readDocumentAndWait("a/3").exists);

    auto db = makeClient();
    db->setAuthUid("bob");
    get(db->document("a/1"));
    // The rules record reads while the engine serves them, so the list is inspected only after the
    // get above has returned.
    EXPECT_TRUE(rules->reads.contains("bob"));
    auto err = awaitWrite([&](ErrorCallback cb) { db->document("a/4").setData({{"x", 1}}, cb); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "Dafür fehlt dir die Berechtigung.");
}

TEST_F(EngineTest, DataSurvivesARestart)
{
    const auto first = engine->applyCommitAndWait({set("churches/c", {{"name", "St. Marien"}})});
    // The first engine has to be gone before another opens the same directory. The new one gets a
    // clock fixed at {1, 0}, so it can only stay ahead of the earlier commit time by picking that
    // up from what was stored.
    engine.reset();
    engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), [] { return Timestamp{1, 0}; }});
    const auto doc = engine->readDocumentAndWait("churches/c");
    ASSERT_TRUE(doc.exists);
    EXPECT_EQ(doc.fields.at("name"), Value("St. Marien"));
    // Commit times keep increasing even with a clock that went back.
    EXPECT_GT(engine->applyCommitAndWait({set("churches/d", {})}).commitTime, first.commitTime);
}

TEST_F(EngineTest, BatchSentAgainIsAppliedOnce)
{
    std::vector<ServerMessage> replies;
    const uint64_t conn = engine->openConnection([&](const ServerMessage& m) { replies.push_back(m); });
    // The client id and batch id together identify the batch. The same message object is sent
    // twice below, so both sendings agree in their ids and their writes.
    ClientMessage commit;
    commit.type = ClientMessage::Type::Commit;
    commit.clientId = "client-1";
    commit.batchId = 1;
    commit.writes = {set("c/x", {{"n", 1}})};
    engine->receive(conn, commit);
    // This write falls between the two sendings on purpose. Had the repeat been applied, n would
    // be back at 1; a final 2 shows that it was only answered.
    engine->applyCommitAndWait({set("c/x", {{"n", 2}})});
    engine->receive(conn, commit);
    engine->readDocumentAndWait("c/x"); // the engine handled both messages
    engine->closeConnection(conn);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_FALSE(replies[1].error);
    EXPECT_EQ(engine->readDocumentAndWait("c/x").fields.at("n"), Value(2));
}

// A connection opened while the engine is busy, whose first messages are
// served by a round queued before it opened: they are answered all the same.
TEST_F(EngineTest, AConnectionOpenedWhileTheEngineIsBusyIsAnswered)
{
    ASSERT_FALSE(engine->applyCommitAndWait({set("rooms/a", {{"n", 1}})}).error);
    // The first connection holds the engine in its first answer until released.
    std::promise<void> entered, release;
    // A shared future, since the callback below keeps its own copy of it next to references to the
    // test's locals.
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    const uint64_t busy = engine->openConnection([&, released](const ServerMessage&) {
        // Only the first answer may block and signal. Setting the promise a second time would
        // throw, and the second request on this connection produces another answer.
        if (!std::exchange(first, false))
            return;
        entered.set_value();
        // The wait is bounded, so a test that goes wrong holds the engine for ten seconds at most
        // instead of for good.
        released.wait_for(std::chrono::seconds(10));
    });
    // Both the failure path and the normal one call this. A promise can be set only once, so the
    // flag turns a further call into a no-op.
    auto releaseOnce = [&, done = false]() mutable {
        if (!std::exchange(done, true))
            release.set_value();
    };
    ClientMessage get;
    get.type = ClientMessage::Type::Get;
    get.path = "rooms/a";
    get.requestId = 1;
    engine->receive(busy, get);
    // Nothing below makes sense until the engine really sits inside the callback. If it does not
    // get there in time, it is released before the test gives up.
    if (entered.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        releaseOnce();
        FAIL() << "the engine never answered the first message";
    }
    // Queues the next round while the engine is held; the new connection
    // opens after it, and its messages join that round.
    get.requestId = 2;
    engine->receive(busy, get);
    // Answers are added from the engine's side while the test's own thread goes on, so access to
    // the vector goes through this mutex.
    std::mutex mutex;
    std::vector<ServerMessage> answers;
    const uint64_t late = engine->openConnection([&](const ServerMessage& m) {
        std::lock_guard lock(mutex);
        answers.push_back(m);
    });
    ClientMessage listen;
    listen.type = ClientMessage::Type::Listen;
    listen.requestId = 7;
    listen.path = "rooms/a";
    // The listen and the get use request ids 7 and 8, distinct from 1 and 2 on the busy
    // connection, so the checks can tell which request each answer belongs to and that they come
    // in the order sent.
    engine->receive(late, listen);
    get.requestId = 8;
    engine->receive(late, get);
    releaseOnce();
    // This must follow the release: the call waits for the engine, which is still held in the
    // callback until then.
    engine->readDocumentAndWait("rooms/a"); // after every message above
    std::lock_guard lock(mutex);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].type, ServerMessage::Type::Snapshot);
    EXPECT_EQ(answers[0].requestId, 7u);
    EXPECT_EQ(answers[1].type, ServerMessage::Type::GetResult);
    EXPECT_EQ(answers[1].requestId, 8u);
    engine->closeConnection(busy);
    engine->closeConnection(late);
}

// A read (or a commit waited for) comes after every commit queued before
// it: a host's commit still waiting for the engine, and a client's commit
// held in an open group.
TEST_F(EngineTest, AReadSeesEveryCommitQueuedBeforeIt)
{
    std::vector<ServerMessage> replies;
    const uint64_t conn = engine->openConnection([&](const ServerMessage& m) { replies.push_back(m); });
    // Orders by i descending with a limit of one. As i grows by one each round, the document just
    // queued is the single correct result, and a read that overtook its commit would return the
    // previous one or nothing.
    const QuerySpec newest{"rooms/r/notes", false, {}, {{"i", true}}, 1, {}, {}};
    for (int i = 0; i < 40; ++i) {
        const QString path = QStringLiteral("rooms/r/notes/n%1").arg(i);
        // Odd rounds send the commit as a client would, even ones queue it as the host without
        // waiting. Neither branch waits for the result, so the query right after it depends
        // entirely on the order the engine keeps.
        if (i % 2) {
            ClientMessage commit;
            commit.type = ClientMessage::Type::Commit;
            commit.writes = {set(path, {{"i", i}})};
            engine->receive(conn, std::move(commit));
        } else {
            engine->applyCommit({set(path, {{"i", i}})}, {}, nullptr, {});
        }
        const auto found = engine->runQueryAndWait(newest);
        ASSERT_EQ(found.size(), 1u) << i;
        EXPECT_EQ(found.front().path, path);
        EXPECT_TRUE(engine->readDocumentAndWait(path).exists) << i;
        // A commit waited for lands after one queued before it.
        engine->applyCommit({set("rooms/r", {{"last", -1}})}, {}, nullptr, {});
        // The commit queued just before wrote -1 to the same field. If this one overtook it, the
        // read below would find -1 instead of i.
        ASSERT_FALSE(engine->applyCommitAndWait({set("rooms/r", {{"last", i}})}).error);
        EXPECT_EQ(engine->readDocumentAndWait("rooms/r").fields.at("last"), Value(i)) << i;
    }
    engine->closeConnection(conn);
    // Half of the 40 rounds went through the connection, and each of those commits gets one
    // answer.
    ASSERT_EQ(replies.size(), 20u);
    for (const ServerMessage& reply : replies)
        EXPECT_FALSE(reply.error);
}

// The outcome of a batch is kept for the account that sent it, never its
// documents: another account's batch under the same client and batch id is
// a new batch, decided by the rules like any other. A batch sent again is
// answered with the documents it names as they are now, as far as its
// account may read them.
TEST_F(EngineTest, ABatchSentAgainGetsItsOutcomeAndNoDocuments)
{
    // Only ben may write, and only under notes/, which nobody else may read. That gives one batch
    // that succeeds, one of ben's own that is refused, and a stranger to whom the stored text must
    // not leak.
    class BenOnly : public Rules {
    public:
        std::optional<Error> checkWrite(const QString& uid, const QString& path, const std::optional<Map>&,
                                        const std::optional<Map>&) override
        {
            if (uid == "ben" && path.startsWith("notes/"))
                return std::nullopt;
            return Error::of(Error::Code::PermissionDenied);
        }
        bool canReadDocument(const QString& uid, const StoredDocument& d, const DocumentReader&) override
        {
            return uid == "ben" || !d.path.startsWith("notes/");
        }
    };
    engine->setRules(std::make_shared<BenOnly>());
    std::vector<ServerMessage> replies;
    const uint64_t conn = engine->openConnection([&](const ServerMessage& m) { replies.push_back(m); });
    // Waits after each message, so the last reply in the vector is the answer to the message just
    // sent. The uid is passed each time, which lets two accounts share one connection, client id
    // and batch id.
    auto send = [&](const QString& uid, uint64_t batchId, std::vector<Mutation> writes) {
        ClientMessage commit;
        commit.type = ClientMessage::Type::Commit;
        commit.uid = uid;
        commit.clientId = "client-1";
        commit.batchId = batchId;
        commit.writes = std::move(writes);
        engine->receive(conn, commit);
        engine->readDocumentAndWait("notes/x"); // handled
        return replies.back();
    };
    // The second write deletes a document that never existed. Its entry in the answer is then a
    // document with exists false, so the repeat has to report on both paths and not only on those
    // it finds.
    const std::vector<Mutation> batch = {set("notes/x", {{"text", "geheim"}}),
                                         Mutation{Mutation::Kind::Delete, "notes/y", {}, {}}};
    const ServerMessage first = send("ben", 1, batch);
    ASSERT_FALSE(first.error);
    const ServerMessage refused = send("ben", 2, {set("other/x", {{"n", 1}})});
    ASSERT_TRUE(refused.error);

    // Same client id and batch id as ben's first batch, but another account. If outcomes were
    // looked up without the account, anna would get ben's success here instead of a refusal.
    const ServerMessage foreign = send("anna", 1, {Mutation{Mutation::Kind::Update, "notes/x", {{"n", 1}}, {}}});
    ASSERT_TRUE(foreign.error);
    EXPECT_EQ(foreign.error->code, Error::Code::PermissionDenied);
    EXPECT_TRUE(foreign.documents.empty());

    // Taken before the repeat and compared at the end: an unchanged updateTime shows that the text
    // was not simply written again with the same value.
    const Timestamp stored = engine->readDocumentAndWait("notes/x").updateTime;
    const ServerMessage again = send("ben", 1, batch);
    EXPECT_FALSE(again.error);
    EXPECT_EQ(again.commitTime, first.commitTime);
    ASSERT_EQ(again.documents.size(), 2u);
    EXPECT_EQ(again.documents[0].fields.at("text"), Value("geheim"));
    EXPECT_FALSE(again.documents[1].exists);
    // Repeating the refused batch must give the same error again, compared as a whole and not just
    // by its code.
    EXPECT_EQ(send("ben", 2, {set("other/x", {{"n", 1}})}).error, refused.error);
    engine->closeConnection(conn);
    const StoredDocument x = engine->readDocumentAndWait("notes/x");
    EXPECT_EQ(x.updateTime, stored);
    EXPECT_EQ(x.fields.at("text"), Value("geheim"));
}

// Commits sent by accounts' clients under a client id and batch id, each
// answered before the next is sent.
class EngineBatchTest : public DocdbFixture {
protected:
    // Opens a fresh connection for each batch, so whatever is remembered about a batch cannot hang
    // on the connection that sent it. A test calling this gets the answer itself and needs no
    // waiting of its own.
    ServerMessage send(const QString& uid, const QString& clientId, uint64_t batchId, std::vector<Mutation> writes)
    {
        std::vector<ServerMessage> replies;
        const uint64_t conn = engine->openConnection([&](const ServerMessage& m) { replies.push_back(m); });
        ClientMessage commit;
        commit.type = ClientMessage::Type::Commit;
        commit.uid = uid;
        commit.clientId = clientId;
        commit.batchId = batchId;
        commit.writes = std::move(writes);
        engine->receive(conn, commit);
        engine->readDocumentAndWait("any/x"); // handled
        // The callback holds a reference to the local vector, so the connection is closed before
        // that goes out of scope.
        engine->closeConnection(conn);
        // The fatal ASSERT macros cannot be used in a function that returns a value. After a
        // failed expectation the code goes on, which is why the next line handles an empty vector.
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? ServerMessage{} : replies.back();
    }

    // Resets before constructing, so that two engines never have the same directory open, and
    // leaves the clock unset in the options. Whatever the next engine knows about earlier batches
    // it must have read from disk.
    void restart()
    {
        engine.reset();
        engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});
    }
};

// A batch id stands for the writes first applied under it: other writes
// sent under it are refused and nothing of them is applied, also after a
// restart, while the batch itself sent again still gets its answer and
// other accounts' commits go on.
TEST_F(EngineBatchTest, OtherWritesUnderAnAppliedIdAreRefused)
{
    const std::vector<Mutation> batch = {set("notes/a", {{"n", 1}})};
    const ServerMessage first = send("anna", "anna-phone", 7, batch);
    ASSERT_FALSE(first.error);
    const Timestamp stored = engine->readDocumentAndWait("notes/a").updateTime;

    // Each entry departs from the applied batch in one respect: the value, the path, or the number
    // of writes. Comparing only some of these would let one of them through.
    const struct {
        const char* name;
        std::vector<Mutation> writes;
    } others[] = {
        {"another value", {set("notes/a", {{"n", 2}})}},
        {"another document", {set("notes/b", {{"n", 1}})}},
        {"a write more", {set("notes/a", {{"n", 1}}), set("notes/b", {{"n", 1}})}},
    };
    // Counts on across both rounds, from 1 to 6, so the bystander has an unused batch id and a new
    // document each time and is never mistaken for a repeat.
    uint64_t bens = 0;
    // Round 0 runs on the engine that applied the batch, round 1 on one that was restarted. The
    // restart stands at the end of the round, so the checks after the loop also see a freshly
    // opened engine.
    for (int round = 0; round < 2; ++round) {
        for (const auto& other : others) {
            const ServerMessage refused = send("anna", "anna-phone", 7, other.writes);
            ASSERT_TRUE(refused.error) << other.name << " " << round;
            EXPECT_EQ(refused.error->code, Error::Code::InvalidArgument) << other.name;
            EXPECT_TRUE(refused.error->message.contains("nicht gespeichert")) << other.name;
            EXPECT_TRUE(refused.documents.empty()) << other.name;
            // A bystander's commit is applied all the same.
            ++bens;
            const QString ben = QStringLiteral("notes/ben-%1").arg(bens);
            EXPECT_FALSE(send("ben", "ben-laptop", bens, {set(ben, {{"n", 1}})}).error) << other.name;
            EXPECT_TRUE(engine->readDocumentAndWait(ben).exists) << other.name;
        }
        EXPECT_FALSE(engine->readDocumentAndWait("notes/b").exists);
        const StoredDocument a = engine->readDocumentAndWait("notes/a");
        EXPECT_EQ(a.updateTime, stored);
        EXPECT_EQ(a.fields.at("n"), Value(1));

        const ServerMessage again = send("anna", "anna-phone", 7, batch);
        EXPECT_FALSE(again.error);
        EXPECT_EQ(again.commitTime, first.commitTime);
        EXPECT_EQ(engine->readDocumentAndWait("notes/a").updateTime, stored);
        restart(); // the digest is kept in the file
    }
    // The same write to notes/b was refused under id 7. Under the next id it goes through, so the
    // refusal concerned the id and not the document.
    EXPECT_FALSE(send("anna", "anna-phone", 8, {set("notes/b", {{"n", 1}})}).error);
    EXPECT_TRUE(engine->readDocumentAndWait("notes/b").exists);
}

// Ids need not come in order: one below the newest that was never applied
// (skipped, or refused) is decided when it comes and then stands for its
// writes; one so far below the newest that its outcome is no longer kept
// is refused, since it may have been applied.
TEST_F(EngineBatchTest, AnIdNeverAppliedIsDecidedWhenItComes)
{
    // Ties refusal to the path alone, so one account can have a batch refused and then use the
    // same id for an allowed one.
    class NoLocked : public Rules {
    public:
        std::optional<Error> checkWrite(const QString&, const QString& path, const std::optional<Map>&,
                                        const std::optional<Map>&) override
        {
            if (path.startsWith("locked/"))
                return Error::of(Error::Code::PermissionDenied);
            return std::nullopt;
        }
    };
    engine->setRules(std::make_shared<NoLocked>());
    auto exists = [&](const QString& path) { return engine->readDocumentAndWait(path).exists; };
    // Starting with id 5 makes 2 and 3 ids that were skipped, below the newest one applied.
    ASSERT_FALSE(send("anna", "phone", 5, {set("notes/five", {})}).error);

    const std::vector<Mutation> two = {set("notes/two", {{"n", 2}})};
    const ServerMessage skipped = send("anna", "phone", 2, two);
    ASSERT_FALSE(skipped.error);
    const Timestamp stored = engine->readDocumentAndWait("notes/two").updateTime;
    // Once decided, the late id behaves like any other: the repeat gets the first commit time, and
    // other writes under it are refused.
    EXPECT_EQ(send("anna", "phone", 2, two).commitTime, skipped.commitTime);
    EXPECT_EQ(engine->readDocumentAndWait("notes/two").updateTime, stored);
    EXPECT_EQ(send("anna", "phone", 2, {set("notes/not-two", {})}).error->code, Error::Code::InvalidArgument);
    EXPECT_FALSE(exists("notes/not-two"));

    // A refused batch leaves its id free: nothing was applied under it.
    EXPECT_EQ(send("anna", "phone", 3, {set("locked/x", {})}).error->code, Error::Code::PermissionDenied);
    EXPECT_FALSE(send("anna", "phone", 3, {set("notes/three", {})}).error);
    EXPECT_TRUE(exists("notes/three"));
    // Now that id 3 has been applied, the writes refused earlier fail for a different reason:
    // InvalidArgument, because the id stands for other writes, and no longer PermissionDenied.
    EXPECT_EQ(send("anna", "phone", 3, {set("locked/x", {})}).error->code, Error::Code::InvalidArgument);

    // Far ahead: the outcomes of 2, 3 and 5 are no longer kept.
    const uint64_t far = 5 + EngineStore::kKeptOutcomes + 10;
    ASSERT_FALSE(send("anna", "phone", far, {set("notes/far", {})}).error);
    const Timestamp five = engine->readDocumentAndWait("notes/five").updateTime;
    // With K outcomes kept, far is 15 + K, so far - K is 15, the highest id no longer decided. Id
    // 5 was applied and 4 never was, but without an outcome the two cannot be told apart, so both
    // are refused in the same way.
    for (const uint64_t id : {uint64_t(5), uint64_t(4), far - EngineStore::kKeptOutcomes}) {
        const ServerMessage old = send("anna", "phone", id, {set("notes/five", {{"again", true}})});
        ASSERT_TRUE(old.error) << id;
        EXPECT_EQ(old.error->code, Error::Code::FailedPrecondition) << id;
    }
    EXPECT_EQ(engine->readDocumentAndWait("notes/five").updateTime, five);
    // Within the outcomes kept, a skipped id is still decided.
    EXPECT_FALSE(send("anna", "phone", far - 1, {set("notes/near", {})}).error);
    EXPECT_TRUE(exists("notes/near"));
}

// Outcomes kept by an older host have no digest: a batch sent again under
// their id is answered as before and applied nothing; outcomes kept since
// have one.
TEST_F(EngineBatchTest, AnOutcomeKeptWithoutDigestStillAnswers)
{
    const std::vector<Mutation> batch = {set("notes/a", {{"n", 1}})};
    const ServerMessage first = send("anna", "phone", 1, batch);
    ASSERT_FALSE(first.error);
    const Timestamp stored = engine->readDocumentAndWait("notes/a").updateTime;
    // The engine must let go of the file before the test opens it directly and changes its schema.
    engine.reset();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.filePath("engine/documents.sqlite").toUtf8().constData(), &db), SQLITE_OK);
        // Removing the column leaves a file like one from a host that kept no digests. The result
        // is checked only after closing, so the handle is released even when the statement fails.
        const int dropped = sqlite3_exec(db, "ALTER TABLE batch_outcomes DROP COLUMN digest", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(dropped, SQLITE_OK);
    }
    engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});

    // The second entry carries other writes. With no digest to compare there is nothing to tell
    // them from the original, so both get the first outcome, and the checks below show that n
    // stays 1.
    for (const auto& writes : {batch, std::vector<Mutation>{set("notes/a", {{"n", 9}})}}) {
        const ServerMessage again = send("anna", "phone", 1, writes);
        EXPECT_FALSE(again.error);
        EXPECT_EQ(again.commitTime, first.commitTime);
    }
    const StoredDocument a = engine->readDocumentAndWait("notes/a");
    EXPECT_EQ(a.updateTime, stored);
    EXPECT_EQ(a.fields.at("n"), Value(1));

    // Other writes under a new id are refused again. This works only if opening the file gave the
    // table its digest column back.
    ASSERT_FALSE(send("anna", "phone", 2, {set("notes/b", {})}).error);
    EXPECT_EQ(send("anna", "phone", 2, {set("notes/c", {})}).error->code, Error::Code::InvalidArgument);
    EXPECT_FALSE(engine->readDocumentAndWait("notes/c").exists);
}

// A commit names documents; a client learns nothing about one it may not
// read from the answer: neither that it exists nor its version.
TEST_F(EngineTest, ACommitTellsNothingAboutADocumentTheClientMayNotRead)
{
    // Overrides only the read check and inherits the rest from Rules, so the refusals below are
    // due to what the client may read.
    class Hidden : public Rules {
    public:
        bool canReadDocument(const QString&, const StoredDocument& d, const DocumentReader&) override
        {
            return !d.path.startsWith("hidden/");
        }
    };
    ASSERT_FALSE(engine->applyCommitAndWait({set("hidden/a", {{"n", 1}})}).error);
    engine->setRules(std::make_shared<Hidden>());
    // One path exists and the other does not, and each is tried with both conditions. Without the
    // read check the answers would differ: success or a failed precondition for the check, success
    // or not found for the update. The same refusal in all combinations gives nothing away.
    for (const QString path : {"hidden/a", "hidden/none"}) {
        for (const Precondition::Kind kind : {Precondition::Kind::Exists, Precondition::Kind::Missing}) {
            std::vector<ServerMessage> replies;
            // Raised after the reply has been stored, so once the loop below sees 2, both replies
            // are in the vector.
            std::atomic<int> answered{0};
            const uint64_t conn = engine->openConnection([&](const ServerMessage& m) {
                replies.push_back(m);
                ++answered;
            });
            ClientMessage commit;
            commit.type = ClientMessage::Type::Commit;
            commit.uid = "anna";
            commit.writes = {Mutation{Mutation::Kind::Verify, path, {}, {kind, {}}}};
            engine->receive(conn, commit);
            commit.writes = {Mutation{Mutation::Kind::Update, path, {{"n", 2}}, {}}};
            engine->receive(conn, commit);
            // Each read waits for the engine's turn; the answers have come
            // within a few of them.
            for (int i = 0; i < 50 && answered < 2; ++i)
                engine->readDocumentAndWait(path);
            engine->closeConnection(conn);
            ASSERT_EQ(replies.size(), 2u);
            for (const ServerMessage& r : replies) {
                ASSERT_TRUE(r.error) << path.toStdString();
                EXPECT_EQ(r.error->code, Error::Code::PermissionDenied) << path.toStdString();
            }
        }
    }
}

// Documents are at most 1 MiB, encoded; dotted paths count in the depth
// limit like nested maps.
TEST_F(EngineTest, RefusesDocumentsTooLargeOrTooDeep)
{
    ASSERT_FALSE(engine->applyCommitAndWait({set("d/big", {{"n", 1}})}).error);
    // The text alone fills 1024 * 1024 bytes, so the field name and the encoding push the document
    // over the limit. The check after it shows that the refused write left the old content in
    // place.
    const auto big = engine->applyCommitAndWait({set("d/big", {{"text", QString(1024 * 1024, QLatin1Char('x'))}})});
    ASSERT_TRUE(big.error);
    EXPECT_EQ(big.error->code, Error::Code::InvalidArgument);
    EXPECT_EQ(engine->readDocumentAndWait("d/big").fields.get(), (Map{{"n", 1}}));
    // A million characters stay 48,576 bytes under the limit, which leaves room for the encoding
    // and for the nested field added next.
    EXPECT_FALSE(engine->applyCommitAndWait({set("d/big", {{"text", QString(1000 * 1000, QLatin1Char('x'))}})}).error);

    auto path = [](int parts) { return QStringList(parts, QStringLiteral("a")).join(QLatin1Char('.')); };
    // A dotted name of 21 parts puts 20 levels under the top field, the deepest allowed for nested
    // maps too. With 22 parts it is one level too many and refused.
    EXPECT_FALSE(engine->applyCommitAndWait({Mutation{Mutation::Kind::Update, "d/big", {{path(21), 1}}, {}}}).error);
    const auto deep = engine->applyCommitAndWait({Mutation{Mutation::Kind::Update, "d/big", {{path(22), 1}}, {}}});
    ASSERT_TRUE(deep.error);
    EXPECT_EQ(deep.error->code, Error::Code::InvalidArgument);
    EXPECT_TRUE(engine->applyCommitAndWait({Mutation{Mutation::Kind::Update, "d/big", {{path(101), 1}}, {}}}).error);
}

// A stored row that cannot be decoded is never served as an empty
// document: reads and queries that meet it fail loudly.
TEST_F(EngineTest, AnUndecodableRowIsRefusedNotServedEmpty)
{
    // Only g is damaged below. The intact h shows whether the failure stays with the row that
    // causes it.
    ASSERT_FALSE(engine->applyCommitAndWait({set("groups/g", {{"name", "Chor"}}), set("groups/h", {{"name", "Band"}})}).error);
    engine.reset();
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(dir.filePath("engine/documents.sqlite").toUtf8().constData(), &raw), SQLITE_OK);
        // Changes the stored bytes behind the engine's back, which is why the engine is shut down
        // first and a new one opened afterwards.
        ASSERT_EQ(sqlite3_exec(raw, "UPDATE documents SET fields = X'ff00' WHERE id = 'g'", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});
    auto db = makeClient();
    std::optional<Error> error;
    get(db->document("groups/g"), Source::Server, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, Error::Code::DataLoss);
    error.reset();
    // One bad row fails the whole query, though h could still be read: a result that silently
    // lacked a document would look complete.
    run(db->collection("groups"), Source::Server, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, Error::Code::DataLoss);
    // An update has to combine its fields with the stored ones. As those cannot be decoded it must
    // fail too, or it would replace the damaged row with just the new field.
    const auto update = awaitWrite([&](ErrorCallback cb) { db->document("groups/g").updateData({{"n", 1}}, cb); });
    ASSERT_TRUE(update);
    EXPECT_EQ(update->code, Error::Code::DataLoss);
    // Cleared so that an error from the calls before cannot be taken for one from this read.
    error.reset();
    EXPECT_EQ(get(db->document("groups/h"), Source::Server, &error).get("name")->toString(), "Band");
    EXPECT_FALSE(error);
}

// Query values are checked as written values are, on the engine and in the
// client's cache alike.
TEST_F(EngineTest, QueryValuesAreCheckedLikeWrittenOnes)
{
    auto db = makeClient();
    const QString broken(QChar(0xd800)); // a lone surrogate
    // The same query goes once to the engine and once to the cache, so neither side can accept a
    // value that the other refuses.
    for (const Source source : {Source::Server, Source::Cache}) {
        std::optional<Error> error;
        run(db->collection("notes").whereGreaterThan("text", broken), source, &error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, Error::Code::InvalidArgument);
    }
    // What its values hold in all is bounded: a listen keeps them while open.
    Array many;
    for (int i = 0; i < 100; ++i)
        many.push_back(int64_t(i % 2));
    // An array of 99 elements passes and one of 100 does not, though the message names 100 as the
    // limit. This fits if the array counts as an entry itself: 99 + 1 = 100 is allowed, 100 + 1 =
    // 101 is not.
    for (const auto& [values, accepted] : {std::pair{many.size() - 1, true}, std::pair{many.size(), false}}) {
        std::optional<Error> error;
        run(db->collection("notes").whereEqualTo("list", Array(many.begin(), many.begin() + qsizetype(values))),
            Source::Server, &error);
        EXPECT_EQ(!error, accepted) << values;
        if (error) {
            EXPECT_EQ(error->code, Error::Code::InvalidArgument);
            EXPECT_EQ(error->message, "Die Werte einer Abfrage dürfen zusammen höchstens 100 Einträge haben.");
        }
    }
}

// The engine copies its write-ahead log into the database file while it
// runs: no read leaves a statement holding a snapshot that would stop it.
TEST_F(EngineTest, TheLogIsCopiedIntoTheFileWhileTheEngineRuns)
{
    auto db = makeClient();
    // Large enough for the log to grow noticeably with each of the 150 writes, so one that is
    // never started over would be long by the end.
    const QString filler(8000, QLatin1Char('x'));
    for (int i = 0; i < 150; ++i) {
        const QString id = QStringLiteral("n%1").arg(i);
        ASSERT_FALSE(awaitWrite([&](ErrorCallback cb) { db->document("notes/" + id).setData({{"text", filler}, {"i", i}}, cb); }));
        get(db->document("notes/" + id), Source::Server);
        // A limited query can stop before its statement has run out of rows. In SQLite a statement
        // left like that keeps its read snapshot open, and the log cannot be started over while a
        // reader still needs it.
        run(db->collection("notes").orderBy("i", true).limit(2), Source::Server);
    }
    // Equal numbers mean that nothing of the log was left uncopied, so no reader was in the way at
    // this point.
    const auto [log, copied] = engine->checkpointAndWait();
    EXPECT_GT(log, 0);
    EXPECT_EQ(copied, log);
    // The log was copied and started over along the way, not only now.
    EXPECT_LT(log, 1000);
}

// Queries through the index plans give what a plain scan gives.
TEST_F(EngineTest, QueriesMatchAFullScan)
{
    // The fixed seed gives the same documents on every run, so a mismatch can be reproduced.
    QRandomGenerator rng(42);
    std::vector<Mutation> writes;
    // Null, a boolean, both number types, a time, strings, an array and a map share one field, so
    // that ranges and sort orders have to cope with values of different types.
    const std::vector<Value> kinds = {Value(), Value(true), Value(3), Value(2.5), Value(Timestamp{5, 0}),
                                      Value("b"), Value("a"), Value(Array{"x"}), Value(Map{{"k", 1}})};
    for (int i = 0; i < 300; ++i) {
        Map f;
        // bounded(10) gives 0 to 9, so about one document in ten lacks n and two in ten lack at.
        // Filters and sort orders thus meet documents without the field they use.
        if (rng.bounded(10) > 0)
            f["n"] = Value(int64_t(rng.bounded(20)));
        if (rng.bounded(10) > 1)
            f["at"] = Value(Timestamp{int64_t(rng.bounded(50)), int32_t(rng.bounded(3))});
        f["kind"] = kinds[rng.bounded(int(kinds.size()))];
        Array tags;
        // The bound is drawn anew on each pass. The loop goes on with a chance of 3/4, then 2/4,
        // then 1/4, and stops at t = 3 at the latest, so a document has none to three tags,
        // possibly the same one twice.
        for (int t = 0; t < int(rng.bounded(4)); ++t)
            tags.push_back(Value(QStringLiteral("t%1").arg(rng.bounded(5))));
        f["tags"] = Value(tags);
        f["church"] = Value(rng.bounded(2) ? "c1" : "c2");
        f["nested"] = Value(Map{{"v", Value(int64_t(rng.bounded(5)))}});
        // Padding to three digits makes the text order of the ids match their numbers, which the
        // check for coll/d000 as the first result relies on.
        writes.push_back(set(QStringLiteral("coll/d%1").arg(i, 3, 10, QLatin1Char('0')), f));
        // Commits in portions, since one commit cannot hold 300 writes with a limit on their
        // number. As 300 is a multiple of 100, the vector is empty after the loop and can be
        // reused for the changes.
        if (writes.size() == 100) {
            ASSERT_FALSE(engine->applyCommitAndWait(writes).error);
            writes.clear();
        }
    }
    // A document in another collection that also has n; a query that ignored its collection would
    // return it.
    engine->applyCommitAndWait({set("other/d1", {{"n", 1}})});
    QuerySpec all{"coll", false, {}, {}, {}, {}, {}};
    const auto everything = engine->runQueryAndWait(all);
    ASSERT_EQ(everything.size(), 300u);
    EXPECT_EQ(everything.front().path, "coll/d000"); // id order without order by

    using Op = QueryFilter::Op;
    // After the collection and a flag come filters, sort orders (true for descending), limit,
    // cursor values and the cursor's document id. A query added here must match something both
    // before and after the changes, since an empty result fails the check.
    std::vector<QuerySpec> specs = {
        {"coll", false, {{"n", Op::Equal, 3}}, {}, {}, {}, {}},
        {"coll", false, {{"n", Op::Equal, 3.0}}, {{"at", true}}, 5, {}, {}},
        {"coll", false, {{"tags", Op::ArrayContains, "t1"}}, {{"n", false}}, {}, {}, {}},
        {"coll", false, {{"church", Op::Equal, "c1"}, {"tags", Op::ArrayContains, "t2"}}, {}, 7, {}, {}},
        {"coll", false, {}, {{"at", true}}, 20, {}, {}},
        {"coll", false, {}, {{"at", false}, {"n", true}}, 25, {}, {}},
        {"coll", false, {}, {{"n", false}}, {}, {}, {}},
        {"coll", false, {{"n", Op::Greater, 5}}, {}, {}, {}, {}},
        {"coll", false, {{"n", Op::GreaterOrEqual, 5}, {"n", Op::Less, 9}}, {{"n", true}}, 10, {}, {}},
        {"coll", false, {{"at", Op::LessOrEqual, Timestamp{10, 1}}}, {{"at", false}}, {}, {}, {}},
        {"coll", false, {{"kind", Op::Less, "b"}}, {}, {}, {}, {}},
        {"coll", false, {{"kind", Op::Greater, 2}}, {{"kind", false}}, {}, {}, {}},
        {"coll", false, {}, {{"at", true}}, 10, Array{Timestamp{30, 1}}, "d150"},
        {"coll", false, {}, {{"n", false}}, 10, Array{7}, {}},
        {"coll", false, {}, {{"nested.v", true}}, 15, {}, {}},
        {"coll", false, {{"nested.v", Op::Equal, 2}}, {}, {}, {}, {}},
        {"coll", false, {}, {}, 10, {}, "d100"},
        // Arrays and maps as values: equality, ranges, order and cursors.
        {"coll", false, {{"kind", Op::Equal, Array{"x"}}}, {}, {}, {}, {}},
        {"coll", false, {{"kind", Op::Equal, Map{{"k", 1}}}}, {}, {}, {}, {}},
        {"coll", false, {{"tags", Op::Equal, Array{}}}, {}, {}, {}, {}},
        {"coll", false, {{"tags", Op::Greater, Array{"t2"}}}, {{"tags", true}}, 12, {}, {}},
        {"coll", false, {{"tags", Op::LessOrEqual, Array{"t1", "t3"}}}, {}, {}, {}, {}},
        {"coll", false, {}, {{"tags", false}}, 30, {}, {}},
        {"coll", false, {}, {{"tags", true}}, 30, Array{Value(Array{"t3"})}, "d200"},
        {"coll", false, {}, {{"kind", true}}, 40, {}, {}},
        {"coll", false, {}, {{"kind", false}}, 20, Array{Value(Array{"x"})}, "d150"},
    };
    // Reads the whole collection anew on each call, so the second run is measured against the
    // changed documents and not the original ones.
    auto check = [&](const char* when) {
        const auto everything = engine->runQueryAndWait(all);
        for (size_t i = 0; i < specs.size(); ++i) {
            std::vector<StoredDocument> expected = everything;
            // Applies the query in place to the copy of all documents, without any index, and so
            // yields the result that the engine's plan has to reproduce.
            query::evaluate(specs[i], expected);
            const auto actual = engine->runQueryAndWait(specs[i]);
            QStringList e, a;
            for (const auto& d : expected)
                e << d.path;
            for (const auto& d : actual)
                a << d.path;
            // Compares the paths as ordered lists, so a right set of documents in the wrong order
            // fails as well.
            EXPECT_EQ(a, e) << when << ", query " << i;
            EXPECT_FALSE(a.isEmpty()) << when << ", query " << i;
        }
    };
    check("written");

    // Values change kind and arrays grow and shrink; the index follows.
    for (int i = 0; i < 300; i += 3) {
        const QString path = QStringLiteral("coll/d%1").arg(i, 3, 10, QLatin1Char('0'));
        // Every third document changes. Odd i moves kind on through the list and adds a tag: i = 3
        // takes entry 1, true, and adds t3. Even i makes kind an array and removes t1 and t2.
        // Index entries for the old values must go, or the second check would find documents that
        // no longer match.
        const Map change = i % 2 ? Map{{"kind", kinds[(i / 3) % kinds.size()]},
                                       {"tags", Value::arrayUnion({QStringLiteral("t%1").arg(i % 5)})}}
                                 : Map{{"kind", Value(Array{"x"})}, {"tags", Value::arrayRemove({"t1", "t2"})}};
        writes.push_back(Mutation{Mutation::Kind::Update, path, change, {}});
    }
    ASSERT_FALSE(engine->applyCommitAndWait(writes).error);
    check("changed");
}

} // namespace
