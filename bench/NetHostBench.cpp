// Network host benchmarks: members connected over loopback to one host whose
// engines, listener and WebSocket run on a thread of their own, as in
// brisvaner-host.
//
// BM_MessageToListenerOf50: 50 members; member A writes a chat message and
// the time until member B's listener sees it is taken per message ("median_ms",
// "p99_ms"). Argument 1: all 50 listen to that chat (every message goes out 50
// times; all 50 clients share this process's main thread, so B waits behind
// the others); 0: the other 48 listen to chats of their own.
//
// BM_UploadMemory: the process's resident memory while one client sends a
// large upload ("rss_before_mb", "rss_peak_mb", "rss_growth_mb"). Argument 0:
// 600 MiB with a made-up token; 1: 90 MiB of a signed-in member (kept on disk
// while it arrives).
//
// BM_ReadLatencyDuringSignInFlood: a member reads a document from the host,
// first with nobody else busy, then while eight clients send wrong passwords
// without pause ("idle_median_ms", "flood_median_ms", "ratio").

#include "BenchSupport.h"
#include "HostBenchSupport.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/auth/AuthEngine.h"
#include "platform/host/Host.h"
#include "platform/host/HttpListener.h"
#include "platform/net/BlockingHttp.h"
#include "platform/net/RemoteAccounts.h"
#include "platform/net/RemoteStorage.h"
#include "platform/net/WebSocketHost.h"
#include "platform/net/WebSocketTransport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>

using namespace docdb;

namespace {

using Clock = std::chrono::steady_clock;
// The 99th percentile is taken at index 400 * 99 / 100 = 396, so it is the fourth-slowest message
// of the run; a smaller count would rest it on fewer outliers.
constexpr int kMessages = 400;

// The host, with `members` accounts of one congregation, each with a chat
// of its own, and a chat of all of them ("groups/bench").
class ServerThread : public bench::HostThread {
public:
    ServerThread(QString folder, int members) : HostThread(std::move(folder)), m_members(members) { }
    std::vector<QString> tokens; // written before `port` is set
    // Filled side by side with `tokens`: index i is account m<i> in both. An account that could
    // not be created leaves an empty string in each, so the later indices still match.
    std::vector<QString> uids;

protected:
    bool seed(host::Host& host) override
    {
        // Accounts are created one by one in the loop, while the documents are only collected
        // here, because profiles and groups need the uids the accounts were given. For 50 members
        // the one commit holds 50 profiles, 50 own chats, the church and the shared chat: 102
        // writes.
        std::vector<Mutation> seed;
        QStringList everyone;
        for (int i = 0; i < m_members; ++i) {
            auto session = host.accounts()->createAccount(QStringLiteral("m%1@bench.example").arg(i), "geheim-123");
            tokens.push_back(session.ok() ? session.value->idToken : QString());
            uids.push_back(session.ok() ? session.value->user.uid : QString());
            everyone << uids.back();
            seed.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("profiles/") + uids.back(),
                                    Map{{"role", "member"}, {"churchId", "c1"}}, {}});
            seed.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("groups/g%1").arg(i),
                                    Map{{"churchId", "c1"}, {"memberIds", QStringList{uids.back()}}}, {}});
        }
        seed.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("churches/c1"), Map{{"name", "Bench"}}, {}});
        // Comes after the loop because `everyone` is complete only then.
        seed.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("groups/bench"),
                                Map{{"churchId", "c1"}, {"memberIds", everyone}}, {}});
        return !host.documents()->applyCommitAndWait(seed).error;
    }

private:
    int m_members;
};

// On false the benchmark is already marked as skipped, so the caller must return at once, before
// using the tokens or the port.
bool startServer(benchmark::State& state, ServerThread& server)
{
    // A host still seeding is not started: its accounts are still being
    // written, and nobody may read them yet.
    if (server.startAndWait())
        return true;
    state.SkipWithError("host did not start");
    return false;
}

