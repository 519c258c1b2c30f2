// Everything a peer can make the host hold has a bound or a deadline: past
// it the peer is cut off, never the host. Each case attacks one bound and
// checks that it holds, and that a member who minds her own business (Bea,
// reading her own profile) is answered all the while.

#include "NetTestSupport.h"
#include "TestSupport.h"

#include "platform/auth/AuthEngine.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/host/Host.h"
#include "platform/host/HttpListener.h"
#include "platform/net/RemoteAccounts.h"
#include "platform/net/RemoteStorage.h"
#include "platform/net/WebSocketHost.h"
#include "platform/net/WebSocketTransport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSslSocket>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace docdb;
using net::WebSocketHost;
using net::WebSocketTransport;
using testing_support::waitUntil;

namespace {

// A WebSocket client written by hand, as a hostile one would: it sends what
// it likes, frames cut short included, and reads only when told to.
struct RawPeer {
    QTcpSocket socket;

    bool upgrade(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
            return false;
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        qsizetype end = -1;
        waitUntil([&] { return (end = socket.peek(4096).indexOf("\r\n\r\n")) >= 0 || closed(); });
        if (end < 0)
            return false;
        return socket.read(end + 4).startsWith("HTTP/1.1 101");
    }
    // A frame's head announcing `length` bytes, masked with zeros (the payload goes as it is).
    static QByteArray head(qint64 length)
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
    void send(const QByteArray& payload) { socket.write(head(payload.size()) + payload); }
    void sendToken(const QString& token)
    {
        net::ClientFrame frame;
        frame.kind = net::ClientFrame::Kind::Token;
        frame.idToken = token;
        send(net::encode(frame));
    }
    void sendMessage(const ClientMessage& message)
    {
        net::ClientFrame frame;
        frame.message = message;
        send(net::encode(frame));
    }
    // A ping with a full payload (125 bytes), as many as `count`.
    void ping(int count = 1)
    {
        const QByteArray one = QByteArray("\x89\xfd", 2) + QByteArray(4, '\0') + QByteArray(125, 'p');
        socket.write(one.repeated(count));
    }
    // Most of a frame of `announced` bytes.
    void sendPartial(qint64 announced, qint64 sent) { socket.write(head(announced) + QByteArray(sent, 'x')); }
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }
    // The whole messages the host sent that arrived so far (a large one
    // comes in several fragments).
    std::vector<net::ServerFrame> frames()
    {
        in += socket.readAll();
        std::vector<net::ServerFrame> out;
        while (in.size() >= 2) {
            const bool last = quint8(in[0]) & 0x80;
            qint64 length = quint8(in[1]) & 0x7f;
            int at = 2;
            if (length >= 126) {
                at = length == 126 ? 4 : 10;
                if (in.size() < at)
                    break;
                length = 0;
                for (int i = 2; i < at; ++i)
                    length = (length << 8) | quint8(in[i]);
            }
            if (in.size() < at + length)
                break;
            message += in.mid(at, length);
            in.remove(0, at + length);
            if (!last)
                continue;
            if (auto frame = net::decodeServerFrame(message))
                out.push_back(std::move(*frame));
            message.clear();
        }
        return out;
    }
    QByteArray message; // fragments of the next message
    QByteArray in; // what came of the next frame
};

class HostBounds : public ::testing::Test {
protected:
    void TearDown() override
    {
        beaDb.reset();
        server.reset();
        host.reset();
    }

    // A host with these host.ini values (and TLS with `tls`), serving its
    // documents with `socketOptions`, and Bea connected to it.
    void start(const std::map<QString, QString>& settings, WebSocketHost::Options socketOptions = {}, bool tls = false)
    {
        const QString folder = dir.filePath("host");
        QDir().mkpath(folder);
        {
            QSettings ini(QDir(folder).filePath("host.ini"), QSettings::IniFormat);
            for (const auto& [key, value] : settings)
                ini.setValue(key, value);
            if (tls) {
                for (const auto& [name, text] : {std::pair{"cert.pem", net_test::kTestCertificate},
                                                 std::pair{"key.pem", net_test::kTestKey}}) {
                    QFile file(QDir(folder).filePath(name));
                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                    file.write(text);
                }
                ini.setValue("tls/certificate", "cert.pem");
                ini.setValue("tls/key", "key.pem");
            }
        }
        host::Host::Options options;
        options.dataFolder = folder;
        host = std::make_unique<host::Host>(options);
        QString error;
        ASSERT_TRUE(host->start(&error)) << error.toStdString();
        host->documents()->setRules(nullptr); // free-form documents; the access rules have tests of their own
        server = std::make_unique<WebSocketHost>(host->documents(), host->accounts(), socketOptions);
        server->serve(host->listener());
        net::serveAccounts(*host->listener(), host->accounts());
        net::serveStorage(*host);
        port = quint16(host->baseUrl().port());

        bea = account("bea");
        put("profiles/" + bea.user.uid, {{"fullName", "Bea"}});
        if (tls)
            return;
        WebSocketTransport::Options transport;
        transport.url = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port));
        transport.idToken = [token = bea.idToken](bool, std::function<void(const QString&)> done) { done(token); };
        beaDb = std::make_unique<Database>(std::make_shared<WebSocketTransport>(transport), Database::Options{});
        beaDb->setAuthUid(bea.user.uid);
        ASSERT_TRUE(beaReads());
    }

    auth::Session account(const QString& name)
    {
        auto created = host->accounts()->createAccount(name + "@gemeinde.example", "geheim-123");
        EXPECT_TRUE(created.ok());
        return created.ok() ? *created.value : auth::Session{};
    }

    void put(const QString& path, const Map& fields)
    {
        Mutation m;
        m.path = path;
        m.fields = fields;
        ASSERT_FALSE(host->documents()->applyCommitAndWait({m}).error) << path.toStdString();
    }

    // Bea reads her profile from the host and gets it.
    bool beaReads()
    {
        bool done = false;
        bool found = false;
        beaDb->document("profiles/" + bea.user.uid)
            .getDocument(
                [&](const DocumentSnapshot& s, const std::optional<Error>& e) {
                    found = !e && s.exists() && !s.metadata().isFromCache;
                    done = true;
                },
                Source::Server);
        return waitUntil([&] { return done; }, 5000) && found;
    }

    // A member's own raw connection, signed in.
    std::unique_ptr<RawPeer> signedIn(const auth::Session& session)
    {
        auto peer = std::make_unique<RawPeer>();
        EXPECT_TRUE(peer->upgrade(port));
        peer->sendToken(session.idToken);
        return peer;
    }

    // A raw HTTP connection from `from` (any address of the loopback network).
    std::unique_ptr<QTcpSocket> connectedFrom(const QHostAddress& from = QHostAddress::LocalHost)
    {
        auto socket = std::make_unique<QTcpSocket>();
        if (from != QHostAddress(QHostAddress::LocalHost)) {
            EXPECT_TRUE(socket->bind(from, 0));
        }
        socket->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
        return socket;
    }
    // The answer's head (or what came before the peer closed).
    static QByteArray answerOf(QTcpSocket& socket)
    {
        QByteArray answer;
        waitUntil([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        }, 5000);
        return answer;
    }
    // The head of an upload of `length` bytes to a member's own picture.
    static QByteArray uploadHead(const auth::Session& member, qint64 length, const QString& name = "bild")
    {
        return "POST /storage/v1/o/" + QUrl::toPercentEncoding("avatars/" + member.user.uid + "_" + name + ".jpg")
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + member.idToken.toLatin1()
            + "\r\nContent-Type: image/jpeg\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
    }
    // Bea uploads a picture of `length` bytes over HTTP and gets it stored.
    bool beaUploads(qint64 length)
    {
        auto socket = connectedFrom(QHostAddress("127.0.0.9"));
        socket->write(uploadHead(bea, length, "zeuge") + QByteArray(length, 'b'));
        return answerOf(*socket).startsWith("HTTP/1.1 200");
    }
    // Bea signs in over HTTP and is answered with a session.
    bool beaSignsIn()
    {
        auto socket = connectedFrom(QHostAddress("127.0.0.9"));
        const QByteArray body = R"({"email":"bea@gemeinde.example","password":"geheim-123"})";
        socket->write("POST /accounts/v1/signInWithPassword HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray answer;
        waitUntil([&] {
            answer += socket->readAll();
            return answer.contains("idToken") || socket->state() == QAbstractSocket::UnconnectedState;
        }, 10000);
        return answer.startsWith("HTTP/1.1 200") && answer.contains("idToken");
    }

    // A 300 KB text that differs in every round.
    static QString roundText(int round) { return QString::number(round).repeated(60'000).left(300'000); }
    // Mara's raw connection, listening (target 7) to a large note.
    std::unique_ptr<RawPeer> listeningToLargeNote()
    {
        put("notes/gross", {{"text", roundText(0)}});
        auto peer = signedIn(account("mara"));
        ClientMessage listen;
        listen.type = ClientMessage::Type::Listen;
        listen.requestId = 7;
        listen.path = "notes/gross";
        peer->sendMessage(listen);
        EXPECT_TRUE(beaReads());
        return peer;
    }
    // Counts the changes of target 7 that came, and keeps the newest text.
    static void takeChanges(RawPeer& peer, int& count, QString& last)
    {
        for (const auto& frame : peer.frames())
            if (frame.kind == net::ServerFrame::Kind::Message && frame.message.type == ServerMessage::Type::Snapshot
                && frame.message.requestId == 7 && !frame.message.reset && !frame.message.documents.empty()) {
                ++count;
                last = frame.message.documents.back().fields.get().at("text").toString();
            }
    }

    testing_support::TempDir dir;
    std::unique_ptr<host::Host> host;
    std::unique_ptr<WebSocketHost> server;
    quint16 port = 0;
    auth::Session bea;
    std::unique_ptr<Database> beaDb;
};

} // namespace

