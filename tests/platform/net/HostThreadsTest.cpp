// The host serves its connections on several I/O threads: what is meant for
// an account reaches each of its connections once, on whichever thread each
// lives, and the bounds shared by all connections still count exactly.

#include "TestSupport.h"

#include "platform/auth/AuthEngine.h"
#include "platform/docdb/Engine.h"
#include "platform/net/WebSocketHost.h"
#include "platform/net/WireCodec.h"

#include <QDir>
#include <QFile>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace docdb;
using net::WebSocketHost;
using testing_support::waitUntil;

namespace {

// A raw client: signs in with its token and counts what it is sent.
struct Peer {
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    bool accepted = false;
    bool closed = false;
    int closeCode = 0;
    QStringList pushes; // message ids
};

class HostThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        auth::AuthEngine::Options accountOptions;
        accountOptions.dataFolder = dir.filePath("accounts");
        QString error;
        accounts = auth::AuthEngine::open(accountOptions, &error);
        ASSERT_TRUE(accounts) << error.toStdString();
        documents = std::make_shared<Engine>(Engine::Options{});
    }

    void start(WebSocketHost::Options options)
    {
        server = std::make_unique<net::WebSocketHost>(documents, accounts, options);
        port = server->listen(QHostAddress::LocalHost);
        ASSERT_NE(port, 0);
    }

    auth::Session account(const QString& name)
    {
        return *accounts->createAccount(name + QStringLiteral("@gemeinde.example"), QStringLiteral("geheim-123")).value;
    }

    Peer& connect(const auth::Session& session)
    {
        peers.push_back(std::make_unique<Peer>());
        Peer* peer = peers.back().get();
        QObject::connect(peer->socket.get(), &QWebSocket::connected, [peer, token = session.idToken] {
            net::ClientFrame frame;
            frame.kind = net::ClientFrame::Kind::Token;
            frame.idToken = token;
            peer->socket->sendBinaryMessage(net::encode(frame));
        });
        QObject::connect(peer->socket.get(), &QWebSocket::binaryMessageReceived, [peer](const QByteArray& bytes) {
            const auto frame = net::decodeServerFrame(bytes);
            if (!frame)
                return;
            if (frame->kind == net::ServerFrame::Kind::TokenAccepted)
                peer->accepted = true;
            else if (frame->kind == net::ServerFrame::Kind::Push)
                peer->pushes << frame->push.data.value(QStringLiteral("messageId")).toString();
        });
        QObject::connect(peer->socket.get(), &QWebSocket::disconnected, [peer] {
            peer->closed = true;
            peer->closeCode = peer->socket->closeCode();
        });
        peer->socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        return *peer;
    }

    static messaging::Push push(const QString& id)
    {
        return messaging::Push{QJsonObject{{QStringLiteral("type"), QStringLiteral("chat_message")},
                                           {QStringLiteral("messageId"), id}},
                               QStringLiteral("Anna"), QStringLiteral("Hallo")};
    }

    testing_support::TempDir dir;
    std::shared_ptr<auth::AuthEngine> accounts;
    std::shared_ptr<Engine> documents;
    std::unique_ptr<net::WebSocketHost> server;
    quint16 port = 0;
    std::vector<std::unique_ptr<Peer>> peers; // closed before the host goes
};

