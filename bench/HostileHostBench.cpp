// The network host under attack: a host whose engines, listener and
// WebSocket run on a thread of their own, as in brisvaner-host, a member
// (the bystander) who reads her own profile over and over, and hostile
// connections made with plain sockets (what they send waits in the kernel,
// not in this process, so the process's memory is the host's).
//
// BM_BystanderDuringAttack: the bystander's read latency ("median_ms",
// "p99_ms") and the process's resident memory growth ("rss_growth_mb")
// while one kind of attack runs. Argument:
//   0: none (the baseline);
//   1: 300 connections without an account, each sending most of a 1.4 MB frame;
//   2: 300 connections of signed-in members, each sending most of a 1.4 MB frame;
//   3: one member's connection that reads nothing, 1 000 listens on her own
//      300 KB profile, which she then writes once;
//   4: 300 connections that stay silent after connecting;
//   5: 4 members, each asking again and again for every one of the
//      congregation's 20 000 posts, by a query and by a listen (closed once
//      its first snapshot came), reading every answer.
// The host runs with its shipped bounds, except that one address may hold
// as many connections as the attack needs (all come from loopback here).

#include "BenchSupport.h"
#include "HostBenchSupport.h"
#include "platform/auth/AuthEngine.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/host/Host.h"
#include "platform/net/RemoteAccounts.h"
#include "platform/net/RemoteStorage.h"
#include "platform/net/WebSocketHost.h"
#include "platform/net/WebSocketTransport.h"
#include "platform/net/WireCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace docdb;

namespace {

using Clock = std::chrono::steady_clock;
// Accounts of the members (password hashing makes them slow to create).
int accountCount()
{
    return bench::smokeRun() ? 3 : 10;
}

class HostThread : public bench::HostThread {
public:
    explicit HostThread(QString folder) : bench::HostThread(std::move(folder))
    {
        socketOptions.maxConnectionsPerAddress = 4000;
        socketOptions.maxAnonymousPerAddress = 4000;
    }
    std::vector<QString> tokens; // written before `port` is set
    std::vector<QString> uids;
    int posts = 0; // of the congregation, set before it starts
    std::shared_ptr<Engine> documents;

protected:
    void prepare(const QString& folder) override
    {
        QDir().mkpath(folder);
        QSettings ini(QDir(folder).filePath(QStringLiteral("host.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("http/maxConnectionsPerAddress"), 4000);
        ini.setValue(QStringLiteral("http/maxConnections"), 4000);
    }
    bool seed(host::Host& host) override
    {
        std::vector<Mutation> seed{Mutation{Mutation::Kind::Set, QStringLiteral("churches/c1"), Map{{"name", "Bench"}}, {}}};
        for (int i = 0; i < accountCount(); ++i) {
            auto session = host.accounts()->createAccount(QStringLiteral("m%1@bench.example").arg(i), "geheim-123");
            tokens.push_back(session.ok() ? session.value->idToken : QString());
            uids.push_back(session.ok() ? session.value->user.uid : QString());
            seed.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("profiles/") + uids.back(),
                                    Map{{"role", "member"}, {"churchId", "c1"}, {"fullName", QStringLiteral("M%1").arg(i)}},
                                    {}});
        }
        if (host.documents()->applyCommitAndWait(seed).error)
            return false;
        for (int first = 0; first < posts; first += 500) {
            std::vector<Mutation> batch;
            for (int i = first; i < std::min(posts, first + 500); ++i)
                batch.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("posts/p%1").arg(i, 5, 10, QLatin1Char('0')),
                                         Map{{"churchId", "c1"}, {"authorId", uids.front()}, {"n", i},
                                             {"text", QStringLiteral("Beitrag %1 über das Gemeindefest").arg(i)}},
                                         {}});
            if (host.documents()->applyCommitAndWait(batch).error)
                return false;
        }
        return true;
    }
    void serving(host::Host& host, net::WebSocketHost&) override { documents = host.documents(); }
    void stopping(host::Host&) override { documents.reset(); }
};

