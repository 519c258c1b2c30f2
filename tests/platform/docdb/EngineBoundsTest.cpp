#include "DocdbTestSupport.h"

#include "platform/docdb/ChargeKeys.h"
#include "platform/docdb/Codec.h"
#include "platform/docdb/Mutations.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

using namespace docdb_test;

namespace {

Mutation set(const QString& path, Map fields)
{
    return Mutation{Mutation::Kind::Set, path, std::move(fields), {}};
}

Mutation update(const QString& path, Map fields)
{
    return Mutation{Mutation::Kind::Update, path, std::move(fields), {}};
}

Mutation deletion(const QString& path)
{
    return Mutation{Mutation::Kind::Delete, path, {}, {}};
}

// Commits sent by accounts over one connection, as the host's clients send
// them (checked by the rules).
class EngineBoundsTest : public DocdbFixture {
protected:
    void TearDown() override
    {
        if (connection)
            engine->closeConnection(connection);
    }

    ServerMessage send(const QString& uid, std::vector<Mutation> writes, const QString& clientId = {},
                       uint64_t batchId = 0)
    {
        if (!connection)
            connection = engine->openConnection([this](const ServerMessage& m) { replies.push_back(m); });
        ClientMessage commit;
        commit.type = ClientMessage::Type::Commit;
        commit.uid = uid;
        commit.clientId = clientId;
        commit.batchId = batchId;
        commit.writes = std::move(writes);
        const size_t before = replies.size();
        engine->receive(connection, commit);
        engine->readDocumentAndWait("any/x"); // the engine handled it
        EXPECT_EQ(replies.size(), before + 1);
        return replies.back();
    }

    // Anna listens to all notes (request 5) on a fresh connection; returns
    // once the first snapshot is in.
    void annaListensToNotes()
    {
        connection = engine->openConnection([this](const ServerMessage& m) { replies.push_back(m); });
        ClientMessage listen;
        listen.type = ClientMessage::Type::Listen;
        listen.uid = "anna";
        listen.requestId = 5;
        listen.query = QuerySpec{"notes", false, {}, {}, {}, {}, {}};
        engine->receive(connection, listen);
        engine->readDocumentAndWait("any/x");
        ASSERT_EQ(replies.size(), 1u);
        ASSERT_TRUE(replies.back().reset);
    }

    // Rows of every table of the engine's file.
    std::map<std::string, int64_t> rowCounts()
    {
        engine->checkpointAndWait();
        std::map<std::string, int64_t> counts;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(dir.filePath("engine/documents.sqlite").toUtf8().constData(), &db,
                                  SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        std::vector<std::string> tables;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        for (const std::string& table : tables) {
            sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &st, nullptr);
            counts[table] = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return counts;
    }

    int64_t rowsWhere(const char* sql)
    {
        const auto counts = rowCounts(); // checkpointed
        sqlite3* db = nullptr;
        sqlite3_open_v2(dir.filePath("engine/documents.sqlite").toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        const int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        sqlite3_close(db);
        return n;
    }

    uint64_t connection = 0;
    std::vector<ServerMessage> replies;
};

// Refuses every write below "closed/".
class ClosedRules : public Rules {
public:
    std::optional<Error> checkWrite(const QString&, const QString& path, const std::optional<Map>&,
                                    const std::optional<Map>&) override
    {
        return path.startsWith("closed/") ? std::optional<Error>(Error::of(Error::Code::PermissionDenied))
                                          : std::nullopt;
    }
};

} // namespace

// Whatever a refused commit names, under whatever client and batch id, it
// leaves nothing in the store: no outcome, document, index entry,
// collection or charge. A commit of another member still goes through.
TEST_F(EngineBoundsTest, ARefusedCommitLeavesNothingBehind)
{
    engine->setRules(std::make_shared<ClosedRules>());
    engine->setChurchQuota(4096);
    ASSERT_FALSE(send("ben", {set("groups/g1", {{"churchId", "c1"}})}).error);
    const auto before = rowCounts();
    const int64_t used = engine->churchDocumentBytes("c1");

    const QString big(2000, QLatin1Char('x'));
    struct Case {
        const char* name;
        std::vector<Mutation> writes;
        Error::Code code;
    };
    const std::vector<Case> cases{
        {"refused by the rules", {set("open/a", {{"n", 1}}), set("closed/new/sub/doc", {{"n", 1}})},
         Error::Code::PermissionDenied},
        {"update of a missing document", {set("open/b", {{"n", 1}}), Mutation{Mutation::Kind::Update, "open/none", {{"n", 2}}, {}}},
         Error::Code::NotFound},
        {"failed precondition", {set("fresh/c", {{"n", 1}}), Mutation{Mutation::Kind::Verify, "groups/g1", {}, {Precondition::Kind::Missing, {}}}},
         Error::Code::FailedPrecondition},
        {"over the quota", {set("groups/g1/messages/m1", {{"text", big}}), set("groups/g1/messages/m2", {{"text", big}}),
                            set("groups/g1/messages/m3", {{"text", big}})},
         Error::Code::ResourceExhausted},
        {"document too large", {set("open/d", {{"text", QString(1100 * 1024, QLatin1Char('x'))}})},
         Error::Code::InvalidArgument},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        for (int batch = 1; batch <= 3; ++batch) {
            const auto reply = send("mallory", cases[i].writes, QStringLiteral("client-%1-%2").arg(i).arg(batch),
                                    uint64_t(batch));
            ASSERT_TRUE(reply.error) << cases[i].name;
            EXPECT_EQ(reply.error->code, cases[i].code) << cases[i].name;
        }
        // Sent again, the same batch is decided again, and refused again.
        EXPECT_EQ(send("mallory", cases[i].writes, QStringLiteral("client-%1-1").arg(i), 1).error->code, cases[i].code)
            << cases[i].name;
    }
    EXPECT_EQ(rowCounts(), before);
    EXPECT_EQ(engine->churchDocumentBytes("c1"), used);
    EXPECT_FALSE(send("ben", {set("groups/g1/messages/hello", {{"text", "Hallo"}})}, "ben-phone", 1).error);
}

// An account that makes up a new client id for every batch keeps no more
// than a bounded number of them; the newest still answer a batch sent
// again without applying it twice, and another account's outcomes stay.
TEST_F(EngineBoundsTest, ClientIdsOfOneAccountAreBounded)
{
    ASSERT_FALSE(send("anna", {set("notes/anna", {{"n", 1}})}, "anna-phone", 1).error);
    for (int i = 0; i < 100; ++i)
        ASSERT_FALSE(send("mallory", {set("notes/mallory", {{"n", i}})}, QStringLiteral("made-up-%1").arg(i), 1).error);
    EXPECT_EQ(rowsWhere("SELECT count(*) FROM batch_outcomes WHERE uid = 'mallory'"), 32);
    EXPECT_EQ(rowsWhere("SELECT count(DISTINCT client_id) FROM batch_clients WHERE uid = 'mallory'"), 32);

    // The newest batch sent again answers as before and changes nothing.
    const Timestamp stored = engine->readDocumentAndWait("notes/mallory").updateTime;
    const auto again = send("mallory", {set("notes/mallory", {{"n", 99}})}, "made-up-99", 1);
    EXPECT_FALSE(again.error);
    EXPECT_EQ(engine->readDocumentAndWait("notes/mallory").updateTime, stored);
    // The bystander's outcome was kept.
    const Timestamp annas = engine->readDocumentAndWait("notes/anna").updateTime;
    const auto annaAgain = send("anna", {set("notes/anna", {{"n", 1}})}, "anna-phone", 1);
    EXPECT_FALSE(annaAgain.error);
    EXPECT_EQ(engine->readDocumentAndWait("notes/anna").updateTime, annas);

    // A client id far longer than any app's is refused.
    EXPECT_EQ(send("mallory", {set("notes/x", {})}, QString(500, QLatin1Char('c')), 1).error->code,
              Error::Code::InvalidArgument);
}

// A congregation's documents count against its quota beside its files: a
// commit that would pass it is refused, deletions free it, documents below
// a chat count for the chat's congregation, and another congregation still
// writes. The count survives a restart and is rebuilt for an older store.
TEST_F(EngineBoundsTest, DocumentsCountAgainstTheCongregationsQuota)
{
    std::map<QString, int64_t> files;
    const int64_t quota = 64 * 1024;
    engine->setChurchQuota(quota, [&](const QString& church) { return files[church]; });
    ASSERT_FALSE(send("anna", {set("groups/g1", {{"churchId", "c1"}, {"name", "Chor"}})}).error);
    ASSERT_FALSE(send("otto", {set("groups/g2", {{"churchId", "c2"}})}).error);
    const QString text(8 * 1024, QLatin1Char('x'));
    int written = 0;
    std::optional<Error> full;
    for (; written < 20 && !full; ++written)
        full = send("anna", {set(QStringLiteral("groups/g1/messages/m%1").arg(written), {{"text", text}})}).error;
    ASSERT_TRUE(full);
    EXPECT_EQ(full->code, Error::Code::ResourceExhausted);
    EXPECT_TRUE(full->message.startsWith("Der Speicherplatz der Gemeinde ist voll"));
    EXPECT_GE(written, 7);
    EXPECT_LE(engine->churchDocumentBytes("c1"), quota);
    EXPECT_GT(engine->churchDocumentBytes("c1"), quota - 16 * 1024);
    EXPECT_FALSE(send("otto", {set("groups/g2/messages/m1", {{"text", text}})}).error);
    // Below "churches/{c}" counts for c, whatever the document says.
    EXPECT_EQ(send("anna", {set("churches/c1/rooms/r1", {{"churchId", "c2"}, {"text", text}})}).error->code,
              Error::Code::ResourceExhausted);

    // Deleting frees the space; the files count too.
    const int64_t full1 = engine->churchDocumentBytes("c1");
    ASSERT_FALSE(send("anna", {deletion("groups/g1/messages/m0"), deletion("groups/g1/messages/m1")}).error);
    EXPECT_LT(engine->churchDocumentBytes("c1"), full1 - 16 * 1024);
    EXPECT_FALSE(send("anna", {set("groups/g1/messages/again", {{"text", "kurz"}})}).error);
    files["c1"] = quota - engine->churchDocumentBytes("c1");
    EXPECT_EQ(send("anna", {set("groups/g1/messages/more", {{"text", "kurz"}})}).error->code,
              Error::Code::ResourceExhausted);
    files["c1"] = 0;

    // Kept across a restart, and counted again for a store without the counts.
    const int64_t c1 = engine->churchDocumentBytes("c1");
    const int64_t c2 = engine->churchDocumentBytes("c2");
    engine.reset();
    engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});
    EXPECT_EQ(engine->churchDocumentBytes("c1"), c1);
    engine.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.filePath("engine/documents.sqlite").toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE document_charges", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});
    connection = 0;
    EXPECT_EQ(engine->churchDocumentBytes("c1"), c1);
    EXPECT_EQ(engine->churchDocumentBytes("c2"), c2);

