// Document database benchmarks. Every benchmark does its work once through
// the document database and once with plain SQLite (WAL, one transaction,
// same rows), and reports both and their ratio: "docdb_us", "sqlite_us",
// "ratio" (docdb / sqlite).

#include "BenchSupport.h"
#include "platform/docdb/AccessRules.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "platform/docdb/Sqlite.h"
#include "platform/net/WireCodec.h"
#include "core/Settings.h"
#include "services/DatabaseService.h"
#include "viewmodels/chat/ChatViewModel.h"
#include "viewmodels/shell/UnreadViewModel.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

using namespace docdb;

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the fraction, as the target type counts in double: 1 500 ns become 1.5.
double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// CPU time the process (all of its threads) has used so far.
double processCpuMicros()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // Seconds and nanoseconds joined as microseconds: 2 s and 500 000 ns give 2 000 500.
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Plain SQLite with one JSON document per row and an index on the time
// column, the form a hand-written store would take; as durable as the
// engine (every commit synced to disk before it counts).
class PlainStore {
public:
    // The insert is prepared last because SQLite compiles a statement against the tables that
    // exist at that moment. The file must be new: CREATE TABLE fails on one that has the table
    // already.
    explicit PlainStore(const QString& file)
    {
        db.open(file);
        db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                "CREATE TABLE docs(parent TEXT NOT NULL, id TEXT NOT NULL, ts INTEGER, data TEXT NOT NULL,"
                " PRIMARY KEY(parent, id)) WITHOUT ROWID;"
                "CREATE INDEX docs_ts ON docs(parent, ts);");
        // Replaces a row with the same parent and id, as a Set on the document side writes to a
        // given path. The parameters are parent, id, time and JSON, in the order of the table's
        // columns.
        insert = db.prepare("INSERT OR REPLACE INTO docs VALUES(?1, ?2, ?3, ?4)");
    }
    // Declared before the statement so that it is destroyed after it; a statement belongs to its
    // open database.
    sqlite::Database db;
    sqlite::Statement insert;
};

// Times `docdb` and `plain` once per iteration; the benchmark's own time is
// that of the document database.
template <typename A, typename B>
void measure(benchmark::State& state, A docdb, B plain)
{
    double docdbTotal = 0, plainTotal = 0;
    for (auto _ : state) {
        // Both sides run back to back in each iteration, the document database first, so a slow
        // phase of the machine tends to touch both. The middle reading ends one span and starts
        // the other.
        const auto t0 = Clock::now();
        docdb();
        const auto t1 = Clock::now();
        plain();
        const auto t2 = Clock::now();
        // Only the first span is reported as the iteration's time, which is why the benchmarks
        // that call this are registered with UseManualTime.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        docdbTotal += micros(t1 - t0);
        plainTotal += micros(t2 - t1);
    }
    const double n = double(state.iterations());
    state.counters["docdb_us"] = docdbTotal / n;
    state.counters["sqlite_us"] = plainTotal / n;
    // Taken from the totals, so long iterations weigh more than in a mean of single ratios: 3 000
    // µs against 1 500 µs gives 2.
    state.counters["ratio"] = docdbTotal / plainTotal;
}

// The fields of a message as the sender u1 writes it. The time is left to the engine; callers that
// need a known order or a client's time overwrite "timestamp" afterwards.
Map messageFields(int i)
{
    return {{"senderId", "u1"},
            {"text", QStringLiteral("Nachricht Nummer %1 mit etwas Text").arg(i)},
            {"timestamp", Value::serverTimestamp()},
            {"recipientIds", Array{"u2", "u3", "u4"}},
            {"deliveredTo", Array{}},
            {"readBy", Array{"u1"}},
            {"type", "text"}};
}

// Fills the chat groups/g with `count` messages on both sides.
void fillChat(Engine& engine, PlainStore& plain, int count)
{
    // One transaction spans the whole fill, so the plain side does not pay for a disk sync with
    // every row.
    sqlite::Transaction tx(plain.db);
    std::vector<Mutation> writes;
    for (int i = 0; i < count; ++i) {
        Map fields = messageFields(i);
        // One second apart, so the order by time is the order of i and the newest message is the
        // one with the highest number.
        const Timestamp at{1'700'000'000 + i, 0};
        fields["timestamp"] = Value(at);
        writes.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("groups/g/messages/m%1").arg(i), fields, {}});
        // Commits in groups of 500 and then the rest: 1 200 messages go as 500, 500 and 200. The
        // exchange leaves an empty vector for the next group. With a count of 0 the loop never
        // runs and nothing is committed.
        if (writes.size() == 500 || i + 1 == count)
            engine.applyCommitAndWait(std::exchange(writes, {}));
        plain.insert.reset()
            .bind(1, QStringLiteral("groups/g/messages"))
            .bind(2, QStringLiteral("m%1").arg(i))
            .bind(3, at.seconds)
            .bind(4, QStringLiteral("{\"senderId\":\"u1\",\"text\":\"Nachricht Nummer %1 mit etwas Text\","
                                    "\"timestamp\":%2,\"recipientIds\":[\"u2\",\"u3\",\"u4\"],"
                                    "\"deliveredTo\":[],\"readBy\":[\"u1\"],\"type\":\"text\"}")
                         .arg(i)
                         .arg(at.seconds))
            .exec();
    }
    tx.commit();
}