bool spin(const std::function<bool()>& done, int ms = 10'000)
{
    return bench::spin(done, std::chrono::milliseconds(ms));
}

using bench::residentMb;

// ---- hostile connections on plain sockets ----

int connectTo(quint16 port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

void sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

// What the kernel takes now; the rest is dropped.
void sendWhatFits(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            return;
        sent += n;
    }
}

bool upgrade(int fd)
{
    sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray head;
    char c = 0;
    while (!head.endsWith("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1)
        head += c;
    return head.startsWith("HTTP/1.1 101");
}

QByteArray frameHead(qint64 length)
{
    QByteArray h(1, char(0x82));
    if (length < 126) {
        h += char(0x80 | length);
    } else if (length < 65536) {
        h += char(0x80 | 126);
        h += char(length >> 8);
        h += char(length & 0xff);
    } else {
        h += char(0x80 | 127);
        for (int i = 7; i >= 0; --i)
            h += char((length >> (8 * i)) & 0xff);
    }
    return h + QByteArray(4, '\0');
}

QByteArray frame(const net::ClientFrame& f)
{
    const QByteArray payload = net::encode(f);
    return frameHead(payload.size()) + payload;
}

QByteArray tokenFrame(const QString& token)
{
    net::ClientFrame f;
    f.kind = net::ClientFrame::Kind::Token;
    f.idToken = token;
    return frame(f);
}

// A member who reads every post of the congregation again and again, on a
// thread of her own: a query, then a listen closed once its first snapshot
// came, each sent when the answer before it was read in full.
class WholeCollectionReader {
public:
    WholeCollectionReader(quint16 port, const QString& token) : m_thread([this, port, token] { run(port, token); }) { }
    ~WholeCollectionReader()
    {
        m_stop = true;
        m_thread.join();
    }
    int answers() const { return m_answers; }

private:
    void run(quint16 port, const QString& token)
    {
        const int fd = connectTo(port);
        if (fd < 0)
            return;
        timeval timeout{0, 200'000}; // so that it notices the end
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (!upgrade(fd)) {
            ::close(fd);
            return;
        }
        sendAll(fd, tokenFrame(token));
        net::ClientFrame ask;
        ask.message.query = QuerySpec{"posts", false, {{"churchId", QueryFilter::Op::Equal, Value("c1")}}, {}, {}, {}, {}};
        uint64_t requestId = 0;
        auto next = [&] {
            ask.message.requestId = ++requestId;
            ask.message.type = requestId % 2 ? ClientMessage::Type::RunQuery : ClientMessage::Type::Listen;
            sendAll(fd, frame(ask));
        };
        next();
        QByteArray buffer;
        qint64 message = 0; // bytes of the message being received
        char chunk[65536];
        while (!m_stop) {
            const auto n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n == 0)
                break;
            if (n < 0)
                continue;
            buffer.append(chunk, n);
            // Whole frames, unmasked from the host: only their lengths matter.
            for (;;) {
                if (buffer.size() < 2)
                    break;
                const auto* b = reinterpret_cast<const unsigned char*>(buffer.constData());
                qint64 length = b[1] & 0x7f;
                qsizetype head = 2;
                if (length == 126) {
                    if (buffer.size() < 4)
                        break;
                    length = (qint64(b[2]) << 8) | b[3];
                    head = 4;
                } else if (length == 127) {
                    if (buffer.size() < 10)
                        break;
                    length = 0;
                    for (int i = 0; i < 8; ++i)
                        length = (length << 8) | b[2 + i];
                    head = 10;
                }
                if (buffer.size() < head + length)
                    break;
                const bool final = b[0] & 0x80;
                const int opcode = b[0] & 0x0f;
                buffer.remove(0, head + length);
                if (opcode >= 8) // control frames
                    continue;
                message += length;
                if (!final)
                    continue;
                const bool answer = message > 64 * 1024;
                message = 0;
                if (!answer)
                    continue;
                ++m_answers;
                if (ask.message.type == ClientMessage::Type::Listen) {
                    net::ClientFrame close;
                    close.message.type = ClientMessage::Type::Unlisten;
                    close.message.requestId = requestId;
                    sendAll(fd, frame(close));
                }
                next();
            }
        }
        ::close(fd);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answers{0};
    std::thread m_thread;
};

void BM_BystanderDuringAttack(benchmark::State& state)
{
    const int attack = int(state.range(0));
    const int connections = bench::smokeRun() ? 20 : 300;
    const int reads = bench::smokeRun() ? 10 : 100;
    const int listens = bench::smokeRun() ? 50 : 1000;
    QTemporaryDir dir;
    HostThread server(dir.filePath(QStringLiteral("host")));
    if (attack == 5)
        server.posts = bench::smokeRun() ? 2'000 : 20'000;
    if (!server.startAndWait()) {
        state.SkipWithError("host did not start");
        return;
    }
    const quint16 port = server.port;

    net::WebSocketTransport::Options transport;
    transport.url = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port));
    transport.idToken = [token = server.tokens[0]](bool, std::function<void(const QString&)> done) { done(token); };
    Database bystander(std::make_shared<net::WebSocketTransport>(transport), Database::Options{});
    bystander.setAuthUid(server.uids[0]);
    const QString profile = QStringLiteral("profiles/") + server.uids[0];
    double peakMb = 0;
    auto readTimes = [&](int count) {
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            bool done = false;
            const auto start = Clock::now();
            bystander.document(profile).getDocument([&](const DocumentSnapshot&, const std::optional<Error>&) { done = true; },
                                                    Source::Server);
            if (!spin([&] { return done; }, 60'000))
                break;
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            peakMb = std::max(peakMb, residentMb());
            const auto pause = Clock::now() + std::chrono::milliseconds(20);
            spin([&] { return Clock::now() >= pause; });
        }
        return times;
    };
    readTimes(bench::smokeRun() ? 3 : 20); // connected and warm

    std::vector<int> fds;
    std::vector<std::unique_ptr<WholeCollectionReader>> readers;
    for (auto _ : state) {
        const double before = residentMb();
        peakMb = before;
        const auto attackStart = Clock::now();
        const QByteArray partial = frameHead(1'400'000) + QByteArray(1'000'000, 'x');
        switch (attack) {
        case 1:
        case 2:
        case 4:
            for (int i = 0; i < connections; ++i) {
                const int fd = connectTo(port);
                if (fd < 0)
                    continue;
                fds.push_back(fd);
                if (attack == 4)
                    continue;
                if (!upgrade(fd))
                    continue;
                if (attack == 2)
                    sendAll(fd, tokenFrame(server.tokens[size_t(1 + i % (accountCount() - 1))]));
                sendWhatFits(fd, partial);
            }
            break;
        case 3: {
            // She listens with a receive buffer as small as the kernel allows and never reads.
            const int fd = connectTo(port, 4096);
            if (fd < 0 || !upgrade(fd))
                break;
            fds.push_back(fd);
            const QString own = QStringLiteral("profiles/") + server.uids[1];
            QByteArray frames = tokenFrame(server.tokens[1]);
            for (int i = 1; i <= listens; ++i) {
                net::ClientFrame listen;
                listen.message.type = ClientMessage::Type::Listen;
                listen.message.requestId = uint64_t(i);
                listen.message.path = own;
                frames += frame(listen);
            }
            sendWhatFits(fd, frames);
            net::ClientFrame write;
            write.message.type = ClientMessage::Type::Commit;
            write.message.requestId = uint64_t(listens + 1);
            write.message.writes.push_back(Mutation{Mutation::Kind::Merge, own, Map{{"about", QString(300'000, 'a')}}, {}});
            sendWhatFits(fd, frame(write));
            break;
        }
        case 5: {
            for (int i = 1; i <= std::min(4, accountCount() - 1); ++i)
                readers.push_back(std::make_unique<WholeCollectionReader>(port, server.tokens[size_t(i)]));
            // Until every one of them is reading.
            spin([&] { return std::all_of(readers.begin(), readers.end(), [](const auto& r) { return r->answers() > 0; }); },
                 120'000);
            break;
        }
        default: break;
        }
        const std::vector<double> times = readTimes(reads);
        int answered = 0;
        for (const auto& r : readers)
            answered += r->answers();
        state.counters["attack_answers"] = answered;
        readers.clear();
        state.counters["attack_setup_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - attackStart).count();
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        if (!sorted.empty()) {
            state.counters["median_ms"] = sorted[sorted.size() / 2];
            state.counters["p90_ms"] = sorted[std::min(sorted.size() - 1, sorted.size() * 90 / 100)];
            state.counters["p99_ms"] = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
            state.counters["max_ms"] = sorted.back();
        }
        state.counters["reads"] = double(times.size());
        state.counters["rss_before_mb"] = before;
        state.counters["rss_growth_mb"] = peakMb - before;
    }
    for (int fd : fds)
        ::close(fd);
}
BENCHMARK(BM_BystanderDuringAttack)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