// Connections that never begin their TLS handshake neither stop the host
// accepting nor stay: the oldest make room for new ones, and each ends at
// its deadline.
TEST_F(HostBounds, StalledTlsHandshakesEndAndTheHostKeepsAccepting)
{
    start({{"http/handshakeTimeoutMs", "600"}, {"http/maxHandshakes", "8"}}, {}, true);
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(silent.begin(), silent.end(), [](const auto& s) { return s->state() != QAbstractSocket::ConnectingState; });
    }));
    testing_support::drainEvents();
    EXPECT_LE(host->listener()->handshakesInFlight(), 8);

    auto answered = [&] {
        QSslSocket client;
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (!waitUntil([&] { return client.isEncrypted(); }, 5000))
            return false;
        client.write("GET /nichts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray answer;
        waitUntil([&] { return (answer += client.readAll()).contains("\r\n\r\n"); }, 5000);
        return answer.startsWith("HTTP/1.1 404");
    };
    EXPECT_TRUE(answered()) << "a new connection while the stalled ones are held";
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(silent.begin(), silent.end(), [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
    }, 5000)) << "stalled handshakes past their deadline";
    EXPECT_EQ(host->listener()->handshakesInFlight(), 0);
    EXPECT_TRUE(answered());
}

// A flood of handshakes from one network, past the bound, ends its own
// oldest: a member's slow handshake from another network goes on and ends
// encrypted.
TEST_F(HostBounds, AHandshakeFloodEndsItsOwnHandshakesNotAMembers)
{
    start({{"http/handshakeTimeoutMs", "20000"}, {"http/maxHandshakes", "8"}}, {}, true);
    QSslSocket member;
    member.setPeerVerifyMode(QSslSocket::VerifyNone);
    ASSERT_TRUE(member.bind(QHostAddress(QStringLiteral("127.0.0.3"))));
    member.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(waitUntil([&] { return member.state() == QAbstractSocket::ConnectedState; }));
    ASSERT_TRUE(waitUntil([&] { return host->listener()->handshakesInFlight() == 1; }));

    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 40; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        ASSERT_TRUE(flood.back()->bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        flood.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::count_if(flood.begin(), flood.end(), [](const auto& s) {
                   return s->state() == QAbstractSocket::UnconnectedState;
               }) >= 40 - 7;
    }));
    testing_support::drainEvents();
    EXPECT_LE(host->listener()->handshakesInFlight(), 8);
    EXPECT_EQ(member.state(), QAbstractSocket::ConnectedState);
    member.startClientEncryption();
    EXPECT_TRUE(waitUntil([&] { return member.isEncrypted(); }, 5000)) << "the member's handshake was ended";
}

// Without an accepted account a connection gets one of a few places per
// address, sends small frames only and is closed after a short while.
TEST_F(HostBounds, ConnectionsWithoutAnAccountAreFewSmallAndShortLived)
{
    WebSocketHost::Options options;
    options.maxAnonymousPerAddress = 4;
    options.anonymousTimeoutMs = 600;
    start({}, options);
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 12; ++i) {
        peers.push_back(std::make_unique<RawPeer>());
        peers.back()->upgrade(port);
    }
    testing_support::drainEvents();
    EXPECT_LE(server->connectionCount(), 1 + 4);
    // Most of a 1.4 MB frame each, as the attack sent it: refused at its head.
    for (auto& peer : peers)
        if (!peer->closed())
            peer->sendPartial(1'400'000, 1'000'000);
    qint64 peak = 0;
    EXPECT_TRUE(beaReads());
    EXPECT_TRUE(waitUntil([&] {
        peak = std::max(peak, server->partialBytes());
        return std::all_of(peers.begin(), peers.end(), [](const auto& p) { return p->closed(); });
    }, 10000));
    EXPECT_LE(peak, 4 * (options.anonymousMessageBytes + 16));

    // One that sends nothing at all goes at the deadline.
    RawPeer idle;
    ASSERT_TRUE(idle.upgrade(port));
    EXPECT_TRUE(waitUntil([&] { return idle.closed(); }, 10000));
    EXPECT_TRUE(beaReads());
    EXPECT_EQ(server->connectionCount(), 1);
}

// Members' frames still arriving share one bound, and a frame that stops
// coming along is cut off.
TEST_F(HostBounds, FramesStillArrivingShareOneBoundAndMustKeepComing)
{
    WebSocketHost::Options options;
    options.maxPartialBytes = 3 * 1024 * 1024;
    options.checkIntervalMs = 300;
    options.minFrameBytesPerSecond = 64 * 1024;
    start({}, options);
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(signedIn(account(QStringLiteral("m%1").arg(i))));
        peers.back()->sendPartial(2'000'000, 1'400'000);
    }
    qint64 peak = 0;
    auto allClosed = [&] {
        peak = std::max(peak, server->partialBytes());
        return std::all_of(peers.begin(), peers.end(), [](const auto& p) { return p->closed(); });
    };
    waitUntil([&] { return allClosed() || peak > 2'000'000; }, 5000);
    EXPECT_GT(peak, 0) << "frames still arriving are counted";
    EXPECT_TRUE(beaReads());
    EXPECT_TRUE(waitUntil(allClosed, 10000));
    EXPECT_LE(peak, options.maxPartialBytes + 256 * 1024);
    EXPECT_EQ(server->partialBytes(), 0);
    EXPECT_TRUE(beaReads());
}

