// Queries and query listens of clients are read on reader threads, each in
// one snapshot of the file, while the engine thread goes on with commits,
// gets and other accounts' requests. The order of events is set by a gate
// the reads stop at (after their first document), never by time.

#include "DocdbTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

using namespace docdb_test;

namespace {

Mutation set(const QString& path, Map fields)
{
    return Mutation{Mutation::Kind::Set, path, std::move(fields), {}};
}

Mutation deletion(const QString& path)
{
    return Mutation{Mutation::Kind::Delete, path, {}, {}};
}

// Holds every read at its first document until the test lets it go.
class Gate {
public:
    void enter(const QString& uid)
    {
        std::unique_lock lock(m_mutex);
        const size_t ticket = m_entered.size();
        m_entered.push_back(uid);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_all || m_released.count(ticket); });
    }
    // Waits until `count` reads have come to the gate (false after a long
    // while: the test fails instead of hanging).
    bool awaitEntered(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_entered.size() >= count; });
    }
    // Lets the read that came `ticket`-th (from 0) go on.
    void release(size_t ticket)
    {
        std::lock_guard lock(m_mutex);
        m_released.insert(ticket);
        m_changed.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(m_mutex);
        m_all = true;
        m_changed.notify_all();
    }
    std::vector<QString> entered()
    {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QString> m_entered;
    std::set<size_t> m_released;
    bool m_all = false;
};

// What the engine sent each connection, in order (sinks run on the engine thread).
class Inboxes {
public:
    Engine::Sink sinkFor(uint64_t* id)
    {
        return [this, id](ServerMessage m) {
            std::lock_guard lock(m_mutex);
            m_messages[*id].push_back(std::move(m));
            m_changed.notify_all();
        };
    }
    std::vector<ServerMessage> of(uint64_t connection)
    {
        std::lock_guard lock(m_mutex);
        return m_messages[connection];
    }
    bool awaitCount(uint64_t connection, size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return m_messages[connection].size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint64_t, std::vector<ServerMessage>> m_messages;
};

class EngineReadersTest : public DocdbFixture {
protected:
    void SetUp() override
    {
        Engine::Options options{dir.filePath("engine"), {}};
        options.whileReading = [this](const QString& uid) { gate.enter(uid); };
        engine = std::make_shared<Engine>(options);
    }
    void TearDown() override
    {
        gate.releaseAll();
        for (const auto& id : ids)
            engine->closeConnection(*id);
        engine.reset();
    }

    uint64_t open()
    {
        ids.push_back(std::make_unique<uint64_t>(0));
        uint64_t* id = ids.back().get();
        *id = engine->openConnection(inboxes.sinkFor(id));
        return *id;
    }

    static ClientMessage queryMessage(const QString& uid, uint64_t requestId, QuerySpec query,
                                      ClientMessage::Type type = ClientMessage::Type::RunQuery)
    {
        ClientMessage m;
        m.type = type;
        m.uid = uid;
        m.requestId = requestId;
        m.query = std::move(query);
        return m;
    }
    static ClientMessage getMessage(const QString& uid, uint64_t requestId, const QString& path,
                                    ClientMessage::Type type = ClientMessage::Type::Get)
    {
        ClientMessage m;
        m.type = type;
        m.uid = uid;
        m.requestId = requestId;
        m.path = path;
        return m;
    }
    static ClientMessage commitMessage(const QString& uid, uint64_t requestId, std::vector<Mutation> writes)
    {
        ClientMessage m;
        m.type = ClientMessage::Type::Commit;
        m.uid = uid;
        m.requestId = requestId;
        m.writes = std::move(writes);
        return m;
    }

    // Sends a message and waits for the connection's next message.
    ServerMessage ask(uint64_t connection, ClientMessage m)
    {
        const size_t before = inboxes.of(connection).size();
        engine->receive(connection, std::move(m));
        EXPECT_TRUE(inboxes.awaitCount(connection, before + 1));
        const auto all = inboxes.of(connection);
        return all.size() > before ? all[before] : ServerMessage{};
    }

    void seedPosts(int count)
    {
        std::vector<Mutation> writes;
        for (int i = 0; i < count; ++i)
            writes.push_back(set(QStringLiteral("posts/p%1").arg(i, 2, 10, QLatin1Char('0')), {{"n", i}}));
        ASSERT_FALSE(engine->applyCommitAndWait(writes).error);
    }

    static QuerySpec whole() { return QuerySpec{"posts", false, {}, {}, {}, {}, {}}; }