// One message with the updates of its group and channel, committed as the
// app sends it, into a chat that already holds (argument) messages.
void BM_MessageBatchCommit(benchmark::State& state)
{
    // Declared first, so the folder is removed only after the engine and the plain store inside it
    // are gone.
    QTemporaryDir dir;
    Engine engine(Engine::Options{dir.filePath("engine"), {}});
    PlainStore plain(dir.filePath("plain.sqlite"));
    // The group and the channel that each timed commit updates. They are made on both sides before
    // timing; a plain UPDATE without its row would change nothing and cost too little.
    engine.applyCommitAndWait({Mutation{Mutation::Kind::Set, "groups/g", {{"name", "Chor"}}, {}},
                               Mutation{Mutation::Kind::Set, "channels/c", {{"name", "Chor"}}, {}}});
    plain.db.exec("INSERT INTO docs VALUES('groups', 'g', NULL, '{\"name\":\"Chor\"}');"
                  "INSERT INTO docs VALUES('channels', 'c', NULL, '{\"name\":\"Chor\"}');");
    fillChat(engine, plain, int(state.range(0)));
    // Sets four fields within the stored JSON, the same ones as the document update below. Parent
    // and id form the primary key, so each call touches one row.
    auto update = plain.db.prepare(
        "UPDATE docs SET data = json_set(data, '$.lastMessageId', ?1, '$.lastMessageAt', ?2,"
        " '$.lastMessageText', ?3, '$.lastMessageReadBy', json_array('u1')) WHERE parent = ?4 AND id = ?5");
    int i = 0;
    measure(
        state,
        [&] {
            // A new generated id for each message, so the chat grows with every iteration and i
            // only varies the text.
            const QString id = Database::generateId();
            const Map last = {{"lastMessageId", id},
                              {"lastMessageAt", Value::serverTimestamp()},
                              {"lastMessageText", "Nachricht"},
                              {"lastMessageReadBy", Array{"u1"}}};
            // One commit for all three writes, matched on the plain side by one transaction with
            // an insert and two updates.
            const auto r = engine.applyCommitAndWait(
                {Mutation{Mutation::Kind::Set, "groups/g/messages/" + id, messageFields(i++), {}},
                 Mutation{Mutation::Kind::Update, "groups/g", last, {}},
                 Mutation{Mutation::Kind::Update, "channels/c", last, {}}});
            if (r.error)
                state.SkipWithError("commit failed");
        },
        [&] {
            const QString id = Database::generateId();
            const int64_t now = QDateTime::currentMSecsSinceEpoch();
            sqlite::Transaction tx(plain.db);
            plain.insert.reset()
                .bind(1, QStringLiteral("groups/g/messages"))
                .bind(2, id)
                .bind(3, now)
                .bind(4, QStringLiteral("{\"senderId\":\"u1\",\"text\":\"Nachricht Nummer %1 mit etwas Text\","
                                        "\"timestamp\":%2,\"recipientIds\":[\"u2\",\"u3\",\"u4\"],"
                                        "\"deliveredTo\":[],\"readBy\":[\"u1\"],\"type\":\"text\"}")
                             .arg(i)
                             .arg(now))
                .exec();
            // The first letter of the parent picks the id: "groups" goes with g, "channels" with
            // c, the two rows inserted before the fill.
            for (const char* parent : {"groups", "channels"})
                update.reset()
                    .bind(1, id)
                    .bind(2, now)
                    .bind(3, QStringLiteral("Nachricht"))
                    .bind(4, QString::fromLatin1(parent))
                    .bind(5, QString::fromLatin1(parent[0] == 'g' ? "g" : "c"))
                    .exec();
            // Inside the timed span on purpose: with synchronous=FULL the commit is where SQLite
            // waits for the disk.
            tx.commit();
        });
}
// Compares an empty chat with one of 100 000 messages (300 in a smoke run), which shows whether
// the cost of a commit grows with the size of the chat.
BENCHMARK(BM_MessageBatchCommit)
    ->Arg(0)
    ->Arg(bench::sized(100'000))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Apply(bench::smokeOnce);

// Adds one reader to the "deliveredTo" list of 400 messages in a single commit, as happens when a
// member receives a backlog. The lists grow by one entry with each iteration, on both sides alike.
void BM_ArrayUnion400(benchmark::State& state)
{
    QTemporaryDir dir;
    Engine engine(Engine::Options{dir.filePath("engine"), {}});
    PlainStore plain(dir.filePath("plain.sqlite"));
    std::vector<Mutation> create;
    {
        // The block ends the transaction before the timed part opens its own on the same
        // connection; SQLite does not nest them.
        sqlite::Transaction tx(plain.db);
        for (int i = 0; i < 400; ++i) {
            create.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("groups/g/messages/m%1").arg(i),
                                      messageFields(i), {}});
            plain.insert.reset()
                .bind(1, QStringLiteral("groups/g/messages"))
                .bind(2, QStringLiteral("m%1").arg(i))
                .bind(3, int64_t(i))
                .bind(4, QStringLiteral("{\"senderId\":\"u1\",\"text\":\"Nachricht Nummer %1 mit etwas Text\","
                                        "\"timestamp\":%1,\"recipientIds\":[\"u2\",\"u3\",\"u4\"],"
                                        "\"deliveredTo\":[],\"readBy\":[\"u1\"],\"type\":\"text\"}")
                             .arg(i))
                .exec();
        }
        tx.commit();
    }
    engine.applyCommitAndWait(create);
    // Adds the reader unless it is there already, as array union does.
    auto unionStmt = plain.db.prepare(
        "UPDATE docs SET data = json_insert(data, '$.deliveredTo[#]', ?1) WHERE parent = ?2 AND id = ?3"
        " AND NOT EXISTS (SELECT 1 FROM json_each(docs.data, '$.deliveredTo') WHERE value = ?1)");
    // Read by the first lambda and advanced by the second, so both add the same reader in one
    // iteration and a new one in the next. If the name stayed the same, the plain UPDATE would
    // find it in the list and write nothing.
    int round = 0;
    measure(
        state,
        [&] {
            const QString uid = QStringLiteral("reader%1").arg(round);
            std::vector<Mutation> writes;
            writes.reserve(400);
            for (int i = 0; i < 400; ++i)
                writes.push_back(Mutation{Mutation::Kind::Update, QStringLiteral("groups/g/messages/m%1").arg(i),
                                          {{"deliveredTo", Value::arrayUnion({uid})}}, {}});
            // One commit carries all 400 updates, like the single transaction around the plain
            // loop.
            if (engine.applyCommitAndWait(std::move(writes)).error)
                state.SkipWithError("commit failed");
        },
        [&] {
            const QString uid = QStringLiteral("reader%1").arg(round++);
            sqlite::Transaction tx(plain.db);
            for (int i = 0; i < 400; ++i)
                unionStmt.reset()
                    .bind(1, uid)
                    .bind(2, QStringLiteral("groups/g/messages"))
                    .bind(3, QStringLiteral("m%1").arg(i))
                    .exec();
            tx.commit();
        });
}
BENCHMARK(BM_ArrayUnion400)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(bench::smokeOnce);