    // Deleting everything leaves nothing counted.
    std::vector<Mutation> all;
    for (const auto& d : engine->runQueryAndWait(QuerySpec{"groups/g1/messages", false, {}, {}, {}, {}, {}}))
        all.push_back(deletion(d.path));
    all.push_back(deletion("groups/g1"));
    ASSERT_FALSE(send("anna", all).error);
    EXPECT_EQ(engine->churchDocumentBytes("c1"), 0);
}

// The first commit holds the engine until the test opens the gate, so
// that what the test sends meanwhile waits in the engine's inbox.
class Gate : public Rules {
public:
    std::optional<Error> checkWrite(const QString&, const QString&, const std::optional<Map>&,
                                    const std::optional<Map>&) override
    {
        std::unique_lock lock(mutex);
        entered = true;
        opened.notify_all();
        opened.wait(lock, [this] { return open; });
        return std::nullopt;
    }
    // Until a commit waits at the gate: the engine is busy from then on.
    bool waitUntilHeld()
    {
        std::unique_lock lock(mutex);
        return opened.wait_for(lock, std::chrono::seconds(10), [this] { return entered; });
    }
    bool canReadDocument(const QString&, const StoredDocument&, const DocumentReader&) override
    {
        ++reads;
        return true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    bool entered = false;
    std::atomic<int> reads{0};
};

ClientMessage numberedCommit(const QString& uid, uint64_t requestId, const QString& path, int n)
{
    ClientMessage commit;
    commit.type = ClientMessage::Type::Commit;
    commit.uid = uid;
    commit.requestId = requestId;
    commit.writes = {Mutation{Mutation::Kind::Set, path, {{"n", n}}, {}}};
    return commit;
}

ClientMessage getOf(const QString& uid, uint64_t requestId, const QString& path)
{
    ClientMessage get;
    get.type = ClientMessage::Type::Get;
    get.uid = uid;
    get.requestId = requestId;
    get.path = path;
    return get;
}

// One member's backlog (the hundreds of commits of a large delete) does
// not hold up another member's read, whether it comes on one connection
// or on many, nor do the backlogs of several accounts together: the
// account that used the engine least lately goes next, each connection's
// own messages in order.
TEST_F(EngineBoundsTest, AMembersBacklogDoesNotHoldUpAnothersRead)
{
    struct Setup {
        int connections;
        int accounts;
    };
    for (const auto [connections, accounts] : {Setup{1, 1}, Setup{8, 1}, Setup{6, 6}}) {
        SCOPED_TRACE(testing::Message() << connections << " connections, " << accounts << " accounts");
        const auto heavyAccount = [accounts = accounts](int i) {
            return accounts == 1 ? QStringLiteral("mallory") : QStringLiteral("mallory%1").arg(i % accounts);
        };
        const QString reader = QStringLiteral("anna%1").arg(connections * 10 + accounts); // has used nothing
        auto gate = std::make_shared<Gate>();
        engine->setRules(std::make_shared<Rules>());
        ASSERT_FALSE(engine->applyCommitAndWait({set("chats/big", {{"n", 0}})}).error);
        // The heavy accounts have been at work before (a connection is one account's).
        for (int a = 0; a < accounts; ++a) {
            const uint64_t warm = engine->openConnection([](const ServerMessage&) { });
            engine->receive(warm, getOf(heavyAccount(a), 1, "chats/big"));
            engine->readDocumentAndWait("chats/big");
            engine->closeConnection(warm);
        }
        engine->setRules(gate);

        std::mutex mutex;
        std::vector<std::pair<int, ServerMessage>> answers; // by connection: -1 the bystander
        auto sink = [&](int who) {
            return [&, who](const ServerMessage& m) {
                std::lock_guard lock(mutex);
                answers.emplace_back(who, m);
            };
        };
        std::vector<uint64_t> heavy;
        for (int c = 0; c < connections; ++c)
            heavy.push_back(engine->openConnection(sink(c)));
        const uint64_t bystander = engine->openConnection(sink(-1));
        constexpr int backlog = 200;
        for (int i = 1; i <= backlog; ++i)
            engine->receive(heavy[size_t(i % connections)],
                            numberedCommit(heavyAccount(i % connections), uint64_t(i), "chats/big", i));
        engine->receive(bystander, getOf(reader, 1, "chats/big"));
        gate->release();

        engine->readDocumentAndWait("chats/big");
        std::lock_guard lock(mutex);
        ASSERT_EQ(answers.size(), size_t(backlog + 1));
        size_t position = 0;
        std::map<int, uint64_t> last;
        for (size_t i = 0; i < answers.size(); ++i) {
            const auto& [who, answer] = answers[i];
            EXPECT_FALSE(answer.error) << i;
            if (who < 0) {
                position = i;
                continue;
            }
            EXPECT_GT(answer.requestId, last[who]) << i;
            last[who] = answer.requestId;
        }
        EXPECT_LE(position, 2u);
        for (const uint64_t c : heavy)
            engine->closeConnection(c);
        engine->closeConnection(bystander);
    }
}

// Accounts that have not used the engine lately take their turns in the
// order their messages came, before an account at work; that account's
// connections take turns in the order their messages came too.
TEST_F(EngineBoundsTest, TurnsGoToTheLeastUsedAccountsInTheOrderTheirMessagesCame)
{
    struct Case {
        const char* name;
        std::vector<const char*> arrivals; // "busy1"/"busy2": the busy account's connections
        std::vector<const char*> served;
    };
    const std::vector<Case> cases{
        {"busy first", {"busy1", "busy2", "anna", "ben", "cara"}, {"anna", "ben", "cara", "busy1", "busy2"}},
        {"interleaved", {"anna", "busy2", "ben", "busy1", "cara"}, {"anna", "ben", "cara", "busy2", "busy1"}},
        {"one connection of the busy account", {"cara", "busy1", "busy1", "ben", "anna"},
         {"cara", "ben", "anna", "busy1", "busy1"}},
    };
    ASSERT_FALSE(engine->applyCommitAndWait({set("chats/big", {{"n", 0}})}).error);
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const QString busy = QStringLiteral("busy%1").arg(k);
        const auto account = [&](const QString& name) {
            return name.startsWith("busy") ? busy : name + QString::number(k); // fresh every case
        };
        engine->setRules(std::make_shared<Rules>());
        const uint64_t warm = engine->openConnection([](const ServerMessage&) { });
        engine->receive(warm, getOf(busy, 1, "chats/big"));
        engine->readDocumentAndWait("chats/big");
        engine->closeConnection(warm);
        auto gate = std::make_shared<Gate>();
        engine->setRules(gate);
        const uint64_t holder = engine->openConnection([](const ServerMessage&) { });
        engine->receive(holder, numberedCommit("holder", 1, QStringLiteral("chats/held%1").arg(k), 1));
        ASSERT_TRUE(gate->waitUntilHeld());

        std::mutex mutex;
        std::vector<QString> served;
        std::map<QString, uint64_t> connections;
        uint64_t request = 0;
        for (const char* arrival : c.arrivals) {
            const QString name = QString::fromLatin1(arrival);
            if (!connections.count(name))
                connections[name] = engine->openConnection([&, name](const ServerMessage& m) {
                    std::lock_guard lock(mutex);
                    if (m.type == ServerMessage::Type::GetResult)
                        served.push_back(name);
                });
            engine->receive(connections[name], getOf(account(name), ++request, "chats/big"));
        }
        gate->release();
        engine->readDocumentAndWait("chats/big");
        {
            std::lock_guard lock(mutex);
            std::vector<QString> expected;
            for (const char* name : c.served)
                expected.push_back(QString::fromLatin1(name));
            EXPECT_EQ(served, expected);
        }
        for (const auto& [name, id] : connections)
            engine->closeConnection(id);
        engine->closeConnection(holder);
    }
}