    Gate gate;
    Inboxes inboxes;
    std::vector<std::unique_ptr<uint64_t>> ids;
};

using Docs = std::map<QString, Map>;

Docs docsOf(const std::vector<StoredDocument>& documents)
{
    Docs out;
    for (const StoredDocument& d : documents)
        out.emplace(d.path, d.fields.get());
    return out;
}

// A listen's first snapshot is what the file held when its read began;
// what was committed while it was read follows it, once, and so does
// everything committed after. Whatever the query, the client's view ends
// as the query's answer now.
TEST_F(EngineReadersTest, AListenGetsItsSnapshotThenEveryCommitAfterIt)
{
    using Op = QueryFilter::Op;
    struct Case {
        const char* name;
        QuerySpec query;
    };
    const std::vector<Case> cases{
        {"whole collection", whole()},
        {"range", QuerySpec{"posts", false, {{"n", Op::GreaterOrEqual, Value(5)}}, {}, {}, {}, {}}},
        {"ordered with a limit", QuerySpec{"posts", false, {}, {{"n", true}}, 4, {}, {}}},
    };
    seedPosts(20);
    const uint64_t writer = open();
    uint64_t nextRequest = 1;
    size_t reads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Docs before = docsOf(engine->runQueryAndWait(c.query));
        const uint64_t listener = open();
        const uint64_t listenId = nextRequest++;
        engine->receive(listener, queryMessage("lena", listenId, c.query, ClientMessage::Type::Listen));
        ASSERT_TRUE(gate.awaitEntered(++reads));
        const size_t ticket = reads - 1;
        // Commits land while the snapshot is read: into what it met already,
        // what it has yet to meet, new documents, deletions, one document twice.
        const std::vector<std::vector<Mutation>> commits{
            {set("posts/p00", {{"n", 100}})},
            {deletion("posts/p10"), set("posts/p99", {{"n", 99}})},
            {set("posts/p05", {{"n", 1}})},
            {set("posts/p05", {{"n", 50}})},
            {set("posts/p19", {{"n", 19}, {"seen", true}})},
        };
        for (const auto& writes : commits)
            ASSERT_FALSE(ask(writer, commitMessage("wim", nextRequest++, writes)).error);
        gate.release(ticket);
        ASSERT_TRUE(inboxes.awaitCount(listener, 2));
        const Docs during = docsOf(engine->runQueryAndWait(c.query));
        // One more commit after the listen is registered.
        ASSERT_FALSE(ask(writer, commitMessage("wim", nextRequest++, {set("posts/p01", {{"n", 101}})})).error);
        // Its answer comes after every change it sent: nothing else is on the way.
        const auto messages = inboxes.of(listener);
        ASSERT_GE(messages.size(), 2u);
        ASSERT_EQ(messages[0].type, ServerMessage::Type::Snapshot);
        EXPECT_TRUE(messages[0].reset);
        EXPECT_EQ(docsOf(messages[0].documents), before);
        Docs view = docsOf(messages[0].documents);
        std::set<QString> sent;
        for (size_t i = 1; i < messages.size(); ++i) {
            ASSERT_EQ(messages[i].type, ServerMessage::Type::Snapshot);
            EXPECT_FALSE(messages[i].reset);
            for (const StoredDocument& d : messages[i].documents) {
                // No change twice, none the client had already.
                EXPECT_TRUE(!view.count(d.path) || view[d.path] != d.fields.get()) << d.path.toStdString();
                view[d.path] = d.fields.get();
            }
            for (const StoredDocument& d : messages[i].removed)
                EXPECT_EQ(view.erase(d.path), 1u) << d.path.toStdString();
            if (i == 1)
                EXPECT_EQ(view, during) << "the commits made while it was read";
        }
        EXPECT_EQ(view, docsOf(engine->runQueryAndWait(c.query)));
        engine->closeConnection(listener);
        // The next case starts from the same documents.
        std::vector<Mutation> reset;
        for (int i = 0; i < 20; ++i)
            reset.push_back(set(QStringLiteral("posts/p%1").arg(i, 2, 10, QLatin1Char('0')), {{"n", i}}));
        reset.push_back(deletion("posts/p99"));
        ASSERT_FALSE(engine->applyCommitAndWait(reset).error);
    }
}