TEST_F(HostThreads, PushesAndSessionEndsReachEveryConnectionOfTheAccountOnceWhateverItsThread)
{
    WebSocketHost::Options options;
    options.ioThreads = 3;
    start(options);
    const auth::Session anna = account(QStringLiteral("anna"));
    const auth::Session ben = account(QStringLiteral("ben"));
    // Four connections on three threads: Anna's three cannot all share one.
    std::vector<Peer*> annas;
    for (int i = 0; i < 3; ++i)
        annas.push_back(&connect(anna));
    Peer& bens = connect(ben);
    ASSERT_TRUE(waitUntil([&] {
        return bens.accepted && std::all_of(annas.begin(), annas.end(), [](Peer* p) { return p->accepted; });
    }));
    EXPECT_EQ(server->connectionCount(), 4);

    struct Case {
        QStringList uids;
        QString id;
        int toAnna; // pushes each of her connections has by then
        int toBen;
    };
    const std::vector<Case> cases{
        {{anna.user.uid}, QStringLiteral("m1"), 1, 0},
        {{anna.user.uid, anna.user.uid}, QStringLiteral("m2"), 2, 0}, // named twice: sent once
        {{ben.user.uid, anna.user.uid}, QStringLiteral("m3"), 3, 1},
        {{QStringLiteral("niemand")}, QStringLiteral("m4"), 3, 1},
    };
    for (const Case& c : cases) {
        server->pushToAccounts(c.uids, push(c.id));
        // What was sent for the last case that reaches someone arrives after
        // everything before it on each connection.
        server->pushToAccounts({anna.user.uid, ben.user.uid}, push(QStringLiteral("mark-") + c.id));
        ASSERT_TRUE(waitUntil([&] {
            return bens.pushes.contains(QStringLiteral("mark-") + c.id)
                && std::all_of(annas.begin(), annas.end(),
                               [&](Peer* p) { return p->pushes.contains(QStringLiteral("mark-") + c.id); });
        })) << c.id.toStdString();
        const auto real = [](const Peer& p) {
            return int(std::count_if(p.pushes.begin(), p.pushes.end(), [](const QString& id) { return !id.startsWith(u"mark-"); }));
        };
        for (Peer* p : annas)
            EXPECT_EQ(real(*p), c.toAnna) << c.id.toStdString();
        EXPECT_EQ(real(bens), c.toBen) << c.id.toStdString();
    }

    // Her sessions end: all three of her connections close, on every thread; Ben stays.
    server->disconnectAccount(anna.user.uid);
    ASSERT_TRUE(waitUntil([&] { return std::all_of(annas.begin(), annas.end(), [](Peer* p) { return p->closed; }); }));
    for (Peer* p : annas)
        EXPECT_EQ(p->closeCode, net::kCloseUnauthenticated);
    EXPECT_FALSE(bens.closed);
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 1; }));
}

TEST_F(HostThreads, ConnectionsPerAccountAndPerAddressCountAcrossThreads)
{
    WebSocketHost::Options options;
    options.ioThreads = 4;
    options.maxConnectionsPerAccount = 2;
    options.maxConnectionsPerAddress = 5;
    start(options);
    const auth::Session anna = account(QStringLiteral("anna"));
    // Anna's third connection is closed, whichever threads her first two are on.
    Peer& first = connect(anna);
    Peer& second = connect(anna);
    ASSERT_TRUE(waitUntil([&] { return first.accepted && second.accepted; }));
    Peer& third = connect(anna);
    ASSERT_TRUE(waitUntil([&] { return third.closed; }));
    EXPECT_EQ(third.closeCode, net::kCloseOverloaded);
    EXPECT_FALSE(third.accepted);
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 2; }));

    // The address holds two; three more fit, the sixth is refused at once.
    std::vector<Peer*> others;
    for (int i = 0; i < 4; ++i)
        others.push_back(&connect(account(QStringLiteral("m%1").arg(i))));
    ASSERT_TRUE(waitUntil([&] {
        return std::count_if(others.begin(), others.end(), [](Peer* p) { return p->accepted || p->closed; }) == 4;
    }));
    EXPECT_EQ(std::count_if(others.begin(), others.end(), [](Peer* p) { return p->accepted; }), 3);
    EXPECT_EQ(server->connectionCount(), 5);

    // Places come back as connections go, on whatever thread they were.
    first.socket->close();
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 4; }));
    Peer& again = connect(anna);
    ASSERT_TRUE(waitUntil([&] { return again.accepted; }));
    EXPECT_EQ(server->connectionCount(), 5);
}

TEST(HostThreadsSettings, TheNumberOfThreadsComesFromHostIni)
{
    testing_support::TempDir dir;
    struct Case {
        QByteArray line;
        int threads;
        bool problem;
    };
    const std::vector<Case> cases{
        {"", WebSocketHost::Options{}.ioThreads, false},
        {"ioThreads=8\n", 8, false},
        {"ioThreads=0\n", WebSocketHost::Options{}.ioThreads, true},
        {"ioThreads=viele\n", WebSocketHost::Options{}.ioThreads, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A file of its own per case: settings files of one name and size
        // written within a second read as the first.
        const QString path = dir.filePath(QStringLiteral("host%1.ini").arg(n++));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[websocket]\n" + c.line);
        file.close();
        QStringList problems;
        const auto options = WebSocketHost::Options::load(path, &problems);
        EXPECT_EQ(options.ioThreads, c.threads) << c.line.toStdString();
        EXPECT_EQ(!problems.isEmpty(), c.problem) << c.line.toStdString();
    }
}

} // namespace