// What waits for the engine is bounded per account, whichever of its
// connections it came on; another account is still taken. A closed
// connection's reads are not served for nobody, its commits still are.
TEST_F(EngineBoundsTest, WaitingRequestsAreBoundedAndGoWithTheirConnection)
{
    engine = std::make_shared<Engine>(Engine::Options{dir.filePath("bounded"), {}, 1000});
    ASSERT_FALSE(engine->applyCommitAndWait({set("chats/big", {{"n", 0}})}).error);
    auto gate = std::make_shared<Gate>();
    engine->setRules(gate);
    const uint64_t holder = engine->openConnection([](const ServerMessage&) { });
    engine->receive(holder, numberedCommit("holder", 1, "chats/held", 1)); // holds the engine
    ASSERT_TRUE(gate->waitUntilHeld());

    const uint64_t first = engine->openConnection([](const ServerMessage&) { });
    const uint64_t second = engine->openConnection([](const ServerMessage&) { });
    const uint64_t other = engine->openConnection([](const ServerMessage&) { });
    EXPECT_TRUE(engine->receive(first, getOf("mallory", 1, "chats/big"), 600));
    EXPECT_FALSE(engine->receive(second, getOf("mallory", 1, "chats/big"), 600));
    EXPECT_TRUE(engine->receive(second, getOf("mallory", 2, "chats/big"), 400));
    EXPECT_TRUE(engine->receive(other, getOf("anna", 1, "chats/big"), 900));

    // Closed while waiting: 50 reads and a commit.
    for (int i = 0; i < 50; ++i)
        engine->receive(first, getOf("mallory", uint64_t(10 + i), "chats/big"));
    engine->receive(first, numberedCommit("mallory", 99, "chats/big", 7));
    engine->closeConnection(first);
    gate->release();
    EXPECT_EQ(engine->readDocumentAndWait("chats/big").fields.at("n"), Value(7));
    EXPECT_LE(gate->reads.load(), 6);
    for (const uint64_t c : {holder, second, other})
        engine->closeConnection(c);
}