// For the whole collection the sequence is exact: the snapshot as it was,
// one change with the commits made while it was read, then each commit.
TEST_F(EngineReadersTest, AListenOfAWholeCollectionGetsExactlyTheChangesAfterItsSnapshot)
{
    seedPosts(20);
    const uint64_t writer = open();
    const uint64_t listener = open();
    engine->receive(listener, queryMessage("lena", 1, whole(), ClientMessage::Type::Listen));
    ASSERT_TRUE(gate.awaitEntered(1));
    ASSERT_FALSE(ask(writer, commitMessage("wim", 1, {set("posts/p00", {{"n", 100}})})).error);
    ASSERT_FALSE(ask(writer, commitMessage("wim", 2, {deletion("posts/p10"), set("posts/p99", {{"n", 99}})})).error);
    gate.release(0);
    ASSERT_TRUE(inboxes.awaitCount(listener, 2));
    ASSERT_FALSE(ask(writer, commitMessage("wim", 3, {set("posts/p01", {{"n", 101}})})).error);
    const auto messages = inboxes.of(listener);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].documents.size(), 20u);
    EXPECT_EQ(docsOf(messages[0].documents).at("posts/p00"), (Map{{"n", 0}}));
    EXPECT_EQ(docsOf(messages[0].documents).count("posts/p10"), 1u);
    EXPECT_EQ(docsOf(messages[1].documents), (Docs{{"posts/p00", {{"n", 100}}}, {"posts/p99", {{"n", 99}}}}));
    ASSERT_EQ(messages[1].removed.size(), 1u);
    EXPECT_EQ(messages[1].removed.front().path, "posts/p10");
    EXPECT_EQ(docsOf(messages[2].documents), (Docs{{"posts/p01", {{"n", 101}}}}));
    EXPECT_TRUE(messages[2].removed.empty());
}

// While one account's query is being read, others are answered: a get, a
// commit, a listen of a document on the engine thread, a query on the
// other reader.
TEST_F(EngineReadersTest, OthersAreAnsweredWhileAQueryIsRead)
{
    seedPosts(20);
    const uint64_t costly = open();
    engine->receive(costly, queryMessage("mallory", 1, whole()));
    ASSERT_TRUE(gate.awaitEntered(1));
    struct Case {
        const char* name;
        ClientMessage message;
        ServerMessage::Type answer;
        bool read; // a read of its own, held at the gate too
    };
    const std::vector<Case> cases{
        {"get", getMessage("bea", 1, "posts/p03"), ServerMessage::Type::GetResult, false},
        {"commit", commitMessage("bea", 2, {set("profiles/bea", {{"name", "Bea"}})}), ServerMessage::Type::CommitResult,
         false},
        {"listen of a document", getMessage("bea", 3, "profiles/bea", ClientMessage::Type::Listen),
         ServerMessage::Type::Snapshot, false},
        {"query", queryMessage("bea", 4, QuerySpec{"posts", false, {}, {}, 2, {}, {}}), ServerMessage::Type::QueryResult,
         true},
    };
    const uint64_t bystander = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = inboxes.of(bystander).size();
        engine->receive(bystander, c.message);
        if (c.read) {
            ASSERT_TRUE(gate.awaitEntered(2));
            EXPECT_EQ(gate.entered(), (std::vector<QString>{"mallory", "bea"}));
            gate.release(1);
        }
        ASSERT_TRUE(inboxes.awaitCount(bystander, before + 1));
        const ServerMessage answer = inboxes.of(bystander)[before];
        EXPECT_EQ(answer.type, c.answer);
        EXPECT_FALSE(answer.error);
        EXPECT_TRUE(inboxes.of(costly).empty()) << "the costly query is still being read";
    }
    gate.release(0);
    ASSERT_TRUE(inboxes.awaitCount(costly, 1));
    EXPECT_EQ(inboxes.of(costly).front().documents.size(), 20u);
}

// A connection's messages keep their order: those behind its read wait for
// its answer, and see what it saw or later.
TEST_F(EngineReadersTest, AConnectionsAnswersKeepTheirOrder)
{
    seedPosts(3);
    const uint64_t connection = open();
    engine->receive(connection, queryMessage("anna", 1, whole()));
    engine->receive(connection, getMessage("anna", 2, "posts/p01"));
    engine->receive(connection, commitMessage("anna", 3, {set("posts/p01", {{"n", 11}})}));
    engine->receive(connection, queryMessage("anna", 4, whole()));
    ASSERT_TRUE(gate.awaitEntered(1));
    // A message of another connection goes through meanwhile: the engine has
    // served the round, and held back this connection's.
    const uint64_t other = open();
    ASSERT_EQ(ask(other, getMessage("bea", 1, "posts/p02")).type, ServerMessage::Type::GetResult);
    EXPECT_TRUE(inboxes.of(connection).empty());
    gate.release(0);
    ASSERT_TRUE(gate.awaitEntered(2));
    gate.release(1);
    ASSERT_TRUE(inboxes.awaitCount(connection, 4));
    const auto answers = inboxes.of(connection);
    std::vector<uint64_t> order;
    for (const ServerMessage& m : answers)
        order.push_back(m.requestId);
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(docsOf(answers[0].documents).at("posts/p01"), (Map{{"n", 1}}));
    EXPECT_EQ(docsOf(answers[3].documents).at("posts/p01"), (Map{{"n", 11}}));
}