// Keeps this thread busy until `done` holds or the time is up, and returns false in the latter
// case. The clients' callbacks arrive on this thread, so waiting must go through here; a plain
// sleep would hold back the very answer waited for.
bool spin(const std::function<bool()>& done, int seconds = 10)
{
    return bench::spin(done, std::chrono::seconds(seconds));
}

// Needs a started server, since port, token and uid are read here. The token is copied into the
// callback, which hands out the same one however often it is asked.
std::unique_ptr<Database> connectMember(const ServerThread& server, int i)
{
    net::WebSocketTransport::Options options;
    options.url = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.port.load()));
    const QString token = server.tokens[size_t(i)];
    options.idToken = [token](bool, std::function<void(const QString&)> done) { done(token); };
    auto db = std::make_unique<Database>(std::make_shared<net::WebSocketTransport>(options), Database::Options{});
    db->setAuthUid(server.uids[size_t(i)]);
    return db;
}

// Takes a copy, so the caller's order is kept. With an even count it gives the upper of the two
// middle values: for 100 reads, index 50 after sorting. An empty list, as left by a read that
// timed out, gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_MessageToListenerOf50(benchmark::State& state)
{
    // A smoke run makes few accounts: each costs a password hash.
    const int kMembers = bench::smokeRun() ? 5 : 50;
    // Declared before the server so that the folder is removed only after the host that writes
    // into it is gone.
    QTemporaryDir dir;
    ServerThread server(dir.filePath(QStringLiteral("host")), kMembers);
    if (!startServer(state, server))
        return;

    struct Member {
        // Declared before the listener, so the registration is destroyed first, while its database
        // still exists.
        std::unique_ptr<Database> db;
        ListenerRegistration listener;
    };
    std::vector<Member> members(kMembers);
    // Id of the one message under way, empty when there is none. The sender sets it and B's
    // callback clears it, which ends the wait; both run on this thread, so no lock is needed.
    QString awaited;
    Clock::time_point received;
    for (int i = 0; i < kMembers; ++i) {
        members[size_t(i)].db = connectMember(server, i);
        const bool isB = i == 1;
        // Members 0 and 1, the sender and B, share the bench chat in both variants. With argument
        // 0, member 7 listens to groups/g7/messages instead and stays connected but idle.
        const bool inChat = i < 2 || state.range(0) == 1;
        const QString chat = inChat ? QStringLiteral("groups/bench/messages") : QStringLiteral("groups/g%1/messages").arg(i);
        members[size_t(i)].listener = members[size_t(i)].db->collection(chat)
                                          .addSnapshotListener([&, isB](const QuerySnapshot& s, const std::optional<Error>&) {
                                              // The other members' listeners do the work of
                                              // receiving a snapshot but leave the measurement
                                              // alone.
                                              if (!isB || awaited.isEmpty())
                                                  return;
                                              for (const DocumentChange& c : s.documentChanges())
                                                  if (c.document.id() == awaited) {
                                                      // The time is taken inside the callback, so what the
                                                      // event loop still does before the wait ends is not
                                                      // counted.
                                                      received = Clock::now();
                                                      awaited.clear();
                                                  }
                                          });
    }
    // Every member connected and listening before the clock runs.
    Database& a = *members[0].db;
    const QString sender = server.uids[0];
    // These ids start with "warm" and the measured ones with "m0", so the two sets never overwrite
    // each other's documents.
    for (int warm = 0; warm < 20; ++warm) {
        awaited = QStringLiteral("warm%1").arg(warm);
        a.document(QStringLiteral("groups/bench/messages/") + awaited).setData({{"text", "warm"}, {"senderId", sender}, {"sentAt", Value::serverTimestamp()}});
        if (!spin([&] { return awaited.isEmpty(); })) {
            state.SkipWithError("listener of B not reached");
            return;
        }
    }

    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        // One message at a time: the next is written only after B has seen the last, so a figure
        // is the way of a single message and not the length of a queue.
        for (int n = 0; n < kMessages; ++n) {
            // Set before the write, so that B's callback knows the id whenever the snapshot comes.
            // The number is padded to five digits: n = 7 gives m00007.
            awaited = QStringLiteral("m%1").arg(n, 5, 10, QLatin1Char('0'));
            const auto sent = Clock::now();
            a.document(QStringLiteral("groups/bench/messages/") + awaited)
                .setData({{"text", "Probe um 19 Uhr"}, {"senderId", sender}, {"sentAt", Value::serverTimestamp()}});
            if (!spin([&] { return awaited.isEmpty(); })) {
                state.SkipWithError("message lost");
                break;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(received - sent).count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    // The clients close here, while the host still runs and while `awaited` and `received`, which
    // the callbacks hold by reference, still exist.
    members.clear();
}
// One iteration is enough because its body repeats the message itself and reports its own
// percentiles.
BENCHMARK(BM_MessageToListenerOf50)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

using bench::residentMb;

// Host and uploading client share one process, so the client's chunk and its unsent bytes are part
// of the figures. The client is kept small for that reason.
void BM_UploadMemory(benchmark::State& state)
{
    QTemporaryDir dir;
    ServerThread server(dir.filePath(QStringLiteral("host")), 1);
    if (!startServer(state, server))
        return;
    const bool member = state.range(0) == 1;
    const qint64 total = member ? 90LL * 1024 * 1024 : 600LL * 1024 * 1024;
    // One block of 1 MiB is sent again and again, so the client never holds the whole upload in
    // memory.
    const QByteArray chunk(1024 * 1024, 'u');
    double before = 0;
    double peak = 0;
    QByteArray status;
    for (auto _ : state) {
        before = residentMb();
        peak = before;
        // Driven only by the blocking wait calls, without an event loop. That works because the
        // host answers from its own thread.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port.load());
        if (!socket.waitForConnected(5000)) {
            state.SkipWithError("no connection");
            return;
        }
        // Percent-encoding turns the slash into %2F, so the whole object path is a single segment
        // of the URL.
        const QString path = QStringLiteral("avatars/%1_gross.bin").arg(server.uids[0]);
        const QByteArray token = member ? server.tokens[0].toLatin1() : QByteArray("eyJhbGciOiJIUzI1NiJ9.erfunden.x");
        // The request is written by hand so that the body can follow in pieces and an answer can
        // be read while the body is still going out.
        socket.write("POST /storage/v1/o/" + QUrl::toPercentEncoding(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Authorization: Bearer " + token + "\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Length: " + QByteArray::number(total) + "\r\n\r\n");
        qint64 sent = 0;
        QByteArray answer;
        // Ends at the complete header of an answer or when the connection closes. Either may come
        // long before the last byte, since a host may refuse the upload early.
        while (socket.state() == QAbstractSocket::ConnectedState && !answer.contains("\r\n\r\n")) {
            // A new chunk is queued only while less than 4 MiB is unsent, so the socket's buffer
            // stays below 5 MiB. Without this bound the client's own backlog would show up as
            // growth.
            if (sent < total && socket.bytesToWrite() < 4 * chunk.size()) {
                socket.write(chunk.constData(), std::min<qint64>(chunk.size(), total - sent));
                sent += std::min<qint64>(chunk.size(), total - sent);
            }
            socket.waitForBytesWritten(50);
            // While data is left this only looks for an answer without waiting, so as not to slow
            // the upload; once all is queued it waits up to 100 ms per turn.
            if (socket.waitForReadyRead(sent < total ? 0 : 100))
                answer += socket.readAll();
            // Sampled once per turn, so a rise that comes and goes between two turns is not seen.
            peak = std::max(peak, residentMb());
        }
        answer += socket.readAll();
        // Twelve characters reach just to the end of the status code, as in "HTTP/1.1 200".
        status = answer.left(12);
        // Counts bytes handed to the socket. A value below the full size shows that the exchange
        // ended before the body did.
        state.counters["sent_mb"] = double(sent) / (1024 * 1024);
    }
    state.counters["rss_before_mb"] = before;
    state.counters["rss_peak_mb"] = peak;
    state.counters["rss_growth_mb"] = peak - before;
    state.SetLabel(status.toStdString());
}
BENCHMARK(BM_UploadMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReadLatencyDuringSignInFlood(benchmark::State& state)
{
    QTemporaryDir dir;
    ServerThread server(dir.filePath(QStringLiteral("host")), 1);
    if (!startServer(state, server))
        return;
    std::unique_ptr<Database> reader = connectMember(server, 0);
    const QString path = QStringLiteral("profiles/") + server.uids[0];

    // Reads one after another, each started only when the last has answered. A read without an
    // answer in 30 s gives up the whole series and returns an empty list.
    auto readTimes = [&](int count) {
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            bool done = false;
            const auto start = Clock::now();
            // Source::Server makes the read go to the host; an answer from the client's own data
            // would measure nothing of the flood.
            reader->document(path).getDocument([&](const DocumentSnapshot&, const std::optional<Error>&) { done = true; },
                                               Source::Server);
            if (!spin([&] { return done; }, 30))
                return std::vector<double>{};
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            // Spread over a few seconds, so that the reads meet the flood at every stage.
            const auto pause = Clock::now() + std::chrono::milliseconds(30);
            // Pausing through spin keeps the connection served. A hundred reads take at least 3 s
            // this way.
            spin([&] { return Clock::now() >= pause; });
        }
        return times;
    };
    readTimes(20); // connected and warm

    // Shared with the flood threads, hence atomic. `stop` is never set back, which fits the single
    // iteration this benchmark is registered with.
    std::atomic<bool> stop{false};
    std::atomic<int> attempts{0};
    const QUrl signIn(QStringLiteral("http://127.0.0.1:%1/accounts/v1/signInWithPassword").arg(server.port.load()));
    for (auto _ : state) {
        // Must be measured before the first flood thread starts.
        const double idle = median(readTimes(100));
        std::vector<std::unique_ptr<QThread>> flood;
        for (int t = 0; t < 8; ++t) {
            // `t` is copied because the loop goes on changing it; the rest is held by reference,
            // so the threads must be waited for before these locals go.
            flood.emplace_back(QThread::create([&, t] {
                // The flood aims at m0, the reader's own account, with a different wrong password
                // per thread, falsch-0 to falsch-7.
                const QByteArray body = QJsonDocument(QJsonObject{{"email", "m0@bench.example"},
                                                                  {"password", QStringLiteral("falsch-%1").arg(t)}})
                                            .toJson(QJsonDocument::Compact);
                while (!stop) {
                    QNetworkRequest request(signIn);
                    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
                    net::blockingRequest(request, "POST", body, 30'000);
                    // Counts every request that came back, whatever its result.
                    ++attempts;
                }
            }));
            flood.back()->start();
        }
        const auto warm = Clock::now() + std::chrono::seconds(1);
        spin([&] { return Clock::now() >= warm; }); // the flood under way
        const double flooded = median(readTimes(100));
        // A thread looks at this only between requests, so the wait below lasts until its current
        // request has returned.
        stop = true;
        for (auto& thread : flood)
            thread->wait();
        state.counters["idle_median_ms"] = idle;
        state.counters["flood_median_ms"] = flooded;
        // 0 when the idle reads gave no median, which also avoids a division by zero.
        state.counters["ratio"] = idle > 0 ? flooded / idle : 0;
        state.counters["sign_in_answers"] = attempts.load();
    }
    reader.reset();
}
BENCHMARK(BM_ReadLatencyDuringSignInFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must exist before any socket, timer or client is created, as their events are delivered
    // through it.
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