// A frame of a few megabytes, well under the cap, is answered like any other.
TEST_F(HostBounds, AFrameOfSeveralMegabytesUnderTheCapIsAnswered)
{
    start({});
    WebSocketTransport::Options options;
    options.url = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port));
    options.idToken = [this](bool, std::function<void(const QString&)> done) { done(bea.idToken); };
    WebSocketTransport transport(options);
    QObject context;
    std::vector<ServerMessage> received;
    transport.connect(&context, [&](const ServerMessage& m) { received.push_back(m); });
    const struct {
        const char* what;
        std::vector<Mutation> writes;
        std::optional<Error::Code> refusal;
    } rows[] = {
        {"one document of 1.5 MB", {Mutation{Mutation::Kind::Set, "notes/gross", {{"text", QString(1'500'000, 'a')}}, {}}},
         Error::Code::InvalidArgument},
        {"three documents of 900 KB",
         {Mutation{Mutation::Kind::Set, "notes/a", {{"text", QString(900'000, 'a')}}, {}},
          Mutation{Mutation::Kind::Set, "notes/b", {{"text", QString(900'000, 'b')}}, {}},
          Mutation{Mutation::Kind::Set, "notes/c", {{"text", QString(900'000, 'c')}}, {}}},
         std::nullopt},
    };
    uint64_t id = 1;
    for (const auto& row : rows) {
        ClientMessage commit;
        commit.type = ClientMessage::Type::Commit;
        commit.requestId = ++id;
        commit.writes = row.writes;
        transport.send(commit);
        const ServerMessage* answer = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& m : received)
                if (m.requestId == id)
                    answer = &m;
            return answer != nullptr;
        }, 10000)) << row.what << ": no answer";
        EXPECT_EQ(answer->error ? std::optional(answer->error->code) : std::nullopt, row.refusal) << row.what;
    }
    EXPECT_TRUE(host->documents()->readDocumentAndWait("notes/c").exists);
    EXPECT_TRUE(beaReads());
}

// A member who listens much and reads nothing is cut off once her unread
// answers pass their bound.
TEST_F(HostBounds, APeerThatDoesNotReadIsCutOffAtItsBound)
{
    WebSocketHost::Options options;
    options.maxUnsentBytes = 1024 * 1024;
    start({}, options);
    put("notes/gross", {{"text", QString(300'000, 'g')}});
    auto peer = signedIn(account("mara"));
    peer->socket.setReadBufferSize(1); // reads no more
    for (uint64_t target = 1; target <= 100; ++target) {
        ClientMessage listen;
        listen.type = ClientMessage::Type::Listen;
        listen.requestId = target;
        listen.path = "notes/gross";
        peer->sendMessage(listen);
    }
    EXPECT_TRUE(beaReads());
    qint64 peak = 0;
    EXPECT_TRUE(waitUntil([&] {
        peak = std::max(peak, server->unsentBytes());
        return server->connectionCount() == 1;
    }, 10000)) << "the peer that reads nothing stays";
    EXPECT_LE(peak, options.maxUnsentBytes + 300'000 + 1024); // the largest frame comes on top
    put("notes/gross", {{"text", QString(300'000, 'h')}});
    EXPECT_TRUE(beaReads());
}

// A first snapshot larger than the bound, followed by an answer she asked
// for right after, does not cut off a member who reads slowly: the largest
// frame waiting comes on top of the bound.
TEST_F(HostBounds, ALargeSnapshotAndAnAnswerBehindItDoNotCutOffASlowReader)
{
    WebSocketHost::Options options;
    options.maxUnsentBytes = 1024 * 1024;
    start({}, options);
    for (int i = 0; i < 20; ++i)
        put(QStringLiteral("profiles/gross%1").arg(i), {{"fullName", QString(300'000, QChar('a' + i))}});
    auto peer = signedIn(account("mara"));
    EXPECT_TRUE(beaReads());
    peer->socket.setReadBufferSize(1); // reads nothing for now
    ClientMessage listen;
    listen.type = ClientMessage::Type::Listen;
    listen.requestId = 7;
    listen.query = QuerySpec{"profiles", false, {}, {}, {}, {}, {}};
    peer->sendMessage(listen);
    ClientMessage get;
    get.type = ClientMessage::Type::Get;
    get.requestId = 8;
    get.path = "profiles/gross0";
    peer->sendMessage(get);
    EXPECT_TRUE(waitUntil([&] { return server->unsentBytes() > options.maxUnsentBytes; }, 10000));
    EXPECT_TRUE(beaReads()); // the answers went out meanwhile
    EXPECT_EQ(server->connectionCount(), 2) << "the slow reader was cut off";

    peer->socket.setReadBufferSize(0);
    bool snapshot = false;
    bool answer = false;
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& frame : peer->frames()) {
            snapshot = snapshot || (frame.message.requestId == 7 && frame.message.documents.size() >= 20);
            answer = answer || (frame.message.requestId == 8 && frame.message.type == ServerMessage::Type::GetResult);
        }
        return snapshot && answer;
    }, 20000));
}

// What open listens name is bounded per connection and for all: past the
// bound for all, a connection naming much gets no more listens, while one
// naming little (a member's app) still does.
TEST_F(HostBounds, WhatListensNameIsBoundedAndAMembersSmallListensStillGo)
{
    WebSocketHost::Options options;
    options.maxListenBytesTotal = 200 * 1024;
    options.listenBytesAlways = 8 * 1024;
    start({}, options);
    const auto answerTo = [](RawPeer& peer, uint64_t id) {
        std::optional<ServerMessage> got;
        waitUntil([&] {
            for (auto& frame : peer.frames())
                if (frame.kind == net::ServerFrame::Kind::Message && frame.message.requestId == id)
                    got = frame.message;
            return got.has_value();
        }, 5000);
        return got;
    };
    const auto listen = [](RawPeer& peer, uint64_t id, int valueBytes) {
        ClientMessage m;
        m.type = ClientMessage::Type::Listen;
        m.requestId = id;
        m.query = QuerySpec{"notes", false, {{"tag", QueryFilter::Op::Equal, Value(QString(valueBytes, 'x'))}}, {}, {}, {}, {}};
        peer.sendMessage(m);
    };
    auto mara = signedIn(account("mara"));
    std::vector<ServerMessage::Type> types;
    for (uint64_t id = 1; id <= 5; ++id) {
        listen(*mara, id, 60'000);
        const auto got = answerTo(*mara, id);
        ASSERT_TRUE(got) << id;
        types.push_back(got->type);
    }
    EXPECT_EQ(std::count(types.begin(), types.end(), ServerMessage::Type::Snapshot), 3);
    EXPECT_EQ(types.back(), ServerMessage::Type::ListenError);

    auto nora = signedIn(account("nora"));
    listen(*nora, 1, 500);
    const auto small = answerTo(*nora, 1);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->type, ServerMessage::Type::Snapshot);
    // Mara's listens end with her connection, and their bytes are free again.
    mara.reset();
    EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 2; }));
    auto again = signedIn(account("olga"));
    listen(*again, 1, 60'000);
    const auto large = answerTo(*again, 1);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->type, ServerMessage::Type::Snapshot);

    // A list of small values counts as the engine holds it, decoded: one
    // byte each on the wire, some 64 bytes each kept.
    auto paula = signedIn(account("paula"));
    Array values;
    for (int i = 0; i < 99; ++i)
        values.push_back(int64_t(i % 2));
    int accepted = 0;
    for (uint64_t id = 1; id <= 40; ++id) {
        ClientMessage m;
        m.type = ClientMessage::Type::Listen;
        m.requestId = id;
        m.query = QuerySpec{"notes", false, {{"list", QueryFilter::Op::Equal, Value(values)}}, {}, {}, {}, {}};
        paula->sendMessage(m);
        const auto got = answerTo(*paula, id);
        ASSERT_TRUE(got) << id;
        accepted += got->type == ServerMessage::Type::Snapshot;
    }
    // 200 KiB for all, less what the others hold: some 20, never all 40
    // (their frames alone, some 300 bytes each, would all fit).
    EXPECT_GT(accepted, 5);
    EXPECT_LT(accepted, 30);
}

// A member who reads slowly while another rewrites a large document she
// listens to is not cut off: while she is behind, the host keeps back its
// changes, and when she catches up she gets the newest state.
TEST_F(HostBounds, APeerThatReadsSlowlyGetsTheNewestStateNotEveryOne)
{
    WebSocketHost::Options options;
    options.maxUnsentBytes = 4 * 1024 * 1024;
    start({}, options);
    const auto text = roundText;
    auto peer = listeningToLargeNote();
    peer->socket.setReadBufferSize(1); // reads no more for now
    const int rounds = 120; // 36 MB, far more than the bound and what the system buffers
    qint64 peak = 0;
    for (int round = 1; round <= rounds; ++round) {
        put("notes/gross", {{"text", text(round)}});
        ASSERT_TRUE(beaReads()) << "round " << round;
        peak = std::max(peak, server->unsentBytes());
    }
    EXPECT_EQ(server->connectionCount(), 2) << "the slow reader was cut off";
    EXPECT_LE(peak, options.backedUpAboveBytes + 4 * 300'000);

    // She reads again: the frames end with the newest state, and far fewer
    // came than there were changes.
    peer->socket.setReadBufferSize(0);
    int snapshots = 0;
    QString last;
    EXPECT_TRUE(waitUntil([&] {
        takeChanges(*peer, snapshots, last);
        return last == text(rounds);
    }, 20000)) << snapshots << " snapshots came";
    EXPECT_LT(snapshots, rounds / 2);
}

// A member who reads everything at once still gets a bounded rate of
// changes: another rewriting a large document she listens to costs her link
// at most its rate; the changes between are merged, the newest arrives.
TEST_F(HostBounds, ChangesAPeerGetsHaveARateAndTheNewestArrives)
{
    WebSocketHost::Options options;
    options.maxChangeBytesPerSecond = 256 * 1024;
    options.changeBurstBytes = 1024 * 1024;
    start({}, options);
    const auto text = roundText;
    auto peer = listeningToLargeNote();
    const int rounds = 60; // 18 MB of changes
    int snapshots = 0;
    QString last;
    const auto take = [&] { takeChanges(*peer, snapshots, last); };
    for (int round = 1; round <= rounds; ++round) {
        put("notes/gross", {{"text", text(round)}});
        ASSERT_TRUE(beaReads()) << "round " << round;
        take();
    }
    EXPECT_TRUE(waitUntil([&] {
        take();
        return last == text(rounds);
    }, 20000)) << snapshots << " snapshots came";
    EXPECT_LT(snapshots, rounds / 2);
    EXPECT_EQ(server->connectionCount(), 2);
}

// Another member rewriting large documents often does not hold up the small
// changes a member listens to: her small note's every change arrives as it
// is written, while the large note's changes stop at their burst (the clock
// stands still, so no more of that budget comes back). When time goes on,
// the large note's newest state arrives once; a listen she ended gets
// nothing more.
TEST_F(HostBounds, SmallChangesDoNotWaitBehindLargeOnes)
{
    auto clock = std::make_shared<qint64>(0);
    WebSocketHost::Options options;
    options.maxChangeBytesPerSecond = 256 * 1024;
    options.changeBurstBytes = 1024 * 1024;
    options.steadyClock = [clock] { return *clock; };
    start({}, options);
    const auto text = [](int round) { return QString::number(round) + QString(200'000, 'x'); };
    put("notes/klein", {{"n", 0}});
    put("notes/gross2", {{"text", text(0)}});
    auto peer = listeningToLargeNote();
    for (const auto& [id, path] : {std::pair<uint64_t, QString>{8, "notes/klein"}, {9, "notes/gross2"}}) {
        ClientMessage listen;
        listen.type = ClientMessage::Type::Listen;
        listen.requestId = id;
        listen.path = path;
        peer->sendMessage(listen);
    }
    // Every change that came, by target: "n" of the small note, the text of
    // the large ones.
    std::map<uint64_t, std::vector<QString>> changes;
    std::map<uint64_t, int> resets;
    const auto take = [&] {
        for (const auto& frame : peer->frames()) {
            if (frame.kind != net::ServerFrame::Kind::Message || frame.message.type != ServerMessage::Type::Snapshot)
                continue;
            if (frame.message.reset) {
                ++resets[frame.message.requestId];
                continue;
            }
            for (const auto& d : frame.message.documents) {
                const Map& fields = d.fields.get();
                changes[frame.message.requestId].push_back(
                    fields.count("n") ? QString::number(fields.at("n").toInteger()) : fields.at("text").toString());
            }
        }
    };
    ASSERT_TRUE(waitUntil([&] {
        take();
        return resets[7] == 1 && resets[8] == 1 && resets[9] == 1;
    }));

    const int rounds = 12; // 4.8 MB of large changes, more than four times their burst
    for (int round = 1; round <= rounds; ++round) {
        put("notes/gross", {{"text", text(round)}});
        put("notes/gross2", {{"text", text(round)}});
        put("notes/klein", {{"n", round}});
        // Her small change arrives now, behind at most the large ones that
        // went before it.
        EXPECT_TRUE(waitUntil([&] {
            take();
            return !changes[8].empty() && changes[8].back() == QString::number(round);
        }, 5000)) << "round " << round;
    }
    std::vector<QString> expected;
    for (int round = 1; round <= rounds; ++round)
        expected.push_back(QString::number(round));
    EXPECT_EQ(changes[8], expected) << "every small change once, in order";
    // The large ones stopped at their burst: 1 MiB, and what went past it
    // before the engine heard (the frames of a round, put while the host's
    // thread waits).
    qint64 largeBytes = 0;
    for (const uint64_t id : {7, 9})
        for (const QString& t : changes[id])
            largeBytes += t.size();
    EXPECT_LE(largeBytes, options.changeBurstBytes + 2 * 200'010);
    EXPECT_GE(largeBytes, options.changeBurstBytes - 200'010);
    EXPECT_EQ(server->connectionCount(), 2);

    // She ends her listen of the one (the answer to a read that follows
    // tells that the engine has it), then time goes on: the other's newest
    // state arrives once, and nothing of the ended one.
    ClientMessage unlisten;
    unlisten.type = ClientMessage::Type::Unlisten;
    unlisten.requestId = 7;
    peer->sendMessage(unlisten);
    ClientMessage get;
    get.type = ClientMessage::Type::Get;
    get.requestId = 60;
    get.path = "notes/klein";
    peer->sendMessage(get);
    bool answered = false;
    std::vector<net::ServerFrame> early;
    ASSERT_TRUE(waitUntil([&] {
        for (auto& frame : peer->frames()) {
            answered = answered || (frame.message.type == ServerMessage::Type::GetResult && frame.message.requestId == 60);
            early.push_back(std::move(frame));
        }
        return answered;
    }));
    const size_t before7 = changes[7].size(), before9 = changes[9].size();
    for (const auto& frame : early)
        EXPECT_FALSE(frame.message.type == ServerMessage::Type::Snapshot && !frame.message.documents.empty())
            << "a change went out while the clock stood still";
    *clock += 60'000;
    peer->ping(); // whatever she sends has the host look at her rates again
    EXPECT_TRUE(waitUntil([&] {
        take();
        return !changes[9].empty() && changes[9].back() == text(rounds);
    }, 5000)) << changes[9].size() << " changes of the other note came";
    EXPECT_TRUE(beaReads());
    take();
    EXPECT_EQ(changes[9].size(), before9 + 1) << "the newest state once";
    EXPECT_EQ(changes[7].size(), before7) << "a change of an ended listen came";
}

// A member who reads slowly gets her small changes behind the large frame
// her socket holds, not after every large change that comes meanwhile:
// past the bound of unsent bytes the large ones wait, the small ones go on
// within it and the largest frame. When she reads again all her small
// changes come in order, and the large note's newest state.
TEST_F(HostBounds, ASlowReadersSmallChangesGoBehindOneLargeFrame)
{
    WebSocketHost::Options options;
    options.backedUpAboveBytes = 100'000; // less than one large frame
    options.backedUpBelowBytes = 10'000;
    start({}, options);
    const auto text = [](int round) { return QString(300'000, QChar('a' + round % 26)) + QString::number(round); };
    put("notes/klein", {{"n", 0}});
    auto peer = listeningToLargeNote();
    ClientMessage listen;
    listen.type = ClientMessage::Type::Listen;
    listen.requestId = 8;
    listen.path = "notes/klein";
    peer->sendMessage(listen);
    std::vector<int64_t> small;
    QString last;
    int resets = 0;
    const auto take = [&] {
        for (const auto& frame : peer->frames()) {
            if (frame.message.type != ServerMessage::Type::Snapshot)
                continue;
            resets += frame.message.reset;
            for (const auto& d : frame.message.documents) {
                if (frame.message.reset)
                    continue;
                if (frame.message.requestId == 8)
                    small.push_back(d.fields.get().at("n").toInteger());
                else
                    last = d.fields.get().at("text").toString();
            }
        }
    };
    ASSERT_TRUE(waitUntil([&] {
        take();
        return resets == 2;
    }));
    peer->socket.setReadBufferSize(1); // reads no more for now

    // Large changes until her socket holds more than its bound: one frame
    // at a time, so that it holds no more than the bound and that frame.
    int round = 0;
    while (server->unsentBytes() <= options.backedUpAboveBytes && round < 400) {
        put("notes/gross", {{"text", text(++round)}});
        ASSERT_TRUE(beaReads()) << "round " << round;
    }
    ASSERT_GT(server->unsentBytes(), options.backedUpAboveBytes) << round << " rounds did not fill her socket";
    const struct {
        const char* what;
        bool large;
        int n;
        bool goesOut;
    } writes[] = {
        {"a small change goes behind the large frame", false, 1, true},
        {"a large one waits", true, 0, false},
        {"another small change goes", false, 2, true},
        {"large ones keep waiting", true, 0, false},
        {"and small ones keep going", false, 3, true},
    };
    for (const auto& write : writes) {
        const qint64 before = server->unsentBytes();
        if (write.large)
            put("notes/gross", {{"text", text(++round)}});
        else
            put("notes/klein", {{"n", write.n}});
        ASSERT_TRUE(beaReads()) << write.what;
        const qint64 grew = server->unsentBytes() - before;
        // The system may take more of what waits meanwhile (its buffers grow
        // with the connection): then this step shows nothing either way.
        if (grew < 0)
            continue;
        if (write.goesOut)
            EXPECT_GT(grew, 0) << write.what;
        else
            EXPECT_LT(grew, 100'000) << write.what;
    }
    EXPECT_EQ(server->connectionCount(), 2);

    peer->socket.setReadBufferSize(0);
    EXPECT_TRUE(waitUntil([&] {
        take();
        return last == text(round) && small.size() >= 3;
    }, 20000)) << small.size() << " small changes came";
    EXPECT_EQ(small, (std::vector<int64_t>{1, 2, 3}));
}

// One account holds only a few connections at once.
TEST_F(HostBounds, OneAccountHoldsOnlyAFewConnections)
{
    WebSocketHost::Options options;
    options.maxConnectionsPerAccount = 3;
    start({}, options);
    const auth::Session mara = account("mara");
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 8; ++i)
        peers.push_back(signedIn(mara));
    EXPECT_TRUE(waitUntil([&] {
        return std::count_if(peers.begin(), peers.end(), [](const auto& p) { return p->closed(); }) == 5;
    }, 10000));
    EXPECT_TRUE(beaReads());
    EXPECT_EQ(server->connectionCount(), 1 + 3);
}

// A peer that answers no ping is cut off; one that answers stays.
TEST_F(HostBounds, APeerThatAnswersNoPingIsCutOff)
{
    WebSocketHost::Options options;
    options.checkIntervalMs = 100;
    options.silentPeerMs = 500;
    start({}, options);
    auto peer = signedIn(account("mara"));
    EXPECT_TRUE(waitUntil([&] { return peer->closed(); }, 10000));
    EXPECT_TRUE(beaReads());
    EXPECT_EQ(server->connectionCount(), 1);
}

// HTTP: a body must keep a minimum rate, a head and an idle connection have
// deadlines, upload slots are few per address and connections per address
// are bounded; an upload after the attack goes through.
TEST_F(HostBounds, HttpSlotsHaveDeadlinesAndBounds)
{
    start({{"http/bodyWindowMs", "300"},
           {"http/minBodyBytesPerSecond", "100000"},
           {"http/headTimeoutMs", "500"},
           {"http/maxFileBodies", "3"},
           {"http/maxFileBodiesPerAddress", "2"},
           {"http/maxNewcomerFileBodies", "3"},
           {"http/maxConnectionsPerAddress", "6"}});
    const auth::Session mara = account("mara");
    const QByteArray uploadHead = "POST /storage/v1/o/" + QUrl::toPercentEncoding("avatars/" + mara.user.uid + "_bild.jpg")
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + mara.idToken.toLatin1()
        + "\r\nContent-Type: image/jpeg\r\nContent-Length: 2000000\r\n\r\n";
    auto connected = [&] {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
        return socket;
    };
    auto answerOf = [](QTcpSocket& socket) {
        QByteArray answer;
        waitUntil([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        }, 5000);
        return answer;
    };

    // Four slow uploads at once: two slots for the address, then 503; the
    // two slow ones lose theirs at the first window.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(connected());
        slow.back()->write(uploadHead + "x");
    }
    EXPECT_TRUE(waitUntil([&] { return host->listener()->fileBodiesInFlight() == 2; }));
    EXPECT_TRUE(beaReads());
    int busy = 0, timedOut = 0;
    for (auto& socket : slow) {
        const QByteArray answer = answerOf(*socket);
        busy += answer.startsWith("HTTP/1.1 503");
        timedOut += answer.startsWith("HTTP/1.1 408");
    }
    EXPECT_EQ(busy, 2);
    EXPECT_EQ(timedOut, 2);
    EXPECT_EQ(host->listener()->fileBodiesInFlight(), 0);
    slow.clear();

    const struct {
        const char* what;
        QByteArray sent;
    } rows[] = {{"a head cut short", "GET /nichts HTTP/1.1\r\nHost: 127"},
                {"idle after an answer", "GET /nichts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
                {"a small body cut short", "POST /accounts/v1/signInWithPassword HTTP/1.1\r\nContent-Length: 100\r\n\r\n{"}};
    for (const auto& row : rows) {
        auto socket = connected();
        socket->write(row.sent);
        EXPECT_TRUE(waitUntil([&] {
            socket->readAll();
            return socket->state() == QAbstractSocket::UnconnectedState;
        }, 5000)) << row.what;
    }

    // Connections per address: the ones past the bound are closed at once.
    std::vector<std::unique_ptr<QTcpSocket>> many;
    for (int i = 0; i < 10; ++i) {
        many.push_back(std::make_unique<QTcpSocket>());
        many.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    int open = 0;
    EXPECT_TRUE(waitUntil([&] {
        open = int(std::count_if(many.begin(), many.end(),
                                 [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; }));
        return open == 6 && host->listener()->connectionCount() == 6;
    }));
    EXPECT_EQ(open, 6);
    EXPECT_TRUE(beaReads());
    many.clear();
    ASSERT_TRUE(waitUntil([&] { return host->listener()->connectionCount() == 0; }));

    // A steady upload goes through.
    auto steady = connected();
    steady->write(uploadHead + QByteArray(2'000'000, 'j'));
    EXPECT_TRUE(answerOf(*steady).startsWith("HTTP/1.1 200"));
}

// Routes open to everybody take small bodies only, refused by their
// declared length before anything is read, so outsiders hold little of the
// memory for bodies; a member's bodies in memory have a bound of their own.
TEST_F(HostBounds, OpenRoutesTakeSmallBodiesAndOneMemberHoldsLittleMemory)
{
    start({{"http/maxMemoryBodiesPerAccountKiB", "2048"}});
    const struct {
        const char* what;
        QByteArray head;
        const char* status;
    } rows[] = {
        {"sign-in", "POST /accounts/v1/signInWithPassword HTTP/1.1\r\n", "HTTP/1.1 413"},
        {"token refresh", "POST /accounts/v1/refreshSession HTTP/1.1\r\n", "HTTP/1.1 413"},
        {"reset mail", "POST /vantorellAuthEmail HTTP/1.1\r\n", "HTTP/1.1 413"},
        {"reset form", "POST /__/auth/action HTTP/1.1\r\n", "HTTP/1.1 413"},
        {"feedback without an account", "POST /vantorellFeedback HTTP/1.1\r\n", "HTTP/1.1 401"},
        {"a page with a body", "GET /einrichtung HTTP/1.1\r\n", "HTTP/1.1 413"},
    };
    std::vector<std::unique_ptr<QTcpSocket>> held;
    qint64 holding = 0; // of them, those that wait for their body
    for (const auto& row : rows) {
        auto socket = connectedFrom();
        socket->write(row.head + "Host: 127.0.0.1\r\nContent-Length: 262144\r\n\r\n{");
        const QByteArray answer = answerOf(*socket);
        EXPECT_TRUE(answer.startsWith(row.status)) << row.what << ": " << answer.left(40).toStdString();
        EXPECT_TRUE(waitUntil([&] { return host->listener()->memoryBodiesInFlight() == holding * 4000; }))
            << row.what << ": nothing held";
        // What the app sends fits: the connection waits for the rest of it.
        auto fits = connectedFrom();
        fits->write(row.head + "Host: 127.0.0.1\r\nContent-Length: 4000\r\n\r\n{");
        held.push_back(std::move(fits));
        holding += QByteArray(row.status) != "HTTP/1.1 401";
    }
    EXPECT_TRUE(waitUntil([&] { return host->listener()->memoryBodiesInFlight() == 5 * 4000; }));
    held.clear();
    ASSERT_TRUE(waitUntil([&] { return host->listener()->connectionCount() == 0; }));

    // A member's uploads of 1 MiB, each held in memory, trickling: two fit
    // her bound, the rest get 503; Bea's upload and sign-in go through.
    const auth::Session mara = account("mara");
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 6; ++i) {
        slow.push_back(connectedFrom(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 2))));
        slow.back()->write(uploadHead(mara, 1024 * 1024, QStringLiteral("b%1").arg(i)) + "x");
    }
    std::vector<QByteArray> answers(slow.size());
    auto busy = [&] {
        int count = 0;
        for (size_t i = 0; i < slow.size(); ++i)
            count += (answers[i] += slow[i]->readAll()).startsWith("HTTP/1.1 503");
        return count;
    };
    EXPECT_TRUE(waitUntil([&] { return busy() == 4; }));
    EXPECT_EQ(host->listener()->memoryBodiesOf(mara.user.uid), 2 * 1024 * 1024);
    EXPECT_TRUE(beaUploads(1024 * 1024));
    EXPECT_TRUE(beaSignsIn());
    EXPECT_TRUE(beaReads());
}

// Upload slots: one member holds only a few, whatever addresses she uses,
// and a body must arrive within a deadline that grows with its length, so
// a trickle does not hold a slot for long. Bea's upload goes through.
TEST_F(HostBounds, UploadSlotsAreFewPerAccountAndDueByTheirLength)
{
    EXPECT_LT(host::HttpListener().bodyDeadlineMs(net::kMaxUploadBytes), 15 * 60'000)
        << "the largest upload at the default rate";
    start({{"http/maxFileBodies", "4"},
           {"http/maxFileBodiesPerAddress", "4"},
           {"http/maxFileBodiesPerAccount", "2"},
           {"http/maxNewcomerFileBodies", "4"},
           {"http/bodyWindowMs", "60000"},
           {"http/minBodyBytesPerSecond", "1"},
           {"http/bodyBytesPerSecond", "1048576"},
           {"http/bodyGraceMs", "300"}});
    const auth::Session mara = account("mara");
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(connectedFrom(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 2))));
        // Half of 2 MiB, then nothing: due 2.3 s after it began.
        slow.back()->write(uploadHead(mara, 2 * 1024 * 1024, QStringLiteral("s%1").arg(i)) + QByteArray(1024 * 1024, 'x'));
    }
    EXPECT_TRUE(waitUntil([&] { return host->listener()->fileBodiesInFlight() == 2; }));
    EXPECT_TRUE(beaUploads(2 * 1024 * 1024)) << "a slot is left for another member";
    int busy = 0, timedOut = 0;
    for (auto& socket : slow) {
        const QByteArray answer = answerOf(*socket);
        busy += answer.startsWith("HTTP/1.1 503");
        timedOut += answer.startsWith("HTTP/1.1 408");
    }
    EXPECT_EQ(busy, 2);
    EXPECT_EQ(timedOut, 2) << "past the deadline of their length";
    EXPECT_EQ(host->listener()->fileBodiesInFlight(), 0);
    EXPECT_TRUE(beaReads());
}

// Frames still arriving: one account's together have a bound, and past the
// shared bound the account holding the most loses its largest frame, not
// the member whose ordinary frame happened to arrive last.
TEST_F(HostBounds, PartialFramesAreCutFromWhoeverHoldsTheMost)
{
    WebSocketHost::Options options;
    options.maxPartialBytes = 4'000'000;
    options.maxPartialBytesPerAccount = 3'000'000;
    start({}, options);
    auto accepted = [](RawPeer& peer) { return waitUntil([&] { return peer.socket.bytesAvailable() > 0; }); };
    auto closedCount = [](const std::vector<std::unique_ptr<RawPeer>>& peers) {
        return int(std::count_if(peers.begin(), peers.end(), [](const auto& p) { return p->closed(); }));
    };

    // One account, four connections of 900 KB each: one of them goes.
    const auth::Session mara = account("mara");
    std::vector<std::unique_ptr<RawPeer>> maras;
    for (int i = 0; i < 4; ++i) {
        maras.push_back(signedIn(mara));
        ASSERT_TRUE(accepted(*maras.back()));
        maras.back()->sendPartial(2'000'000, 900'000);
    }
    EXPECT_TRUE(waitUntil([&] { return closedCount(maras) == 1 && server->partialBytes() == 3 * 900'000; }))
        << server->partialBytes();
    EXPECT_TRUE(beaReads());

    // Another attacker stays under its own bound; then Vera's commit of
    // 800 KB begins to arrive and passes the shared bound.
    auto moritz = signedIn(account("moritz"));
    ASSERT_TRUE(accepted(*moritz));
    moritz->sendPartial(2'000'000, 900'000);
    ASSERT_TRUE(waitUntil([&] { return server->partialBytes() == 4 * 900'000; }));
    auto vera = signedIn(account("vera"));
    ASSERT_TRUE(accepted(*vera));
    ClientMessage commit;
    commit.type = ClientMessage::Type::Commit;
    commit.requestId = 7;
    commit.writes = {Mutation{Mutation::Kind::Set, "notes/vera", {{"text", QString(800'000, 'v')}}, {}}};
    net::ClientFrame frame;
    frame.message = commit;
    const QByteArray bytes = RawPeer::head(net::encode(frame).size()) + net::encode(frame);
    vera->socket.write(bytes.left(600'000));
    EXPECT_TRUE(waitUntil([&] { return closedCount(maras) == 2; })) << "the account holding the most";
    EXPECT_FALSE(vera->closed());
    EXPECT_FALSE(moritz->closed());
    EXPECT_LE(server->partialBytes(), options.maxPartialBytes);
    vera->socket.write(bytes.mid(600'000));
    EXPECT_TRUE(waitUntil([&] { return host->documents()->readDocumentAndWait("notes/vera").exists; }));
    EXPECT_FALSE(vera->closed());
    EXPECT_TRUE(beaReads());
}

// A peer that sends pings and never reads makes the host hold its answers
// (Qt answers pings by itself): they count against its bound of unsent
// bytes and it is cut off, signed in or not. Bea is answered meanwhile.
TEST_F(HostBounds, APeerThatFloodsPingsWithoutReadingIsCutOff)
{
    WebSocketHost::Options options;
    options.maxUnsentBytes = 256 * 1024;
    options.maxMessageBytes = 1024 * 1024; // what the host reads ahead, and answers at once
    options.maxIncomingBytesPerSecond = 1024 * 1024 * 1024; // the rate is not what this looks at
    options.incomingBurstBytes = 1024 * 1024 * 1024;
    start({}, options);
    std::vector<std::unique_ptr<RawPeer>> peers;
    peers.push_back(signedIn(account("mara")));
    peers.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(peers.back()->upgrade(port));
    for (auto& peer : peers)
        peer->socket.setReadBufferSize(1); // reads no more
    qint64 peak = 0;
    auto allClosed = [&] {
        peak = std::max(peak, server->unsentBytes());
        return std::all_of(peers.begin(), peers.end(), [](const auto& p) { return p->closed(); });
    };
    // Sent in rounds while the host keeps up, so that this side holds little.
    for (int round = 0; round < 300 && !allClosed(); ++round) {
        for (auto& peer : peers)
            if (!peer->closed() && peer->socket.bytesToWrite() < 1024 * 1024)
                peer->ping(2000);
        waitUntil([&] {
            allClosed();
            return std::all_of(peers.begin(), peers.end(),
                               [](const auto& p) { return p->closed() || p->socket.bytesToWrite() < 1024 * 1024; });
        }, 1000);
    }
    EXPECT_TRUE(waitUntil(allClosed, 10000)) << "a peer flooding pings stays";
    // Its bound, and at most what it sent in one go past it.
    EXPECT_LE(peak, 2 * (options.maxUnsentBytes + options.maxMessageBytes + 64 * 1024));
    EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 1; }));
    EXPECT_EQ(server->unsentBytes(), 0);
    EXPECT_TRUE(beaReads());
}

// The same over TLS, where what the host holds to send is encrypted
// already and waits in the socket beneath.
TEST_F(HostBounds, APeerThatFloodsPingsOverTlsWithoutReadingIsCutOff)
{
    WebSocketHost::Options options;
    options.maxUnsentBytes = 256 * 1024;
    options.maxMessageBytes = 1024 * 1024;
    options.maxIncomingBytesPerSecond = 1024 * 1024 * 1024;
    options.incomingBurstBytes = 1024 * 1024 * 1024;
    start({}, options, true);
    QSslSocket peer;
    peer.setPeerVerifyMode(QSslSocket::VerifyNone);
    peer.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(waitUntil([&] { return peer.isEncrypted(); }, 5000));
    peer.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray answer;
    ASSERT_TRUE(waitUntil([&] { return (answer += peer.readAll()).contains("\r\n\r\n"); }, 5000));
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 101"));
    net::ClientFrame token;
    token.kind = net::ClientFrame::Kind::Token;
    token.idToken = account("mara").idToken;
    peer.write(RawPeer::head(net::encode(token).size()) + net::encode(token));
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 1; }));
    peer.setReadBufferSize(1); // reads no more
    const QByteArray pings = (QByteArray("\x89\xfd", 2) + QByteArray(4, '\0') + QByteArray(125, 'p')).repeated(2000);
    qint64 peak = 0;
    auto closed = [&] {
        peak = std::max(peak, server->unsentBytes());
        return peer.state() == QAbstractSocket::UnconnectedState;
    };
    for (int round = 0; round < 300 && !closed(); ++round) {
        if (peer.bytesToWrite() < 1024 * 1024)
            peer.write(pings);
        waitUntil([&] { return closed() || peer.bytesToWrite() < 1024 * 1024; }, 1000);
    }
    EXPECT_TRUE(waitUntil(closed, 10000)) << "a peer flooding pings stays";
    EXPECT_LE(peak, options.maxUnsentBytes + options.maxMessageBytes + 64 * 1024);
    EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 0; }));
    EXPECT_EQ(server->unsentBytes(), 0);
}

// What a peer sends has a rate, pings included: one that reads every
// answer but sends far more than the app ever does is cut off; the app's
// own large commits stay within it.
TEST_F(HostBounds, APeerThatSendsTooMuchIsCutOffEvenIfItReads)
{
    WebSocketHost::Options options;
    options.maxIncomingBytesPerSecond = 256 * 1024;
    options.incomingBurstBytes = 4 * 1024 * 1024;
    start({}, options);
    // Bea's commit of a large document fits.
    bool done = false;
    std::optional<Error> error;
    beaDb->document("notes/bea").setData({{"text", QString(900'000, 'b')}}, [&](const std::optional<Error>& e) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
    EXPECT_FALSE(error);

    auto peer = signedIn(account("mara"));
    for (int round = 0; round < 400 && !peer->closed(); ++round) {
        if (peer->socket.bytesToWrite() < 256 * 1024)
            peer->ping(1000);
        waitUntil([&] {
            peer->socket.readAll();
            return peer->closed() || peer->socket.bytesToWrite() < 256 * 1024;
        }, 1000);
    }
    EXPECT_TRUE(peer->closed()) << "a peer sending far past the rate stays";
    EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 1; }));
    EXPECT_TRUE(beaReads());
}

// A head whose length could be read two ways (by the host and by a proxy
// in front of it) is refused and the connection closed.
TEST_F(HostBounds, HttpHeadsWhoseLengthReadsTwoWaysAreRefused)
{
    start({});
    const QByteArray body = R"({"kind":"reset","email":"niemand@gemeinde.example"})";
    const QByteArray length = QByteArray::number(body.size());
    auto post = [&](const QByteArray& lengthLines) {
        return "POST /vantorellAuthEmail HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lengthLines + "\r\n" + body;
    };
    const struct {
        const char* what;
        QByteArray lengthLines;
        const char* status;
    } rows[] = {
        {"one length", "Content-Length: " + length + "\r\n", "HTTP/1.1 200"},
        {"the same length twice", "Content-Length: " + length + "\r\ncontent-length: " + length + "\r\n", "HTTP/1.1 200"},
        {"two different lengths", "Content-Length: " + length + "\r\nContent-Length: 0\r\n", "HTTP/1.1 400"},
        {"a plus sign", "Content-Length: +" + length + "\r\n", "HTTP/1.1 400"},
        {"a minus sign", "Content-Length: -1\r\n", "HTTP/1.1 400"},
        {"hexadecimal", "Content-Length: 0x34\r\n", "HTTP/1.1 400"},
        {"past 64 bits", "Content-Length: 18446744073709551668\r\n", "HTTP/1.1 400"},
        {"a space inside", "Content-Length: 5 2\r\n", "HTTP/1.1 400"},
        {"empty", "Content-Length: \r\n", "HTTP/1.1 400"},
    };
    for (const auto& row : rows) {
        auto socket = connectedFrom();
        socket->write(post(row.lengthLines));
        const QByteArray answer = answerOf(*socket);
        EXPECT_TRUE(answer.startsWith(row.status)) << row.what << ": " << answer.left(40).toStdString();
        if (QByteArray(row.status) == "HTTP/1.1 400") {
            EXPECT_TRUE(waitUntil([&] {
                socket->readAll();
                return socket->state() == QAbstractSocket::UnconnectedState;
            })) << row.what << ": the connection stays";
        }
    }

    EXPECT_TRUE(beaReads());
}

// Requests sent one after another on one connection, without waiting for
// the answers, are each answered in turn (over TLS, as members send them);
// one asking to close is the last answered.
TEST_F(HostBounds, PipelinedRequestsAreAnsweredInTurn)
{
    start({}, {}, true);
    const QByteArray body = R"({"kind":"reset","email":"niemand@gemeinde.example"})";
    const QByteArray post = "POST /vantorellAuthEmail HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const QByteArray page = "GET /einrichtung HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QByteArray missing = "GET /nichts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QByteArray wrong = R"({"email":"bea@gemeinde.example","password":"falsch"})";
    const QByteArray signIn = "POST /accounts/v1/signInWithPassword HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        + QByteArray::number(wrong.size()) + "\r\n\r\n" + wrong;
    const struct {
        const char* what;
        QByteArray sent; // the last answer is a 404 unless it closes
        int answers;
        bool closes;
    } rows[] = {
        {"twenty pages", page.repeated(20) + missing, 21, false},
        {"two posts with bodies", post + post + missing, 3, false},
        {"two sign-ins, answered by workers", signIn + signIn + missing, 3, false},
        {"a missing page between two", page + missing + page + missing, 4, false},
        {"a page asking to close, then another",
         "GET /einrichtung HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" + page + missing, 1, true},
    };
    for (const auto& row : rows) {
        QSslSocket socket;
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(waitUntil([&] { return socket.isEncrypted(); }, 5000)) << row.what;
        socket.write(row.sent);
        QByteArray received;
        // Answers come in order: the last one (or the end) means all are in.
        EXPECT_TRUE(waitUntil([&] {
            received += socket.readAll();
            return row.closes ? socket.state() == QAbstractSocket::UnconnectedState
                              : received.count("HTTP/1.1 404") == row.sent.count("GET /nichts");
        }, 5000)) << row.what << ": " << received.count("HTTP/1.1 ") << " answers";
        EXPECT_EQ(received.count("HTTP/1.1 "), row.answers) << row.what;
        EXPECT_EQ(received.count("Connection: close"), row.closes ? 1 : 0) << row.what;
    }
}

// A peer that sends many requests and reads no answer holds one answer:
// the next request is read once the answer before it went out, also under
// TLS (where the socket encrypts what it is given at once).
TEST_F(HostBounds, APeerThatPipelinesAndDoesNotReadHoldsOneAnswer)
{
    start({}, {}, true);
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(waitUntil([&] { return socket.isEncrypted(); }, 5000));
    socket.setReadBufferSize(1); // reads no more
    const QByteArray pages = QByteArray("GET /einrichtung HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").repeated(2000);
    qint64 peak = 0;
    // The host stops reading once the answers back up; the peer then cannot
    // hand over more.
    for (int round = 0; round < 40; ++round) {
        if (socket.bytesToWrite() < 256 * 1024)
            socket.write(pages);
        waitUntil([&] {
            peak = std::max(peak, host->listener()->unsentBytes());
            return false;
        }, 50);
    }
    EXPECT_LE(peak, 64 * 1024) << "answers a peer does not read pile up";
}

// New connections from one address have a rate: past it they are closed
// at once, before any TLS work, while another network's member connects
// and is answered.
TEST_F(HostBounds, NewConnectionsFromOneAddressHaveARate)
{
    start({{"http/newConnectionsPerSecond", "1"}, {"http/newConnectionsBurst", "5"}}, {}, true);
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 20; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        ASSERT_TRUE(flood.back()->bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        flood.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    auto closed = [&] {
        return int(std::count_if(flood.begin(), flood.end(),
                                 [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; }));
    };
    // A few more may have been allowed meanwhile, one a second (on a busy machine, several).
    EXPECT_TRUE(waitUntil([&] { return closed() >= 20 - 5 - 4; }));
    testing_support::drainEvents();
    EXPECT_LE(host->listener()->handshakesInFlight(), 5 + 4);
    EXPECT_EQ(host->listener()->handshakesInFlight() + closed(), 20) << "every other one was closed at once";

    QSslSocket member;
    member.setPeerVerifyMode(QSslSocket::VerifyNone);
    ASSERT_TRUE(member.bind(QHostAddress(QStringLiteral("127.0.0.3"))));
    member.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(waitUntil([&] { return member.isEncrypted(); }, 5000)) << "another network's member";
    member.write("GET /nichts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    waitUntil([&] { return (answer += member.readAll()).contains("\r\n\r\n"); }, 5000);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 404"));
}

// Accounts whose profile names no congregation yet (newcomers) hold only a
// few of the upload slots between them, and send small files only; a
// member's upload still gets a slot while they hold theirs.
TEST_F(HostBounds, NewcomersHoldFewUploadSlotsAndMembersKeepTheirs)
{
    start({{"http/maxFileBodies", "4"},
           {"http/maxFileBodiesPerAddress", "4"},
           {"http/maxNewcomerFileBodies", "2"},
           {"http/bodyWindowMs", "60000"},
           {"http/minBodyBytesPerSecond", "1"}});
    put("churches/c1", {{"name", "Gemeinde Nord"}});
    put("profiles/" + bea.user.uid, {{"fullName", "Bea"}, {"churchId", "c1"}});
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 4; ++i) {
        const auth::Session newcomer = account(QStringLiteral("neu%1").arg(i));
        put("profiles/" + newcomer.user.uid, {{"fullName", QStringLiteral("Neu %1").arg(i)}});
        slow.push_back(connectedFrom(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i))));
        slow.back()->write(uploadHead(newcomer, 7 * 1024 * 1024) + "x");
    }
    int busy = 0;
    std::vector<QByteArray> answers(slow.size());
    EXPECT_TRUE(waitUntil([&] {
        busy = 0;
        for (size_t i = 0; i < slow.size(); ++i)
            busy += (answers[i] += slow[i]->readAll()).startsWith("HTTP/1.1 503");
        return busy == 2;
    })) << busy;
    EXPECT_EQ(host->listener()->fileBodiesInFlight(), 2);
    EXPECT_EQ(host->listener()->newcomerFileBodiesInFlight(), 2);

    // A newcomer's large file is refused by its declared length.
    const auth::Session large = account("gross");
    auto socket = connectedFrom(QHostAddress(QStringLiteral("127.0.0.7")));
    socket->write(uploadHead(large, 11 * 1024 * 1024) + "x");
    EXPECT_TRUE(answerOf(*socket).startsWith("HTTP/1.1 413"));

    EXPECT_TRUE(beaUploads(2 * 1024 * 1024)) << "a member's upload gets a slot";
    EXPECT_EQ(host->listener()->newcomerFileBodiesInFlight(), 2);
    slow.clear();
    EXPECT_TRUE(waitUntil([&] { return host->listener()->fileBodiesInFlight() == 0; }));
    EXPECT_EQ(host->listener()->newcomerFileBodiesInFlight(), 0);
    EXPECT_TRUE(beaReads());
}

// Blocking calls (password hashing, storage) wait for a worker in turns per
// network: a network with many waiting makes its own wait, a newcomer from
// another one is served next and is never the one refused.
TEST(HttpWorkersTest, WaitingCallsAreServedInTurnsPerNetworkAndAFloodGivesUpItsOwn)
{
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::vector<QString> served;
    std::vector<QString> refused;
    auto job = [&](const QString& name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            served.push_back(name);
        };
    };
    auto refusal = [&](const QString& name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            refused.push_back(name);
        };
    };
    {
        host::HttpWorkers workers(1, 4);
        // The one worker is held until the queue is set up.
        bool holding = false;
        ASSERT_TRUE(workers.tryRun([&] {
            std::unique_lock lock(mutex);
            holding = true;
            opened.notify_all();
            opened.wait(lock, [&] { return open; });
        }, QStringLiteral("gate")));
        {
            std::unique_lock lock(mutex);
            opened.wait(lock, [&] { return holding; });
        }
        for (int i = 1; i <= 4; ++i)
            EXPECT_TRUE(workers.tryRun(job(QStringLiteral("a%1").arg(i)), QStringLiteral("A"), refusal(QStringLiteral("a%1").arg(i))));
        // Full: the flooding network gives up its newest for each newcomer.
        EXPECT_TRUE(workers.tryRun(job(QStringLiteral("b1")), QStringLiteral("B"), refusal(QStringLiteral("b1"))));
        EXPECT_TRUE(workers.tryRun(job(QStringLiteral("c1")), QStringLiteral("C"), refusal(QStringLiteral("c1"))));
        // The flood itself, and a network already holding as many as the most, are refused.
        EXPECT_FALSE(workers.tryRun(job(QStringLiteral("a5")), QStringLiteral("A")));
        EXPECT_FALSE(workers.tryRun(job(QStringLiteral("b2")), QStringLiteral("B")));
        // The preferred lane goes first.
        EXPECT_TRUE(workers.tryRun(job(QStringLiteral("p1")), QStringLiteral("A"), {}, true));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(refused, (std::vector<QString>{QStringLiteral("a4"), QStringLiteral("a3")}));
            open = true;
        }
        opened.notify_all();
    } // the destructor serves what waits
    EXPECT_EQ(served, (std::vector<QString>{QStringLiteral("p1"), QStringLiteral("a1"), QStringLiteral("b1"),
                                            QStringLiteral("c1"), QStringLiteral("a2")}));
}
