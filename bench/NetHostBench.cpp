// Network host benchmark: 50 members, each connected over loopback WebSocket
// to one host (engines and listener on a thread of their own, as in
// brisvaner-host). Member A writes a chat message; the time until member B's
// listener sees it is taken per message. Reports the median and the 99th
// percentile ("median_ms", "p99_ms"). Argument 1: all 50 listen to that chat
// (every message goes out 50 times; all 50 clients share this process's
// main thread, so B waits behind the others); 0: the other 48 listen to
// chats of their own.

#include "platform/docdb/Client.h"
#include "platform/host/Host.h"
#include "platform/net/WebSocketHost.h"
#include "platform/net/WebSocketTransport.h"

#include <QCoreApplication>
#include <QEventLoop>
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
constexpr int kMembers = 50;
constexpr int kMessages = 400;

// The host side, running its own event loop.
class ServerThread : public QThread {
public:
    explicit ServerThread(QString folder) : m_folder(std::move(folder)) { }
    std::atomic<quint16> port{0};
    std::atomic<bool> failed{false};
    std::vector<QString> tokens; // written before `port` is set

protected:
    void run() override
    {
        host::Host::Options options;
        options.dataFolder = m_folder;
        options.listen = false;
        host::Host host(options);
        if (!host.start()) {
            failed = true;
            return;
        }
        for (int i = 0; i < kMembers; ++i) {
            auto session = host.accounts()->createAccount(QStringLiteral("m%1@bench.example").arg(i), "geheim-123");
            tokens.push_back(session.ok() ? session.value->idToken : QString());
        }
        net::WebSocketHost server(host.documents(), host.accounts());
        const quint16 listening = server.listen(QHostAddress::LocalHost);
        if (!listening) {
            failed = true;
            return;
        }
        port = listening;
        exec();
    }

private:
    QString m_folder;
};

void BM_MessageToListenerOf50(benchmark::State& state)
{
    QTemporaryDir dir;
    ServerThread server(dir.filePath(QStringLiteral("host")));
    server.start();
    while (!server.port && !server.failed)
        QThread::yieldCurrentThread();
    if (server.failed) {
        state.SkipWithError("host did not start");
        return;
    }

    struct Member {
        std::unique_ptr<Database> db;
        ListenerRegistration listener;
    };
    std::vector<Member> members(kMembers);
    QString awaited;
    Clock::time_point received;
    for (int i = 0; i < kMembers; ++i) {
        net::WebSocketTransport::Options options;
        options.url = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.port.load()));
        const QString token = server.tokens[size_t(i)];
        options.idToken = [token](bool, std::function<void(const QString&)> done) { done(token); };
        members[size_t(i)].db = std::make_unique<Database>(std::make_shared<net::WebSocketTransport>(options),
                                                           Database::Options{});
        const bool isB = i == 1;
        const bool inChat = i < 2 || state.range(0) == 1;
        const QString chat = inChat ? QStringLiteral("groups/bench/messages") : QStringLiteral("groups/g%1/messages").arg(i);
        members[size_t(i)].listener = members[size_t(i)].db->collection(chat)
                                          .addSnapshotListener([&, isB](const QuerySnapshot& s, const std::optional<Error>&) {
                                              if (!isB || awaited.isEmpty())
                                                  return;
                                              for (const DocumentChange& c : s.documentChanges())
                                                  if (c.document.id() == awaited) {
                                                      received = Clock::now();
                                                      awaited.clear();
                                                  }
                                          });
    }
    auto spin = [](const std::function<bool()>& done) {
        QEventLoop loop;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!done() && Clock::now() < deadline)
            loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
        return done();
    };
    // Every member connected and listening before the clock runs.
    Database& a = *members[0].db;
    for (int warm = 0; warm < 20; ++warm) {
        awaited = QStringLiteral("warm%1").arg(warm);
        a.document(QStringLiteral("groups/bench/messages/") + awaited).setData({{"text", "warm"}});
        if (!spin([&] { return awaited.isEmpty(); })) {
            state.SkipWithError("listener of B not reached");
            return;
        }
    }

    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int n = 0; n < kMessages; ++n) {
            awaited = QStringLiteral("m%1").arg(n, 5, 10, QLatin1Char('0'));
            const auto sent = Clock::now();
            a.document(QStringLiteral("groups/bench/messages/") + awaited)
                .setData({{"text", "Probe um 19 Uhr"}, {"senderId", "a"}, {"sentAt", Value::serverTimestamp()}});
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
    members.clear();
    server.quit();
    server.wait();
}
BENCHMARK(BM_MessageToListenerOf50)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