// What an account stores outside every congregation has a bound of its
// own: its profile and what lies below it, its device token, and what it
// writes where no congregation is named (a chat of none, a join request).
// Other accounts and congregations still write; deleting frees the space;
// a store made before the accounts were counted counts them once opened.
TEST_F(EngineBoundsTest, AnAccountWithoutACongregationStoresWithinItsOwnBound)
{
    const int64_t bound = 64 * 1024;
    engine->setAccountQuota(bound);
    engine->setChurchQuota(1024 * 1024);
    const QString text(8 * 1024, QLatin1Char('x'));
    const QString lonely = accountChargeKey("lonely");
    ASSERT_FALSE(send("lonely", {set("profiles/lonely", {{"fullName", "Lea"}})}).error);
    ASSERT_FALSE(send("lonely", {set("users/lonely", {{"fcmToken", text}})}).error);
    ASSERT_FALSE(send("lonely", {set("groups/g0", {{"note", text}})}).error);
    ASSERT_FALSE(send("lonely", {set("groups/g0/messages/m0", {{"text", text}})}).error);
    int written = 0;
    std::optional<Error> full;
    for (; written < 20 && !full; ++written)
        full = send("lonely", {set(QStringLiteral("profiles/lonely/hiddenChats/h%1").arg(written), {{"n", text}})}).error;
    ASSERT_TRUE(full);
    EXPECT_EQ(full->code, Error::Code::ResourceExhausted);
    EXPECT_TRUE(full->message.startsWith("Der Speicherplatz deines Kontos ist voll"));
    EXPECT_LE(engine->churchDocumentBytes(lonely), bound);
    EXPECT_GT(engine->churchDocumentBytes(lonely), bound - 16 * 1024);
    // Another account writes, so does a congregation; a chat of none is
    // charged to whoever writes in it, not to the one who made it.
    EXPECT_FALSE(send("otto", {set("profiles/otto", {{"fullName", "Otto"}, {"churchId", "c1"}})}).error);
    EXPECT_FALSE(send("otto", {set("groups/g1", {{"churchId", "c1"}, {"note", text}})}).error);
    EXPECT_FALSE(send("otto", {set("groups/g0/messages/m1", {{"text", text}})}).error);
    EXPECT_GT(engine->churchDocumentBytes(accountChargeKey("otto")), 8 * 1024);
    // A "churchId" that no congregation can have counts for the writer.
    EXPECT_EQ(send("lonely", {set("groups/g2", {{"churchId", "c1/../x"}, {"note", text}})}).error->code,
              Error::Code::ResourceExhausted);
    // Deleting frees it; the files of the account count beside it.
    ASSERT_FALSE(send("lonely", {deletion("groups/g0/messages/m0"), deletion("users/lonely")}).error);
    EXPECT_FALSE(send("lonely", {set("profiles/lonely/hiddenChats/more", {{"n", "kurz"}})}).error);
    engine->setChurchQuota(1024 * 1024, [&](const QString& key) { return key == lonely ? bound : 0; });
    EXPECT_EQ(send("lonely", {set("profiles/lonely/hiddenChats/again", {{"n", "kurz"}})}).error->code,
              Error::Code::ResourceExhausted);
    engine->setChurchQuota(1024 * 1024);

    // All accounts together stay within what the host keeps outside every
    // congregation; a congregation still writes.
    const auto outsideBytes = [&] {
        return engine->churchDocumentBytes(outsideChargeKey());
    };
    const auto accountsBytes = [&] {
        return engine->churchDocumentBytes(lonely) + engine->churchDocumentBytes(accountChargeKey("otto"));
    };
    EXPECT_EQ(outsideBytes(), accountsBytes());
    engine->setAccountQuota(bound, outsideBytes() + 4 * 1024);
    const auto crowded = send("newbie", {set("profiles/newbie", {{"fullName", text}})}).error;
    ASSERT_TRUE(crowded);
    EXPECT_EQ(crowded->code, Error::Code::ResourceExhausted);
    EXPECT_TRUE(crowded->message.contains("Konten ohne Gemeinde")) << crowded->message.toStdString();
    EXPECT_FALSE(send("otto", {set("groups/g1/messages/m2", {{"text", text}})}).error);
    engine->setAccountQuota(bound);

    // A store of an earlier version (its charges without accounts) counts
    // what the accounts' own paths hold once it is opened.
    const int64_t counted = engine->churchDocumentBytes(lonely);
    engine.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.filePath("engine/documents.sqlite").toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM document_charges WHERE church LIKE '~account/%';"
                               "PRAGMA user_version = 1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});
    connection = 0;
    // Only what the profile's path holds: who wrote the chat is not kept.
    EXPECT_GT(engine->churchDocumentBytes(lonely), 0);
    EXPECT_LE(engine->churchDocumentBytes(lonely), counted);
    EXPECT_GT(engine->churchDocumentBytes("c1"), 8 * 1024);
    EXPECT_EQ(outsideBytes(), accountsBytes());
}

// A query of a whole collection with a limit and no order of its own
// reads no further than its limit (the documents it hands out), however
// large the collection: the engine is held for one page, not the whole.
TEST_F(EngineBoundsTest, ALimitedQueryReadsOnlyItsPage)
{
    class Counting : public Rules {
    public:
        bool canReadDocument(const QString&, const StoredDocument& d, const DocumentReader&) override
        {
            if (d.path.startsWith("groups/g1/messages/"))
                seen.insert(d.path);
            return true;
        }
        std::set<QString> seen;
    };
    auto counting = std::make_shared<Counting>();
    engine->setRules(counting);
    std::vector<Mutation> writes;
    for (int i = 0; i < 400; ++i)
        writes.push_back(set(QStringLiteral("groups/g1/messages/m%1").arg(i, 4, 10, QLatin1Char('0')), {{"n", i}}));
    ASSERT_FALSE(engine->applyCommitAndWait(writes).error);

    ClientMessage query;
    query.type = ClientMessage::Type::RunQuery;
    query.uid = "anna";
    query.requestId = 1;
    query.query = QuerySpec{"groups/g1/messages", false, {}, {}, 50, {}, {}};
    connection = engine->openConnection([this](const ServerMessage& m) { replies.push_back(m); });
    engine->receive(connection, query);
    engine->readDocumentAndWait("any/x");
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies.front().documents.size(), 50u);
    EXPECT_EQ(replies.front().documents.front().path, "groups/g1/messages/m0000");
    EXPECT_EQ(replies.front().documents.back().path, "groups/g1/messages/m0049");
    EXPECT_LE(counting->seen.size(), 51u);
    // The next page starts after the last one handed out.
    counting->seen.clear();
    query.query->startAfterId = "m0049";
    query.query->startAfter = Array{};
    engine->receive(connection, query);
    engine->readDocumentAndWait("any/x");
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_EQ(replies.back().documents.size(), 50u);
    EXPECT_EQ(replies.back().documents.front().path, "groups/g1/messages/m0050");
    EXPECT_LE(counting->seen.size(), 51u);
}