// An account has one read on the readers at a time, however many
// connections it opens: the next reader goes to another account.
TEST_F(EngineReadersTest, AnAccountReadsOnOneReaderAtATime)
{
    seedPosts(5);
    const uint64_t first = open();
    const uint64_t second = open();
    const uint64_t other = open();
    engine->receive(first, queryMessage("mallory", 1, whole()));
    ASSERT_TRUE(gate.awaitEntered(1));
    engine->receive(second, queryMessage("mallory", 1, whole()));
    engine->receive(other, queryMessage("bea", 1, whole()));
    ASSERT_TRUE(gate.awaitEntered(2));
    EXPECT_EQ(gate.entered(), (std::vector<QString>{"mallory", "bea"}));
    gate.release(0);
    ASSERT_TRUE(gate.awaitEntered(3));
    EXPECT_EQ(gate.entered().back(), "mallory");
    gate.releaseAll();
    for (const uint64_t connection : {first, second, other})
        ASSERT_TRUE(inboxes.awaitCount(connection, 1));
}

// A connection that closes stops its read where it is: it reads no further,
// answers nobody, and holds no place among the listened documents.
TEST_F(EngineReadersTest, ClosingAConnectionStopsItsRead)
{
    class Counting : public Rules {
    public:
        bool canReadDocument(const QString& uid, const StoredDocument&, const DocumentReader&) override
        {
            std::lock_guard lock(mutex);
            ++checked[uid];
            return true;
        }
        std::mutex mutex;
        std::map<QString, int> checked;
    };
    auto counting = std::make_shared<Counting>();
    engine->setRules(counting);
    engine->setListenBounds(25, 25);
    seedPosts(20);
    const std::vector<ClientMessage::Type> kinds{ClientMessage::Type::RunQuery, ClientMessage::Type::Listen};
    size_t reads = 0;
    for (const auto kind : kinds) {
        SCOPED_TRACE(int(kind));
        const uint64_t closing = open();
        engine->receive(closing, queryMessage("mallory", 1, whole(), kind));
        ASSERT_TRUE(gate.awaitEntered(++reads));
        engine->closeConnection(closing);
        gate.release(reads - 1);
        // The next read of the same account starts once the first is done.
        const uint64_t again = open();
        engine->receive(again, queryMessage("mallory", 1, whole(), kind));
        ASSERT_TRUE(gate.awaitEntered(++reads));
        gate.release(reads - 1);
        ASSERT_TRUE(inboxes.awaitCount(again, 1));
        const ServerMessage answer = inboxes.of(again).front();
        EXPECT_FALSE(answer.error);
        EXPECT_EQ(answer.documents.size(), 20u); // within the bound: the closed listen holds nothing
        EXPECT_TRUE(inboxes.of(closing).empty());
        engine->closeConnection(again);
    }
    // Each closed read met one document; the others met all.
    std::lock_guard lock(counting->mutex);
    EXPECT_EQ(counting->checked["mallory"], 2 * (1 + 20));
}

} // namespace

namespace {

// Reads that overlap keep the write-ahead log from starting again: past
// its bound no read starts until those running are done, and the log
// starts again from its beginning.
TEST_F(EngineReadersTest, ALongLogHoldsNewReadsUntilItIsCopied)
{
    Engine::Options options{dir.filePath("bounded"), {}};
    options.whileReading = [this](const QString& uid) { gate.enter(uid); };
    options.maxLogPagesWhileReading = 60;
    engine = std::make_shared<Engine>(options);
    seedPosts(5);
    const uint64_t first = open();
    engine->receive(first, queryMessage("anna", 1, whole()));
    ASSERT_TRUE(gate.awaitEntered(1));
    // Large documents make the log long while the read holds its snapshot.
    const uint64_t writer = open();
    const QString text(40 * 1024, QLatin1Char('x'));
    for (int i = 0; i < 4; ++i)
        ASSERT_FALSE(ask(writer, commitMessage("wim", uint64_t(i + 1), {set(QStringLiteral("notes/n%1").arg(i), {{"t", text}})}))
                         .error);
    const uint64_t second = open();
    engine->receive(second, queryMessage("bea", 1, whole()));
    // The engine served that round (a get behind it is answered) and held the read back.
    ASSERT_EQ(ask(writer, getMessage("wim", 9, "posts/p01")).type, ServerMessage::Type::GetResult);
    EXPECT_EQ(gate.entered().size(), 1u);
    gate.release(0);
    ASSERT_TRUE(gate.awaitEntered(2));
    gate.release(1);
    ASSERT_TRUE(inboxes.awaitCount(second, 1));
    EXPECT_EQ(inboxes.of(second).front().documents.size(), 5u);
    // Copied whole while nobody read: the next commit starts the log again.
    ASSERT_FALSE(ask(writer, commitMessage("wim", 10, {set("notes/small", {{"t", 1}})})).error);
    const auto [log, copied] = engine->checkpointAndWait();
    EXPECT_LT(log, 60);
    EXPECT_EQ(copied, log);
}

} // namespace