void BM_Newest200Of100000(benchmark::State& state)
{
    const int total = int(bench::sized(100'000));
    QTemporaryDir dir;
    Engine engine(Engine::Options{dir.filePath("engine"), {}});
    PlainStore plain(dir.filePath("plain.sqlite"));
    fillChat(engine, plain, total);
    // The number of rows both sides must return. Even a smoke run's 300 messages are enough for
    // the full 200.
    const int wanted = std::min(total, 200);
    // The same question as the SELECT below: this one collection, newest first, cut off at the
    // wanted number.
    const QuerySpec newest{"groups/g/messages", false, {}, {{"timestamp", true}}, wanted, {}, {}};
    // The index on (parent, ts) serves both the filter and the order, so SQLite can walk it
    // backwards and stop after 200 rows instead of sorting the chat.
    auto select = plain.db.prepare("SELECT id, data FROM docs WHERE parent = ?1 ORDER BY ts DESC LIMIT 200");
    measure(
        state,
        [&] {
            const auto docs = engine.runQueryAndWait(newest);
            // A wrong count fails the benchmark, so a query that returns too little can't pass as
            // a fast one.
            if (int(docs.size()) != wanted)
                state.SkipWithError("wrong result");
            benchmark::DoNotOptimize(docs);
        },
        [&] {
            select.reset().bind(1, QStringLiteral("groups/g/messages"));
            int rows = 0;
            // Fetches the JSON of every row; stepping alone would leave out the work of reading
            // the data.
            while (select.step()) {
                benchmark::DoNotOptimize(select.blob(1));
                ++rows;
            }
            if (rows != wanted)
                state.SkipWithError("wrong plain result");
        });
}
BENCHMARK(BM_Newest200Of100000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(bench::smokeOnce);

// A message written by one client until the listener of another client
// shows it, with 1 000 listeners active on the reader: the writer's commit
// reaches the engine, is stored there (synced to disk) and goes out to the
// reader as a change of its newest 50 messages. Plain SQLite doing the same:
// one synced transaction storing the row, then the newest 50 read back.
void BM_CommitToOtherClientsListener1000(benchmark::State& state)
{
    QTemporaryDir dir;
    auto engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});
    // Writer and reader are separate clients with a cache file each; the engine is all they share,
    // so a message can reach the reader only through it.
    Database writer(std::make_shared<InProcessTransport>(engine), {dir.filePath("writer.sqlite"), {}});
    Database reader(std::make_shared<InProcessTransport>(engine), {dir.filePath("reader.sqlite"), {}});
    PlainStore plain(dir.filePath("plain.sqlite"));
    auto newestPlain = plain.db.prepare("SELECT id, data FROM docs WHERE parent = ?1 ORDER BY ts DESC LIMIT 50");
    std::vector<ListenerRegistration> registrations;
    int ready = 0;
    QString newest; // id of the newest message the watched listener shows
    // The one query the timed messages fall into. The SELECT on the plain side asks for the same
    // newest 50.
    auto watched = reader.collection("groups/g0/messages").orderBy("timestamp", true).limit(50);
    registrations.push_back(watched.addSnapshotListener([&](const QuerySnapshot& s, const std::optional<Error>&) {
        if (!s.isEmpty())
            newest = s.documents().front().id();
        ++ready;
    }));
    // The watched listener counts as one of them, so the loop starts at 1 and adds 999 more, 500
    // on single documents and 499 on queries. None of these covers groups/g0/messages, so they are
    // load beside the change and not receivers of it.
    const int listeners = int(bench::sized(1000));
    for (int i = 1; i < listeners; ++i) {
        // The first parameter is generic because document and query listeners hand over different
        // snapshot types.
        auto cb = [&ready](const auto&, const std::optional<Error>&) { ++ready; };
        if (i % 2)
            registrations.push_back(reader.document(QStringLiteral("groups/g%1").arg(i)).addSnapshotListener(cb));
        else
            registrations.push_back(reader.collection(QStringLiteral("groups/g%1/messages").arg(i))
                                        .orderBy("timestamp", true)
                                        .limit(50)
                                        .addSnapshotListener(cb));
    }
    // Waits for the first snapshots before timing, so the cost of starting the listeners stays out
    // of the samples.
    if (!bench::waitUntil([&] { return ready >= listeners; })) {
        state.SkipWithError("the listeners never had their first snapshots");
        return;
    }
    std::vector<double> samples;
    int i = 0;
    measure(
        state,
        [&] {
            const auto start = Clock::now();
            Map fields = messageFields(i++);
            // The client's own time takes the place of the server timestamp, which makes the
            // message the newest of the collection, and so the first document of the watched
            // snapshot.
            fields["timestamp"] = Value(Timestamp::now());
            auto ref = writer.collection("groups/g0/messages").document();
            ref.setData(fields);
            // The wait runs the event loop, in which the watched listener gets its snapshot and
            // sets `newest`. The comparison by id makes sure that it is this message and not the
            // one before.
            if (!bench::waitUntil([&] { return newest == ref.id(); }))
                state.SkipWithError("the listener never showed the message");
            // Kept one by one because measure only adds up totals, from which no median can be
            // taken.
            samples.push_back(micros(Clock::now() - start));
        },
        [&] {
            {
                // The block ends the transaction first, so the rows read back below are committed
                // ones.
                sqlite::Transaction tx(plain.db);
                plain.insert.reset()
                    .bind(1, QStringLiteral("groups/g0/messages"))
                    .bind(2, Database::generateId())
                    .bind(3, QDateTime::currentMSecsSinceEpoch())
                    .bind(4, QStringLiteral("{\"senderId\":\"u1\",\"text\":\"Nachricht\"}"))
                    .exec();
                tx.commit();
            }
            newestPlain.reset().bind(1, QStringLiteral("groups/g0/messages"));
            while (newestPlain.step())
                benchmark::DoNotOptimize(newestPlain.blob(1));
        });
    std::sort(samples.begin(), samples.end());
    // The middle of the sorted samples; with an even count the upper of the two, as index 2 of 4.
    // Without samples it reports 0 instead of reading past the end.
    state.counters["median_us"] = samples.empty() ? 0 : samples[samples.size() / 2];
    // Let the engine's acknowledgements and snapshots drain before teardown.
    for (int n = 0; n < 100; ++n)
        QCoreApplication::processEvents();
    // The callbacks refer to locals of this function, so the listeners are removed before those
    // go.
    for (auto& r : registrations)
        r.remove();
}
BENCHMARK(BM_CommitToOtherClientsListener1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(bench::smokeOnce);

// Eight clients book eight adjacent, non-overlapping slots of one room at the
// same moment, each through a transaction that reads the room's booking lock
// and writes its slot and the lock, as the room bookings do. All could
// succeed; "refused_share" is the share that gave up after five runs.
void BM_ContendedBookings8(benchmark::State& state)
{
    QTemporaryDir dir;
    auto engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});
    // Each client has its own transport and cache file, so the eight meet only in the engine, like
    // eight devices.
    std::vector<std::unique_ptr<Database>> clients;
    for (int c = 0; c < 8; ++c)
        clients.push_back(std::make_unique<Database>(std::make_shared<InProcessTransport>(engine),
                                                     Database::Options{dir.filePath(QStringLiteral("cache%1.sqlite").arg(c)), {}}));
    int round = 0, attempted = 0, refused = 0;
    for (auto _ : state) {
        // A new room per round, so every round starts with an empty booking lock and all eight
        // slots free.
        const QString room = QStringLiteral("churches/c1/rooms/r%1").arg(round++);
        int done = 0;
        const auto start = Clock::now();
        for (int c = 0; c < 8; ++c) {
            Database& db = *clients[size_t(c)];
            // All eight transactions read and write this one document. That is what makes them
            // compete, although each writes a slot of its own.
            const auto lock = db.document(room + QStringLiteral("/locks/bookingLock"));
            const auto slot = db.document(room + QStringLiteral("/slots/s%1").arg(c));
            // The body takes its references and number by value, because it can run more than once
            // and the loop has moved on to other clients by then. The completion callback refers
            // to the round's counters, which live until the wait below ends.
            db.runTransaction(
                [lock, slot, c](Transaction& tx) -> std::optional<Error> {
                    std::optional<Error> error;
                    const auto current = tx.getDocument(lock, &error);
                    if (error)
                        return error;
                    Array taken;
                    // The first booking of a room finds no "slots" value; the pointer is null then
                    // and the list starts empty.
                    if (const Value* stored = current.get("slots"))
                        taken = stored->toArray();
                    // Refuses a slot whose number is already in the lock. In one round every
                    // client has a number of its own, so two clients never ask for the same one.
                    for (const auto& t : taken)
                        if (t.toInteger() == c)
                            return Error{Error::Code::FailedPrecondition, QStringLiteral("belegt")};
                    taken.push_back(Value(int64_t(c)));
                    // The whole list is written back, not just the new number. This keeps the
                    // others' slots only because the list was read in the same transaction.
                    tx.setData(lock, {{"slots", taken}});
                    // One hour per client, in seconds: c = 2 gets 7 200 to 10 800, and the next
                    // one starts exactly where it ends.
                    tx.setData(slot, {{"start", int64_t(c) * 3600}, {"end", int64_t(c + 1) * 3600}});
                    return std::nullopt;
                },
                [&](const std::optional<Error>& e) {
                    // Counts successes and failures alike, so the round ends once all eight have
                    // an outcome.
                    ++done;
                    if (e)
                        ++refused;
                });
        }
        attempted += 8;
        if (!bench::waitUntil([&] { return done >= 8; })) {
            state.SkipWithError("a booking never finished");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // The share over all rounds: 8 refusals in 100 rounds of 8 bookings give 8 / 800 = 0.01.
    // Without an attempt it is 0.
    state.counters["refused_share"] = attempted ? double(refused) / attempted : 0;
}
BENCHMARK(BM_ContendedBookings8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100)->Apply(bench::smokeOnce);

// Clients of one engine, each on a thread of its own, write small documents
// into one collection that every client listens to. Reported: the time until
// the last listener has seen every document ("all_seen_ms"), and write →
// acknowledgement percentiles over all writes ("ack_p50_ms", "ack_p90_ms",
// "ack_p99_ms").
void BM_ClientsWritingWhileListening(benchmark::State& state)
{
    const int clientCount = int(state.range(0));
    const int writesPerClient = int(state.range(1));
    // The number of documents each listener has to see in the end: 8 clients with 250 writes make
    // 2 000.
    const int total = clientCount * writesPerClient;
    // Every iteration builds a new engine, folder and set of clients, since the listeners compare
    // their count with the total and older documents would spoil that.
    for (auto _ : state) {
        QTemporaryDir dir;
        auto engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});
        struct Client {
            QThread thread;
            // An object that lives on the client's thread. Calls invoked through it run there,
            // which keeps the database and its listener on one thread from creation to
            // destruction.
            QObject* context = nullptr;
            std::unique_ptr<Database> db;
            ListenerRegistration registration;
            std::vector<double> acks; // on the client's thread until it is done
        };
        std::vector<std::unique_ptr<Client>> clients;
        // Atomic because the clients' threads raise them while the main thread polls them.
        std::atomic<int> listening{0}, allSeen{0}, acknowledged{0};
        // Guards `lastSeen`, which several clients may want to set at the same moment.
        std::mutex timesMutex;
        Clock::time_point start, lastSeen;
        for (int c = 0; c < clientCount; ++c) {
            auto client = std::make_unique<Client>();
            client->context = new QObject;
            // Possible only for an object without a parent, and done before the thread starts.
            client->context->moveToThread(&client->thread);
            client->thread.start();
            Client* raw = client.get();
            // Blocks until the client is set up on its own thread, so the locals captured by
            // reference hold still meanwhile. The call must come from another thread than the
            // client's, or it would wait for itself.
            QMetaObject::invokeMethod(
                raw->context,
                [&, raw, c] {
                    raw->db = std::make_unique<Database>(
                        std::make_shared<InProcessTransport>(engine),
                        Database::Options{dir.filePath(QStringLiteral("cache%1.sqlite").arg(c)), {}});
                    // Shared pointers, because the listener outlives this setup block, and copies
                    // of the callback must still share one pair of flags.
                    auto first = std::make_shared<bool>(true);
                    auto done = std::make_shared<bool>(false);
                    raw->registration = raw->db->collection("rooms/r/notes").orderBy("at").addSnapshotListener(
                        [&, first, done](const QuerySnapshot& s, const std::optional<Error>&) {
                            // True only for the client's first snapshot, so `listening` counts
                            // clients and not snapshots.
                            if (std::exchange(*first, false))
                                ++listening;
                            // Reports a client once, at the first snapshot that holds every
                            // document; later snapshots with the same count change nothing.
                            if (!*done && s.count() == total) {
                                *done = true;
                                std::lock_guard lock(timesMutex);
                                // The latest of all clients' times, whichever thread gets the lock
                                // first.
                                lastSeen = std::max(lastSeen, Clock::now());
                                ++allSeen;
                            }
                        });
                },
                Qt::BlockingQueuedConnection);
            clients.push_back(std::move(client));
        }
        // The main thread only sleeps and looks at the counters. It needs no event loop of its own
        // here, as each client's callbacks run in the loop of that client's thread.
        const auto listenDeadline = Clock::now() + std::chrono::seconds(120);
        while (listening < clientCount && Clock::now() < listenDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Taken after every client has had its first snapshot (or the wait ran out), so starting
        // the listeners is not part of the result.
        start = Clock::now();
        for (int c = 0; c < clientCount; ++c) {
            Client* raw = clients[size_t(c)].get();
            // Queued, not blocking: the call returns at once, so all the clients write side by
            // side instead of one after another.
            QMetaObject::invokeMethod(raw->context, [&, raw, c] {
                raw->acks.reserve(size_t(writesPerClient));
                for (int i = 0; i < writesPerClient; ++i) {
                    const auto sent = Clock::now();
                    // Client and write number form the name, such as c3n7, so no client overwrites
                    // another's document and the collection reaches the full total.
                    raw->db->collection("rooms/r/notes")
                        .document(QStringLiteral("c%1n%2").arg(c).arg(i))
                        .setData({{"at", int64_t(i)}, {"by", QStringLiteral("c%1").arg(c)}, {"text", "Notiz"}},
                                  [&, raw, sent](const std::optional<Error>&) {
                                      // In milliseconds, from just before the write to its answer.
                                      // As a client sends all its writes without waiting, the
                                      // later ones include the time spent behind the earlier ones.
                                      raw->acks.push_back(micros(Clock::now() - sent) / 1000);
                                      ++acknowledged;
                                  });
                }
            });
        }
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        // Both conditions are needed: a listener can show all documents while some writes still
        // await their answer.
        while ((allSeen < clientCount || acknowledged < total) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Settled before the teardown below, which takes place whether or not the run was
        // complete.
        const bool finished = allSeen == clientCount && acknowledged == total;
        std::vector<double> acks;
        for (auto& client : clients) {
            Client* raw = client.get();
            // The client is taken apart on its own thread: listener first, then the database, then
            // the context object. The main thread waits meanwhile, so copying the times needs no
            // lock.
            QMetaObject::invokeMethod(
                raw->context,
                [&, raw] {
                    acks.insert(acks.end(), raw->acks.begin(), raw->acks.end());
                    raw->registration.remove();
                    raw->db.reset();
                    delete raw->context;
                },
                Qt::BlockingQueuedConnection);
            // The thread has to have ended before the client is destroyed; Qt aborts the program
            // when a running QThread is destroyed.
            raw->thread.quit();
            raw->thread.wait();
        }
        if (!finished) {
            state.SkipWithError("not finished within 120 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(lastSeen - start).count());
        std::sort(acks.begin(), acks.end());
        // Picks from the sorted times by position: of 2 000 values, 0.5 takes index 1 000 and 0.99
        // takes index 1 980. The min keeps the index inside the vector; the list must not be
        // empty, which a finished run ensures.
        auto percentile = [&](double p) { return acks[std::min(acks.size() - 1, size_t(p * double(acks.size())))]; };
        state.counters["all_seen_ms"] = micros(lastSeen - start) / 1000;
        state.counters["ack_p50_ms"] = percentile(0.5);
        state.counters["ack_p90_ms"] = percentile(0.9);
        state.counters["ack_p99_ms"] = percentile(0.99);
    }
}
// Pairs of clients and writes per client. The last two both store 16 000 documents, once through
// eight clients and once through one. One iteration each, since the counters are set anew by every
// iteration and not averaged.
BENCHMARK(BM_ClientsWritingWhileListening)
    ->Args({1, bench::sized(500)})
    ->Args({4, bench::sized(250)})
    ->Args({8, bench::sized(250)})
    ->Args({8, bench::sized(2000)})
    ->Args({1, bench::sized(16'000)})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A client listens to a whole chat of (argument) messages: from the listen
// call until its first snapshot. Plain SQLite doing the same: every row of
// the chat read.
void BM_ListenerFirstSnapshot(benchmark::State& state)
{
    const int total = int(state.range(0));
    QTemporaryDir dir;
    auto engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});
    PlainStore plain(dir.filePath("plain.sqlite"));
    fillChat(*engine, plain, total);
    auto select = plain.db.prepare("SELECT id, data FROM docs WHERE parent = ?1");
    // Plain SQLite's rows read into what an app would show: each row's JSON
    // parsed (a second comparison beside the one of raw rows).
    const auto readAndParse = [&] {
        // The reset starts the shared statement from the top; the raw read in the loop below uses
        // the same one.
        select.reset().bind(1, QStringLiteral("groups/g/messages"));
        int rows = 0;
        while (select.step()) {
            const QJsonObject row = QJsonDocument::fromJson(select.blob(1)).object();
            benchmark::DoNotOptimize(row);
            ++rows;
        }
        return rows;
    };
    double docdbTotal = 0, plainTotal = 0, parsedTotal = 0;
    double docdbCpu = 0, plainCpu = 0;
    for (auto _ : state) {
        // A new client for each iteration, so every listen call starts without a listener from the
        // round before.
        Database reader(std::make_shared<InProcessTransport>(engine), Database::Options{});
        // Starts at -1 so that an empty snapshot, with 0 documents, also ends the wait and is then
        // caught by the count check.
        int count = -1;
        // The CPU readings enclose the clock readings on both sides, so reading the CPU clock does
        // not lengthen the timed span.
        const double c0 = processCpuMicros();
        const auto t0 = Clock::now();
        auto registration = reader.collection("groups/g/messages")
                                .addSnapshotListener([&](const QuerySnapshot& s, const std::optional<Error>&) {
                                    count = int(s.documents().size());
                                });
        const bool arrived = bench::waitUntil([&] { return count >= 0; });
        const auto t1 = Clock::now();
        const double c1 = processCpuMicros();
        // Removed between the two spans, so that neither side is charged for it.
        registration.remove();
        if (!arrived) {
            state.SkipWithError("the first snapshot never came");
            break;
        }
        if (count != total)
            state.SkipWithError("wrong first snapshot");
        const double c2 = processCpuMicros();
        const auto t2 = Clock::now();
        select.reset().bind(1, QStringLiteral("groups/g/messages"));
        int rows = 0;
        // Reads the raw bytes of every row without parsing them, the least that SQLite can do for
        // the whole chat.
        while (select.step()) {
            benchmark::DoNotOptimize(select.blob(1));
            ++rows;
        }
        const auto t3 = Clock::now();
        const double c3 = processCpuMicros();
        if (rows != total)
            state.SkipWithError("wrong plain result");
        // A pass of its own over the same rows, this time with parsing. It feeds the JSON counters
        // only and has no CPU reading.
        const auto t4 = Clock::now();
        if (readAndParse() != total)
            state.SkipWithError("wrong parsed result");
        const auto t5 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        docdbTotal += micros(t1 - t0);
        plainTotal += micros(t3 - t2);
        parsedTotal += micros(t5 - t4);
        // Sums over the iterations, divided by their number further down.
        docdbCpu += c1 - c0;
        plainCpu += c3 - c2;
    }
    const double n = double(state.iterations());
    state.counters["docdb_us"] = docdbTotal / n;
    state.counters["sqlite_us"] = plainTotal / n;
    state.counters["ratio"] = docdbTotal / plainTotal;
    // CPU time of the whole process (engine and client threads) over the
    // same spans: steadier than the clock on a busy machine.
    state.counters["docdb_cpu_us"] = docdbCpu / n;
    state.counters["sqlite_cpu_us"] = plainCpu / n;
    state.counters["cpu_ratio"] = docdbCpu / plainCpu;
    state.counters["sqlite_json_us"] = parsedTotal / n;
    // Against SQLite with parsing, the closer comparison, as a snapshot hands over documents and
    // not bytes: 200 ms against 100 ms gives 2.
    state.counters["json_ratio"] = docdbTotal / parsedTotal;
}
BENCHMARK(BM_ListenerFirstSnapshot)
    ->Arg(bench::sized(1'000))
    ->Arg(bench::sized(100'000))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Apply(bench::smokeOnce);

// A client listening (with metadata changes) to its own whole collection of
// (argument) documents writes one more: from the write until its listener
// has shown it pending and then confirmed.
void BM_ListenerOwnWrite(benchmark::State& state)
{
    const int total = int(state.range(0));
    QTemporaryDir dir;
    auto engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});
    PlainStore plain(dir.filePath("plain.sqlite"));
    fillChat(*engine, plain, total);
    Database client(std::make_shared<InProcessTransport>(engine), Database::Options{});
    QString written;
    bool confirmed = false;
    int count = -1;
    // The listener stays for the whole benchmark. A confirmation changes nothing but the pending
    // flag of the document, so metadata changes have to be included to hear of it.
    auto registration = client.collection("groups/g/messages")
                            .addSnapshotListener(MetadataChanges::Include,
                                                 [&](const QuerySnapshot& s, const std::optional<Error>&) {
                                                     count = s.count();
                                                     for (const DocumentChange& c : s.documentChanges()) {
                                                         // Skips every document but the one being timed, the
                                                         // first full listing among them.
                                                         if (c.document.id() != written)
                                                             continue;
                                                         // False when the write first shows as pending, true
                                                         // once the flag is gone; the wait in the loop ends
                                                         // only at the second.
                                                         confirmed = !c.document.metadata().hasPendingWrites;
                                                     }
                                                 });
    if (!bench::waitUntil([&] { return count >= 0; })) {
        state.SkipWithError("the first snapshot never came");
        return;
    }
    // The client writes a large listing to its cache after the listener has
    // it; the changes are timed once it is there (a read of the cached
    // collection waits for that).
    bool cached = false;
    client.collection("groups/g/messages").getDocuments([&](const QuerySnapshot&, const std::optional<Error>&) { cached = true; },
                                                        Source::Cache);
    if (!bench::waitUntil([&] { return cached; })) {
        state.SkipWithError("the cache read never answered");
        return;
    }
    // Continues after the filled messages. The ids begin with n where the fill used m, so every
    // timed write creates a document.
    int next = total;
    for (auto _ : state) {
        written = QStringLiteral("n%1").arg(next);
        // Id and flag are set before the write, because the listener compares against them as soon
        // as the write shows. A flag left over from the last round would end the wait at once.
        confirmed = false;
        const auto start = Clock::now();
        Map fields = messageFields(next++);
        // A fixed time instead of the server timestamp, so the engine has no field to fill in and
        // the confirmed document equals the pending one. `next` is already one further here, which
        // still puts the message after all the others.
        fields["timestamp"] = Value(Timestamp{1'700'000'000 + next, 0});
        client.document("groups/g/messages/" + written).setData(fields);
        if (!bench::waitUntil([&] { return confirmed; })) {
            state.SkipWithError("the write was never confirmed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // The listener must end with one document more per write: 1 000 filled and 200 written make 1
    // 200.
    if (count != next)
        state.SkipWithError("wrong view");
    registration.remove();
    // Gives events still queued after the last write a chance to be handled while the client
    // exists.
    for (int n = 0; n < 100; ++n)
        QCoreApplication::processEvents();
}
BENCHMARK(BM_ListenerOwnWrite)
    ->Arg(bench::sized(1'000))
    ->Arg(bench::sized(100'000))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200)
    ->Apply(bench::smokeOnce);

// A member signs in who belongs to one group of (first argument) messages,
// all read but the newest five: from the start of the unread counts until
// the group badge shows five. Second argument 0: this device never counted
// the group before; 1: it did (every later sign-in).
void BM_UnreadBadgesSignIn(benchmark::State& state)
{
    const int total = int(state.range(0));
    const bool countedBefore = state.range(1) != 0;
    // Five, or the whole group if it is smaller; the badge is compared with this number.
    const int unread = std::min(5, total);
    QTemporaryDir dir;
    auto engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});
    // The group's last message time lies one second after that of its newest message, number total
    // - 1.
    engine->applyCommitAndWait({Mutation{Mutation::Kind::Set, "groups/g",
                                         {{"churchId", "c1"},
                                          {"name", "Chor"},
                                          {"memberIds", Array{"u1", "u2"}},
                                          {"isDirect", false},
                                          {"lastMessageAt", Timestamp{1'700'000'000 + total, 0}}},
                                         {}}});
    std::vector<Mutation> writes;
    for (int i = 0; i < total; ++i) {
        Message m;
        m.senderId = QStringLiteral("u1");
        m.senderName = QStringLiteral("Anna Berger");
        m.text = QStringLiteral("Nachricht Nummer %1 mit etwas Text").arg(i);
        m.createdAt = Timestamp{1'700'000'000 + i, 0};
        m.sentAt = m.createdAt;
        m.recipientIds = QStringList{"u2"};
        // The newest messages stay unread: of 1 000, numbers 0 to 994 are read and 995 to 999 are
        // not.
        const bool read = i < total - unread;
        m.deliveredTo = read ? QStringList{"u2"} : QStringList{};
        m.readBy = read ? QStringList{"u1", "u2"} : QStringList{"u1"};
        // Padded to six digits, so sorting by id gives the order of the numbers; the largest run
        // ends at m099999.
        writes.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("groups/g/messages/m%1").arg(i, 6, 10, QChar('0')),
                                  m.toDocument(), {}});
        if (writes.size() == 500 || i + 1 == total)
            engine->applyCommitAndWait(std::exchange(writes, {}));
    }
    const QString mark = UnreadViewModel::settledKey(QStringLiteral("u2"), QStringLiteral("g"));
    // Settings outlast the process, so a mark left by an earlier run is cleared before the first
    // sign-in.
    Settings::shared().remove(mark);
    const auto signIn = [&](bool timed) {
        // Without a count before, each sign-in has to begin without the mark, also after an
        // iteration that has just counted the group.
        if (!countedBefore)
            Settings::shared().remove(mark);
        auto db = std::make_unique<Database>(std::make_shared<InProcessTransport>(engine), Database::Options{});
        DatabaseService service(db.get());
        service.setCurrentUserIdProvider([] { return QStringLiteral("u2"); });
        const auto start = Clock::now();
        {
            UnreadViewModel model(&service, db.get(), [] { return QStringLiteral("u2"); });
            model.startListening(QString());
            // Ends when the badge shows exactly the unread number; a lower count on the way does
            // not stop the clock.
            if (!bench::waitUntil([&] { return model.groupCount() == unread; }))
                state.SkipWithError("the badge never showed the unread messages");
            // The preparing sign-in runs outside the benchmark's loop, where there is no iteration
            // to give a time to.
            if (timed)
                state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        }
        // The model is gone by now, but the service and the database it used still exist while the
        // remaining events are handled.
        for (int n = 0; n < 100; ++n)
            QCoreApplication::processEvents();
    };
    // One sign-in that is not timed does the first count, so the timed ones find what a device
    // keeps from an earlier sign-in.
    if (countedBefore)
        signIn(false);
    for (auto _ : state)
        signIn(true);
}
BENCHMARK(BM_UnreadBadgesSignIn)
    ->Args({bench::sized(1'000), 0})
    ->Args({bench::sized(1'000), 1})
    ->Args({bench::sized(100'000), 0})
    ->Args({bench::sized(100'000), 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Apply(bench::smokeOnce);

// A chat of `messages` messages on the engine, and a reader's client.
struct Chat {
    // The folder and the engine stand at the end of the class but have initializers, so both are
    // ready when this body runs.
    explicit Chat(int messages)
    {
        std::vector<Mutation> writes;
        engine->applyCommitAndWait({Mutation{Mutation::Kind::Set, "groups/g",
                                             {{"name", "Chor"}, {"memberIds", Array{"u1", "u2"}}}, {}}});
        for (int i = 0; i < messages; ++i) {
            writes.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("groups/g/messages/m%1").arg(i, 6, 10, QChar('0')),
                                      message(i), {}});
            // Groups of 500, the last one shorter, as in fillChat; a chat of 0 messages has only
            // its group document.
            if (writes.size() == 500 || i + 1 == messages)
                engine->applyCommitAndWait(std::exchange(writes, {}));
        }
    }
    // A message of the other member that the reader has received.
    static Map message(int i)
    {
        Message m;
        m.senderId = QStringLiteral("u1");
        m.senderName = QStringLiteral("Anna Berger");
        m.text = QStringLiteral("Nachricht Nummer %1 mit etwas Text").arg(i);
        m.createdAt = Timestamp{1'700'000'000 + i, 0};
        m.sentAt = m.createdAt;
        m.recipientIds = QStringList{"u2"};
        m.deliveredTo = QStringList{"u2"};
        m.readBy = QStringList{"u1"};
        return m.toDocument();
    }
    // A new client of the reader, with its service.
    std::pair<std::unique_ptr<Database>, std::unique_ptr<DatabaseService>> reader()
    {
        auto db = std::make_unique<Database>(std::make_shared<InProcessTransport>(engine), Database::Options{});
        auto service = std::make_unique<DatabaseService>(db.get());
        service->setCurrentUserIdProvider([] { return QStringLiteral("u2"); });
        // The service points to the database, and a pair destroys its second member first, so the
        // service goes before what it uses. Moving the owning pointer leaves the database itself
        // in place.
        return {std::move(db), std::move(service)};
    }
    // Declared before the engine, whose initializer needs the path and which must be gone before
    // the folder is removed.
    QTemporaryDir dir;
    std::shared_ptr<Engine> engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}});
};

// A reader listens to every message of a chat of 10 000 messages: from the
// listen call until the service delivers the decoded messages.
void BM_ChatFirstSnapshot10000(benchmark::State& state)
{
    const int size = int(bench::sized(10'000));
    Chat chat(size);
    for (auto _ : state) {
        // A new client each time, since only a client's first delivery is wanted here.
        auto [db, service] = chat.reader();
        int delivered = -1;
        const auto start = Clock::now();
        auto registration
            = service->listenToMessages("g", [&](const QList<Message>& messages) { delivered = int(messages.size()); });
        if (!bench::waitUntil([&] { return delivered >= 0; })) {
            state.SkipWithError("the messages never came");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // The first delivery must already hold the whole chat; one in parts would make the time
        // too short.
        if (delivered != size)
            state.SkipWithError("wrong first snapshot");
        registration.remove();
    }
}
BENCHMARK(BM_ChatFirstSnapshot10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Apply(bench::smokeOnce);

// One new message of the other member reaching the reader's open chat of
// (argument) messages: from the sender's write until the reader's service
// delivers the change holding it.
void BM_ChatNewMessage(benchmark::State& state)
{
    const int size = int(state.range(0));
    Chat chat(size);
    auto [db, service] = chat.reader();
    auto sender = std::make_unique<Database>(std::make_shared<InProcessTransport>(chat.engine), Database::Options{});
    int delivered = -1;
    QString newest;
    // The explicit function type chooses the form of listenToMessages that reports changes over
    // the one that hands out the whole list.
    auto registration = service->listenToMessages(
        "g", std::function<void(const MessageChanges&)>([&](const MessageChanges& changes) {
            if (changes.initial)
                delivered = int(changes.messages.size());
            for (const Message& message : changes.upserted) {
                // Counts a message only if its id is above the highest so far, so one that is
                // reported again does not count twice. This relies on the padded ids: m001000
                // sorts after m000999.
                if (message.id.value_or(QString()) > newest) {
                    newest = message.id.value_or(QString());
                    ++delivered;
                }
            }
        }));
    if (!bench::waitUntil([&] { return delivered == size; })) {
        state.SkipWithError("the messages never came");
        return;
    }
    // Also the number the count has to reach: with 1 000 messages the first new one is m001000,
    // and after the increment the wait looks for 1 001.
    int next = size;
    for (auto _ : state) {
        const auto start = Clock::now();
        sender->document(QStringLiteral("groups/g/messages/m%1").arg(next, 6, 10, QChar('0')))
            .setData(Chat::message(next));
        ++next;
        if (!bench::waitUntil([&] { return delivered == next; })) {
            state.SkipWithError("the new message never came");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // The callback refers to locals here, so the listener is removed before the last events are
    // run.
    registration.remove();
    for (int n = 0; n < 100; ++n)
        QCoreApplication::processEvents();
}
BENCHMARK(BM_ChatNewMessage)
    ->Arg(bench::sized(1'000))
    ->Arg(bench::sized(10'000))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200)
    ->Apply(bench::smokeOnce);

// A member opens a room of (argument) messages on the engine: from the
// listen call until the room's model has published its first messages.
void BM_RoomOpen(benchmark::State& state)
{
    const int size = int(state.range(0));
    Chat chat(size);
    for (auto _ : state) {
        auto [db, service] = chat.reader();
        // Built on the service and database of this iteration and declared after them, so it is
        // destroyed first.
        ChatViewModel room(service.get(), db.get(), [] { return QStringLiteral("u2"); });
        const auto start = Clock::now();
        room.listenToMessages("g");
        // Ends at the first messages the model publishes, however many they are; the time is that
        // until something can be shown, not until the room is complete.
        if (!bench::waitUntil([&] { return !room.messages().isEmpty(); })) {
            state.SkipWithError("the room never showed its messages");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Comes after the time has been taken, so closing the room is not part of the result.
        room.stopListening();
    }
}
BENCHMARK(BM_RoomOpen)
    ->Arg(bench::sized(1'000))
    ->Arg(bench::sized(10'000))
    ->Arg(bench::sized(100'000))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Apply(bench::smokeOnce);

// One new message of the other member reaching a member's open room of
// (argument) messages: from the sender's write on its own client until the
// room's model has published it.
void BM_RoomNewMessage(benchmark::State& state)
{
    const int size = int(state.range(0));
    Chat chat(size);
    auto [db, service] = chat.reader();
    auto sender = std::make_unique<Database>(std::make_shared<InProcessTransport>(chat.engine), Database::Options{});
    ChatViewModel room(service.get(), db.get(), [] { return QStringLiteral("u2"); });
    room.listenToMessages("g");
    // The room must be open with its messages before the first write, or the first iteration would
    // also measure the opening.
    if (!bench::waitUntil([&] { return !room.messages().isEmpty(); })) {
        state.SkipWithError("the room never showed its messages");
        return;
    }
    int next = size;
    for (auto _ : state) {
        // Built before the clock starts. The wait asks for this very id, so it does not depend on
        // how many messages the room keeps.
        const QString id = QStringLiteral("m%1").arg(next, 6, 10, QChar('0'));
        const auto start = Clock::now();
        sender->document(QStringLiteral("groups/g/messages/") + id).setData(Chat::message(next));
        ++next;
        if (!bench::waitUntil([&] { return room.messageById(id) != nullptr; })) {
            state.SkipWithError("the new message never showed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // Stops listening before the leftover events are run, while the client and the sender still
    // exist.
    room.stopListening();
    for (int n = 0; n < 100; ++n)
        QCoreApplication::processEvents();
}
BENCHMARK(BM_RoomNewMessage)
    ->Arg(bench::sized(1'000))
    ->Arg(bench::sized(10'000))
    ->Arg(bench::sized(100'000))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(100)
    ->Apply(bench::smokeOnce);

// One client commit writing a document that holds a map of small keys, as
// the host serves a commit from the network: the host's rules decide on it
// and its answer (which carries the document) is encoded for the wire on
// the engine's thread. Second argument 0: an account of no congregation
// writes a document of (first argument) entries below its own profile; 1:
// a member writes a post of that many entries, most of them in her own
// entry of its "reactions" (refused: a reaction is a short text); 2: the
// account's write holds a map of (first argument) keys, past what a
// document may hold, and is refused. The
// document is deleted again after each commit (not timed).
void BM_LargeMapCommit(benchmark::State& state)
{
    const bool reaction = state.range(1) == 1;
    // Both the post and the oversized map must be turned down; only the plain profile write is
    // expected to pass.
    const bool refused = state.range(1) != 0;
    // The entries besides the map's keys: its field, or the post's three
    // fields, "reactions" and the member's key in it.
    const int keys = int(state.range(0)) - (refused ? 0 : reaction ? 5 : 1);
    QTemporaryDir dir;
    Engine engine(Engine::Options{dir.filePath("engine"), {}});
    const QString uid = reaction ? QStringLiteral("Member1") : QStringLiteral("Lonely1");
    // The seed documents are written before the rules are set below: one member with a
    // congregation and one account without.
    engine.applyCommitAndWait(
        {Mutation{Mutation::Kind::Set, QStringLiteral("churches/c1"), {{"name", "Gemeinde"}}, {}},
         Mutation{Mutation::Kind::Set, QStringLiteral("profiles/Member1"),
                  {{"churchId", "c1"}, {"fullName", "Maria Muster"}, {"role", "member"}}, {}},
         Mutation{Mutation::Kind::Set, QStringLiteral("profiles/Lonely1"), {{"fullName", "Lena Lose"}}, {}}});
    const QString path = reaction ? QStringLiteral("posts/p1") : QStringLiteral("profiles/Lonely1/hiddenChats/h1");
    const Map plainPost{{"churchId", "c1"}, {"authorId", "Other1"}, {"text", "Hallo"}};
    engine.setRules(std::make_shared<AccessRules>());

    Map many;
    // Padded keys come in rising order, so the hint at the end is right each time and no search
    // through the map is needed.
    for (int i = 0; i < keys; ++i)
        many.emplace_hint(many.end(), QStringLiteral("k%1").arg(i, 6, 10, QLatin1Char('0')), Value(1));
    Map fields;
    if (reaction) {
        fields = plainPost;
        // The whole map becomes the member's own entry in "reactions", beside the unchanged fields
        // of the post.
        fields["reactions"] = Map{{uid, Value(std::move(many))}};
    } else {
        fields["m"] = Value(std::move(many));
    }

    // The answer arrives on the engine's thread while this thread reads and clears it, so both
    // take the lock.
    std::mutex lock;
    std::optional<ServerMessage> reply;
    const uint64_t connection = engine.openConnection([&](ServerMessage m) {
        net::ServerFrame frame;
        // A copy, since the message itself is moved into `reply` below. Encoding happens here,
        // before the callback returns, and so falls into the timed span.
        frame.message = m;
        benchmark::DoNotOptimize(net::encode(frame));
        std::lock_guard guard(lock);
        reply = std::move(m);
    });
    uint64_t requestId = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Puts the post in place first, as each iteration ends by deleting it; the timed commit
        // then changes an existing post.
        if (reaction)
            engine.applyCommitAndWait({Mutation{Mutation::Kind::Set, path, plainPost, {}}});
        {
            std::lock_guard guard(lock);
            // Drops the last answer, so the check after the commit can't take it for the new one.
            reply.reset();
        }
        ClientMessage commit;
        commit.type = ClientMessage::Type::Commit;
        commit.uid = uid;
        commit.requestId = ++requestId;
        // The fields are copied for every commit, because the message is moved into the engine and
        // the next iteration needs them again.
        commit.writes = {Mutation{Mutation::Kind::Set, path, fields, {}}};
        state.ResumeTiming();
        // receive alone does not mark the end of the work. The read behind it blocks until the
        // engine has got that far, so the span covers the decision, the answer and a small read.
        const auto start = Clock::now();
        engine.receive(connection, std::move(commit));
        engine.readDocumentAndWait(QStringLiteral("any/x")); // comes after the commit
        const auto took = Clock::now() - start;
        state.PauseTiming();
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        {
            std::lock_guard guard(lock);
            // Fails when there is no answer or when the outcome is the wrong way round, so a
            // refusal can't be timed as a successful commit or the reverse.
            if (!reply || bool(reply->error) != refused) {
                state.SkipWithError(!reply ? "no answer" : refused ? "commit accepted" : "commit refused");
                break;
            }
        }
        engine.applyCommitAndWait({Mutation{Mutation::Kind::Delete, path, {}, {}}});
        // The timer must run again when the loop goes round, since the library stops it itself
        // after the last iteration and the next one begins by pausing it.
        state.ResumeTiming();
    }
    // The connection's callback refers to the lock and the reply, so it is closed before they go
    // out of scope.
    engine.closeConnection(connection);
}
// The last size is not cut down in a smoke run: with 300 keys the map would no longer be too
// large, the commit would pass, and the check for a refusal would fail.
BENCHMARK(BM_LargeMapCommit)
    ->Args({bench::sized(5'000), 0})
    ->Args({bench::sized(20'000), 0})
    ->Args({bench::sized(20'000), 1})
    ->Args({80'000, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Apply(bench::smokeOnce);

} // namespace

int main(int argc, char** argv)
{
    // Switched on before anything asks for a standard path, so those paths lead to Qt's test
    // folders and not to the user's own files.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