// One document holds at most 20 000 entries: its fields and the keys and
// elements of its maps and lists, at every level. A write past it is
// refused, however it nests them and whoever sends it (a member, the host,
// the app before sending); so is a merge, update or array union that would
// take a document past it. Nothing is stored. A document stored past it
// before the bound can still be changed by what adds nothing to it.
TEST_F(EngineBoundsTest, ADocumentHoldsABoundedNumberOfEntries)
{
    ASSERT_EQ(mutations::kMaxDocumentEntries, 20'000u);
    auto keys = [](int n, const char* prefix = "k") {
        Map m;
        for (int i = 0; i < n; ++i)
            m.emplace_hint(m.end(), QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i, 6, 10, QLatin1Char('0')),
                           Value(1));
        return m;
    };
    auto list = [](int n, const Value& element) { return Array(size_t(n), element); };
    const QString base = "profiles/lonely/hiddenChats/base";
    ASSERT_FALSE(send("lonely", {set(base, {{"m", keys(15'000)}})}).error);
    auto hidden = [](const char* id) { return QStringLiteral("profiles/lonely/hiddenChats/") + QLatin1String(id); };
    struct Case {
        const char* name;
        Mutation write;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"a map of all but one entry, beside its field", set(hidden("h1"), {{"m", keys(19'999)}}), true},
        {"one entry more", set(hidden("h2"), {{"m", keys(20'000)}}), false},
        {"nested one level deeper", set(hidden("h3"), {{"reactions", Map{{"lonely", keys(19'999)}}}}), false},
        {"list elements", set(hidden("h4"), {{"readBy", list(20'000, "u")}}), false},
        {"a map in every element", set(hidden("h5"), {{"a", list(10'000, Map{{"x", 1}})}}), false},
        {"fields", set(hidden("h6"), keys(20'001)), false},
        {"the elements of an array union", update(base, {{"readBy", Value::arrayUnion(list(20'000, 1))}}), false},
        {"a merge past the bound", Mutation{Mutation::Kind::Merge, base, {{"m", keys(5'000, "n")}}, {}}, false},
        {"an update past the bound", update(base, {{"more", keys(4'999)}}), false},
        {"a merge up to the bound", Mutation{Mutation::Kind::Merge, base, {{"m", keys(4'999, "n")}}, {}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoredDocument before = engine->readDocumentAndWait(c.write.path);
        const auto error = send("lonely", {c.write}).error;
        const StoredDocument after = engine->readDocumentAndWait(c.write.path);
        if (c.accepted) {
            EXPECT_FALSE(error);
            EXPECT_TRUE(after.exists);
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, mutations::tooManyEntries());
        EXPECT_EQ(after.exists, before.exists);
        EXPECT_EQ(after.updateTime, before.updateTime);
    }
    EXPECT_EQ(mutations::entryCount(engine->readDocumentAndWait(base).fields, 1'000'000), 20'000u);
    // The host's own commits, and the app before it sends anything.
    EXPECT_EQ(engine->applyCommitAndWait({set("churches/c1", keys(20'001))}).error, mutations::tooManyEntries());
    auto app = makeClient();
    EXPECT_EQ(awaitWrite([&](ErrorCallback cb) { app->document("churches/c1").setData(keys(20'001), cb); }),
              mutations::tooManyEntries());
    EXPECT_FALSE(engine->readDocumentAndWait("churches/c1").exists);

    // A document stored past the bound before there was one.
    engine.reset();
    connection = 0;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.filePath("engine/documents.sqlite").toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO documents VALUES('profiles/lonely/hiddenChats', 'old', ?1, 1, 0, 1, 0)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    const QByteArray encoded = codec::encodeFields(Map{{"m", keys(25'000)}});
    sqlite3_bind_blob(st, 1, encoded.constData(), int(encoded.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
    engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});
    const QString old = hidden("old");
    EXPECT_EQ(send("lonely", {update(old, {{"seen", true}})}).error, mutations::tooManyEntries());
    EXPECT_FALSE(send("lonely", {update(old, {{"m.k000000", 2}})}).error);
    EXPECT_FALSE(send("lonely", {update(old, {{"m.k000001", Value::deleteField()}})}).error);
    EXPECT_EQ(engine->readDocumentAndWait(old).fields.at("m").toMap().size(), 24'999u);
    EXPECT_FALSE(send("lonely", {deletion(old)}).error);
}

// A member's commit rewrites at most 8 MiB of stored documents: small
// updates of many large documents are refused before anything is read for
// them, while deleting them, and writing a few, still go through.
TEST_F(EngineBoundsTest, ACommitRewritesABoundedAmountOfStoredDocuments)
{
    ASSERT_FALSE(send("anna", {set("groups/g1", {{"churchId", "c1"}, {"name", "Chor"}})}).error);
    const QString big(900 * 1024, QLatin1Char('x'));
    for (int i = 0; i < 10; ++i)
        ASSERT_FALSE(send("anna", {set(QStringLiteral("groups/g1/messages/m%1").arg(i), {{"text", big}})}).error);
    std::vector<Mutation> touches;
    for (int i = 0; i < 10; ++i)
        touches.push_back(update(QStringLiteral("groups/g1/messages/m%1").arg(i), {{"seen", true}}));
    const auto refused = send("anna", touches).error;
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, Error::Code::InvalidArgument);
    EXPECT_FALSE(engine->readDocumentAndWait("groups/g1/messages/m0").fields.get().count("seen"));
    touches.resize(8);
    EXPECT_FALSE(send("anna", touches).error);
    std::vector<Mutation> deletions;
    for (int i = 0; i < 10; ++i)
        deletions.push_back(deletion(QStringLiteral("groups/g1/messages/m%1").arg(i)));
    EXPECT_FALSE(send("anna", deletions).error);
}

// A member's share of the congregation's documents: what she first wrote
// there. Past it her commits are refused while others still write; her
// changes of another's document stay in that one's share; deleting frees it.
TEST_F(EngineBoundsTest, OneMemberFillsOnlyHerShareOfTheCongregation)
{
    const int64_t share = 48 * 1024;
    engine->setMemberQuota(share);
    ASSERT_FALSE(send("anna", {set("groups/g1", {{"churchId", "c1"}, {"name", "Chor"}})}).error);
    const QString text(8 * 1024, QLatin1Char('x'));
    std::optional<Error> full;
    int written = 0;
    for (; written < 20 && !full; ++written)
        full = send("mallory", {set(QStringLiteral("groups/g1/messages/m%1").arg(written), {{"text", text}})}).error;
    ASSERT_TRUE(full);
    EXPECT_EQ(full->code, Error::Code::ResourceExhausted);
    EXPECT_TRUE(full->message.startsWith("Dein Anteil am Speicherplatz der Gemeinde ist voll"));
    EXPECT_GE(written, 4);
    // Others still write, also into mallory's documents.
    EXPECT_FALSE(send("anna", {set("groups/g1/messages/a1", {{"text", text}})}).error);
    EXPECT_FALSE(send("anna", {update("groups/g1/messages/m0", {{"reactions", Map{{"anna", "🙏"}}}})}).error);
    // Deleting frees her share.
    ASSERT_FALSE(send("mallory", {deletion("groups/g1/messages/m0"), deletion("groups/g1/messages/m1")}).error);
    EXPECT_FALSE(send("mallory", {set("groups/g1/messages/again", {{"text", text}})}).error);
}

// Every member a chat names lists it, and every member of a congregation
// its events: one member makes a bounded number of them in a congregation,
// and one account is listed in a bounded number of chats, so that nobody
// (nor many together) fills another's listens; deleting gives room back.
TEST_F(EngineBoundsTest, OneMemberMakesABoundedNumberOfChatsAndEvents)
{
    const auto chatsWithRuth = [&](const QString& maker, int from, int count) {
        std::vector<Mutation> chats;
        for (int i = from; i < from + count; ++i)
            chats.push_back(set(QStringLiteral("groups/%1%2").arg(maker).arg(i),
                                {{"churchId", "c1"}, {"name", "x"}, {"memberIds", QStringList{maker, "ruth"}}}));
        return send(maker, chats).error;
    };
    for (int batch = 0; batch < 10; ++batch)
        ASSERT_FALSE(chatsWithRuth("a", batch * 500, 500)) << batch;
    const auto refused = send("a", {set("groups/more", {{"churchId", "c1"}, {"name", "x"}})}).error;
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, Error::Code::ResourceExhausted);
    EXPECT_EQ(refused->message, "Du hast in dieser Gemeinde schon 5000 Chats angelegt. Lösche alte Chats, bevor du "
                                "neue anlegst.");
    // Another member, another congregation, events and changes still go.
    EXPECT_FALSE(send("bob", {set("groups/bobs", {{"churchId", "c1"}, {"name", "x"}})}).error);
    EXPECT_FALSE(send("a", {set("groups/elsewhere", {{"churchId", "c2"}, {"name", "x"}})}).error);
    EXPECT_FALSE(send("a", {set("events/e1", {{"churchId", "c1"}, {"title", "Fest"}})}).error);
    EXPECT_FALSE(send("a", {update("groups/a7", {{"name", "y"}})}).error);
    ASSERT_FALSE(send("a", {deletion("groups/a7")}).error);
    EXPECT_FALSE(send("a", {set("groups/more", {{"churchId", "c1"}, {"name", "x"}})}).error);

    // Ruth is listed in the 4999 chats of a; others fill her list to 10000 and no further.
    for (int batch = 0; batch < 10; ++batch)
        ASSERT_FALSE(chatsWithRuth("b", batch * 500, batch == 9 ? 499 : 500)) << batch;
    ASSERT_FALSE(chatsWithRuth("c", 0, 2));
    const auto full = chatsWithRuth("c", 2, 1);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->message, "Ein Mitglied dieses Chats ist schon in 10000 Chats. Es muss zuerst alte Chats verlassen.");
    ASSERT_FALSE(send("ruth", {update("groups/b3", {{"memberIds", QStringList{"b"}}})}).error); // she leaves one
    EXPECT_FALSE(chatsWithRuth("c", 2, 1));
}

// A post's comments, a chat's to-dos and shared files are listed whole:
// each holds a bounded number, whoever writes them.
TEST_F(EngineBoundsTest, CollectionsListedWholeHoldABoundedNumber)
{
    for (int batch = 0; batch < 20; ++batch) {
        std::vector<Mutation> comments;
        for (int i = 0; i < 500; ++i)
            comments.push_back(set(QStringLiteral("posts/p1/comments/k%1").arg(batch * 500 + i), {{"content", "x"}}));
        ASSERT_FALSE(send(QStringLiteral("u%1").arg(batch % 3), comments).error) << batch;
    }
    const auto full = send("anna", {set("posts/p1/comments/more", {{"content", "x"}})}).error;
    ASSERT_TRUE(full);
    EXPECT_EQ(full->code, Error::Code::ResourceExhausted);
    EXPECT_EQ(full->message, "Hier sind schon 10000 Einträge. Lösche alte, bevor du neue anlegst.");
    EXPECT_FALSE(send("anna", {set("posts/p2/comments/k1", {{"content", "x"}})}).error);
    EXPECT_FALSE(send("anna", {set("groups/g1/todos/t1", {{"title", "x"}})}).error);
    ASSERT_FALSE(send("u0", {deletion("posts/p1/comments/k0")}).error);
    EXPECT_FALSE(send("anna", {set("posts/p1/comments/more", {{"content", "x"}})}).error);
}

// What query listens hold in the engine is bounded per account and in all:
// a listen past either bound is refused, changes to open ones still arrive,
// and closing one gives its place back.
TEST_F(EngineBoundsTest, QueryListensHoldABoundedNumberOfDocuments)
{
    engine->setListenBounds(50, 90);
    std::vector<Mutation> writes;
    for (int i = 0; i < 40; ++i)
        writes.push_back(set(QStringLiteral("groups/g1/messages/m%1").arg(i), {{"n", i}}));
    ASSERT_FALSE(engine->applyCommitAndWait(writes).error);
    connection = engine->openConnection([this](const ServerMessage& m) { replies.push_back(m); });
    uint64_t nextId = 1;
    const auto listen = [&](const QString& uid) {
        ClientMessage m;
        m.type = ClientMessage::Type::Listen;
        m.uid = uid;
        m.requestId = nextId++;
        m.query = QuerySpec{"groups/g1/messages", false, {}, {}, {}, {}, {}};
        engine->receive(connection, m);
        engine->readDocumentAndWait("any/x");
        return replies.back();
    };
    const ServerMessage first = listen("anna");
    ASSERT_EQ(first.type, ServerMessage::Type::Snapshot);
    EXPECT_EQ(first.documents.size(), 40u);
    const ServerMessage second = listen("anna");
    ASSERT_EQ(second.type, ServerMessage::Type::ListenError);
    EXPECT_EQ(second.error->code, Error::Code::ResourceExhausted);
    EXPECT_EQ(listen("ben").type, ServerMessage::Type::Snapshot); // two fit in all, a third does not
    EXPECT_EQ(listen("cara").type, ServerMessage::Type::ListenError);
    // Open listens still get every change, past the bound too.
    const size_t before = replies.size();
    ASSERT_FALSE(engine->applyCommitAndWait({set("groups/g1/messages/new", {{"n", 99}})}).error);
    engine->readDocumentAndWait("any/x");
    EXPECT_EQ(replies.size(), before + 2);
    // Anna's listen closed: its place is free again.
    ClientMessage stop;
    stop.type = ClientMessage::Type::Unlisten;
    stop.uid = "anna";
    stop.requestId = first.requestId;
    engine->receive(connection, stop);
    const ServerMessage cara = listen("cara");
    EXPECT_EQ(cara.type, ServerMessage::Type::Snapshot);
    // Past the bound for all, an account holding few is not refused: the one
    // holding the most gives up its largest listen, which ends.
    ClientMessage few;
    few.type = ClientMessage::Type::Listen;
    few.uid = "dora";
    few.requestId = nextId++;
    few.query = QuerySpec{"groups/g1/messages", false, {}, {}, 15, {}, {}};
    const size_t sent = replies.size();
    engine->receive(connection, few);
    engine->readDocumentAndWait("any/x");
    ASSERT_EQ(replies.size(), sent + 2);
    const ServerMessage ended = replies[sent];
    EXPECT_EQ(ended.type, ServerMessage::Type::ListenError);
    EXPECT_EQ(ended.error->code, Error::Code::ResourceExhausted);
    EXPECT_TRUE(ended.requestId == cara.requestId || ended.requestId == 3) << ended.requestId; // Cara's or Ben's
    EXPECT_EQ(replies.back().type, ServerMessage::Type::Snapshot);
    EXPECT_EQ(replies.back().documents.size(), 15u);
}

// Commits that wait while the engine is busy go to disk and to listeners
// together: a listener gets them in a few snapshots, not in one for every
// commit or two, and every commit is answered.
TEST_F(EngineBoundsTest, CommitsWaitingForTheEngineGoOutInFewGroups)
{
    auto gate = std::make_shared<Gate>();
    engine->setRules(gate);
    std::atomic<int> snapshots{0};
    std::atomic<int> changed{0}; // documents the snapshots carried
    const uint64_t watcher = engine->openConnection([&](const ServerMessage& m) {
        if (m.type == ServerMessage::Type::Snapshot) {
            ++snapshots;
            changed += int(m.documents.size());
        }
    });
    ClientMessage listen;
    listen.type = ClientMessage::Type::Listen;
    listen.uid = "watcher";
    listen.requestId = 1;
    listen.query = QuerySpec{"chats", false, {}, {}, {}, {}, {}};
    engine->receive(watcher, listen);
    ASSERT_TRUE(testing_support::waitUntil([&] { return snapshots == 1; }));

    std::atomic<int> answered{0};
    const uint64_t writer = engine->openConnection([&](const ServerMessage& m) {
        if (m.type == ServerMessage::Type::CommitResult && !m.error)
            ++answered;
    });
    constexpr int kCommits = 100;
    engine->receive(writer, numberedCommit("anna", 1, "chats/c0", 0)); // holds the engine
    ASSERT_TRUE(gate->waitUntilHeld());
    for (int i = 1; i < kCommits; ++i)
        engine->receive(writer, numberedCommit("anna", uint64_t(i + 1), QStringLiteral("chats/c%1").arg(i), i));
    gate->release();
    ASSERT_TRUE(testing_support::waitUntil([&] { return answered == kCommits; }));
    engine->readDocumentAndWait("any/x");
    EXPECT_EQ(changed, kCommits);
    // One group for all of them, or a few where the machine is slow; pairs
    // of commits would make fifty.
    EXPECT_LE(snapshots - 1, 20);
    engine->closeConnection(writer);
    engine->closeConnection(watcher);
}

// While a connection is backed up its listens' changes wait, each document
// once in its newest state, and go out when it
// catches up; a document that came and went stays a removal. Afterwards
// changes go out at once again.
TEST_F(EngineBoundsTest, ABackedUpConnectionGetsEachDocumentsNewestStateOnce)
{
    ASSERT_FALSE(engine->applyCommitAndWait({set("notes/b", {{"v", 1}}), set("notes/c", {{"v", 1}})}).error);
    ASSERT_NO_FATAL_FAILURE(annaListensToNotes());

    engine->setBackedUp(connection, true);
    for (auto writes : std::vector<std::vector<Mutation>>{{update("notes/b", {{"v", 2}})},
                                                         {update("notes/b", {{"v", 3}}), set("notes/a", {{"v", 1}})},
                                                         {deletion("notes/c"), set("notes/d", {{"v", 1}})},
                                                         {deletion("notes/d")}})
        ASSERT_FALSE(engine->applyCommitAndWait(std::move(writes)).error);
    engine->readDocumentAndWait("any/x");
    EXPECT_EQ(replies.size(), 1u) << "changes went out while backed up";

    engine->setBackedUp(connection, false);
    engine->readDocumentAndWait("any/x");
    ASSERT_EQ(replies.size(), 2u);
    const ServerMessage& held = replies.back();
    EXPECT_EQ(held.type, ServerMessage::Type::Snapshot);
    EXPECT_EQ(held.requestId, 5u);
    EXPECT_FALSE(held.reset);
    std::vector<std::pair<QString, int64_t>> documents, removed;
    for (const auto& d : held.documents)
        documents.emplace_back(d.path, d.fields.get().at("v").toInteger());
    for (const auto& d : held.removed)
        removed.emplace_back(d.path, d.exists);
    std::sort(documents.begin(), documents.end());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(documents, (std::vector<std::pair<QString, int64_t>>{{"notes/a", 1}, {"notes/b", 3}}));
    EXPECT_EQ(removed, (std::vector<std::pair<QString, int64_t>>{{"notes/c", 0}, {"notes/d", 0}}));

    ASSERT_FALSE(engine->applyCommitAndWait({update("notes/a", {{"v", 2}})}).error);
    engine->readDocumentAndWait("any/x");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies.back().documents.size(), 1u);
}

// Hides "notes/geheim" once told to.
class HidingRules : public Rules {
public:
    bool canReadDocument(const QString&, const StoredDocument& d, const DocumentReader&) override
    {
        return !(hide && d.path == "notes/geheim");
    }
    std::atomic<bool> hide{false};
};

// What a change message carries, as "small:" or "large:" and its documents
// sorted ("notes/a=2", a removal "-notes/a", a removal that still carries
// fields "-notes/a{…}").
std::string changeOf(const ServerMessage& m)
{
    std::vector<std::string> parts;
    for (const auto& d : m.documents)
        parts.push_back(d.path.toStdString() + "=" + std::to_string(d.fields.get().at("v").toInteger()));
    for (const auto& d : m.removed)
        parts.push_back("-" + d.path.toStdString() + (d.fields.get().empty() ? "" : "{…}"));
    std::sort(parts.begin(), parts.end());
    std::string out = m.largeChange ? "large:" : "small:";
    for (const auto& part : parts)
        out += " " + part;
    return out;
}

// Small changes and large ones are held back apart: while the large ones
// wait, a small one goes at once (each document alone and those of one
// message together counted), and the other way round. What waits goes out
// as it then stands when its kind may go again, small ones first; a state
// sent at once drops what waited of it, so no older state follows it; a
// document the account may no longer read goes as a bare removal. A
// message of which nothing waits goes whole.
TEST_F(EngineBoundsTest, SmallAndLargeChangesAreHeldBackApart)
{
    const auto rules = std::make_shared<HidingRules>();
    engine->setRules(rules);
    const QString large = QString(30'000, 'g'); // past the small bound alone
    const QString half = QString(12'000, 'h');  // small alone, not two of them with more
    const auto note = [](int v, const QString& text = {}) {
        Map fields{{"v", v}};
        if (!text.isEmpty())
            fields["text"] = text;
        return fields;
    };
    ASSERT_FALSE(engine->applyCommitAndWait({set("notes/gross", note(1, large)), set("notes/chat", note(1)),
                                             set("notes/geheim", note(1, large))})
                     .error);
    ASSERT_NO_FATAL_FAILURE(annaListensToNotes());

    const struct {
        const char* what;
        bool holdLarge, holdSmall;
        bool hide; // the account may no longer read notes/geheim
        std::vector<Mutation> writes;
        std::vector<std::string> sent;
    } steps[] = {
        {"large ones held: large changes wait", true, false, false,
         {update("notes/gross", note(2, large)), update("notes/geheim", note(2, large))}, {}},
        {"a small change goes at once", true, false, false, {update("notes/chat", note(2))}, {"small: notes/chat=2"}},
        {"of one commit the small part goes", true, false, false,
         {update("notes/gross", note(3, large)), update("notes/chat", note(3))}, {"small: notes/chat=3"}},
        {"small ones together past the bound: the rest waits", true, false, false,
         {set("notes/halb1", note(1, half)), set("notes/halb2", note(1, half)), set("notes/halb3", note(1, half)),
          set("notes/halb4", note(1, half)), set("notes/halb5", note(1, half)), set("notes/halb6", note(1, half))},
         {"small: notes/halb1=1"}},
        {"a held document turned small goes now", true, false, false, {update("notes/halb2", note(2))},
         {"small: notes/halb2=2"}},
        {"small ones held too: nothing goes", true, true, true,
         {update("notes/chat", note(4)), update("notes/gross", note(4, large))}, {}},
        {"large ones free again: they go as they stand, the small ones still wait", false, true, true, {},
         {"large: notes/gross=4"}},
        {"a large change goes at once while small ones wait", false, true, true,
         {update("notes/gross", note(5, large))}, {"large: notes/gross=5"}},
        {"only small ones free: up to the bound, the hidden one bare", true, false, true, {},
         {"small: -notes/geheim notes/chat=4 notes/halb3=1"}},
        {"all free: the rest", false, false, true, {}, {"large: notes/halb4=1 notes/halb5=1 notes/halb6=1"}},
        {"nothing held: a message goes whole", false, false, true,
         {update("notes/chat", note(5)), update("notes/gross", note(6, large))}, {"large: notes/chat=5 notes/gross=6"}},
        {"and a small one alone as small", false, false, true, {update("notes/chat", note(6))}, {"small: notes/chat=6"}},
    };
    for (const auto& step : steps) {
        const size_t before = replies.size();
        rules->hide = step.hide;
        engine->holdChanges(connection, step.holdLarge, step.holdSmall);
        if (!step.writes.empty())
            ASSERT_FALSE(engine->applyCommitAndWait(step.writes).error) << step.what;
        engine->readDocumentAndWait("any/x");
        std::vector<std::string> sent;
        for (size_t i = before; i < replies.size(); ++i) {
            EXPECT_EQ(replies[i].type, ServerMessage::Type::Snapshot) << step.what;
            EXPECT_FALSE(replies[i].reset) << step.what;
            sent.push_back(changeOf(replies[i]));
        }
        EXPECT_EQ(sent, step.sent) << step.what;
    }
}

// Past the bound for all, listens give way in the order their accounts came:
// accounts made after a member, each holding a little less than she does,
// cannot end her listen (theirs is refused), and her new listen ends one of
// theirs, however small. An account made before all of them that joins a
// congregation afterwards came when it joined.
TEST_F(EngineBoundsTest, ListensOfAccountsThatCameLaterGiveWayFirst)
{
    engine->setListenBounds(100, 120);
    std::vector<Mutation> writes;
    for (int i = 0; i < 40; ++i)
        writes.push_back(set(QStringLiteral("groups/g1/messages/m%1").arg(i), {{"n", i}}));
    ASSERT_FALSE(engine->applyCommitAndWait(writes).error);
    for (const char* uid : {"x0", "ruth", "x1", "x2", "x3"}) // one after another
        ASSERT_FALSE(engine->applyCommitAndWait({set(QStringLiteral("profiles/") + uid, {{"fullName", uid}})}).error);
    ASSERT_FALSE(engine->applyCommitAndWait({update("profiles/x0", {{"churchId", "c1"}})}).error);
    connection = engine->openConnection([this](const ServerMessage& m) { replies.push_back(m); });
    uint64_t nextId = 1;
    const auto listen = [&](const QString& uid, std::optional<int> limit) {
        ClientMessage m;
        m.type = ClientMessage::Type::Listen;
        m.uid = uid;
        m.requestId = nextId++;
        m.query = QuerySpec{"groups/g1/messages", false, {}, {}, limit, {}, {}};
        const size_t before = replies.size();
        engine->receive(connection, m);
        engine->readDocumentAndWait("any/x");
        return std::vector<ServerMessage>(replies.begin() + before, replies.end());
    };
    ASSERT_EQ(listen("ruth", {}).back().documents.size(), 40u);
    ASSERT_EQ(listen("x1", 39).back().documents.size(), 39u);
    ASSERT_EQ(listen("x0", 39).back().documents.size(), 39u);
    const auto second = listen("x2", 39);
    ASSERT_EQ(second.size(), 2u) << "the account that joined last kept its listen";
    EXPECT_EQ(second.front().type, ServerMessage::Type::ListenError);
    EXPECT_EQ(second.front().requestId, 3u);
    EXPECT_EQ(second.back().documents.size(), 39u);
    const auto third = listen("x3", 39);
    ASSERT_EQ(third.size(), 1u) << "a listen gave way to a later account";
    EXPECT_EQ(third.back().type, ServerMessage::Type::ListenError);
    EXPECT_EQ(third.back().error->code, Error::Code::ResourceExhausted);

    const auto ruths = listen("ruth", 15);
    ASSERT_EQ(ruths.size(), 2u);
    EXPECT_EQ(ruths.front().type, ServerMessage::Type::ListenError);
    EXPECT_TRUE(ruths.front().requestId == 2 || ruths.front().requestId == 4) << ruths.front().requestId;
    EXPECT_EQ(ruths.back().type, ServerMessage::Type::Snapshot);
    EXPECT_EQ(ruths.back().documents.size(), 15u);
}
