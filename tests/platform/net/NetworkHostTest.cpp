#include "NetTestSupport.h"
#include "TestSupport.h"

#include "platform/auth/AuthEngine.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/host/Host.h"
#include "platform/host/HttpListener.h"
#include "platform/net/WebSocketHost.h"
#include "platform/net/WebSocketTransport.h"

#include <QSignalSpy>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <mutex>

using namespace docdb;
using net::WebSocketHost;
using net::WebSocketTransport;
using testing_support::waitUntil;

namespace {

// Records the account the engine sees for every written document and lets
// members write only their own profile.
class RecordingRules : public Rules {
public:
    std::optional<Error> checkWrite(const QString& uid, const QString& path, const std::optional<Map>&,
                                    const std::optional<Map>&) override
    {
        std::lock_guard lock(mutex);
        writers.append(uid);
        if (path.startsWith(QLatin1String("profiles/")) && path != QLatin1String("profiles/") + uid)
            return Error::of(Error::Code::PermissionDenied);
        return std::nullopt;
    }
    QStringList seen()
    {
        std::lock_guard lock(mutex);
        return writers;
    }
    std::mutex mutex;
    QStringList writers;
};

class NetworkHost : public ::testing::Test {
protected:
    struct Member {
        auth::Session session;
        std::shared_ptr<WebSocketTransport> transport;
        std::unique_ptr<Database> db;
        int forcedRefreshes = 0;
        int authFailures = 0;
        QString uid() const { return session.user.uid; }
    };

    void SetUp() override
    {
        serverOptions.clock = [this] { return now; };
        startHost();
    }

    void TearDown() override
    {
        members.clear();
        stopHost();
    }

    void startHost()
    {
        host::Host::Options options;
        options.dataFolder = dir.filePath("host");
        options.listen = false;
        options.clock = [this] { return now; };
        host = std::make_unique<host::Host>(options);
        QString error;
        ASSERT_TRUE(host->start(&error)) << error.toStdString();
        // These tests follow the transport with free-form documents; the
        // access rules have tests of their own.
        host->documents()->setRules(nullptr);
        startListener();
    }

    void startListener()
    {
        server = std::make_unique<WebSocketHost>(host->documents(), host->accounts(), serverOptions);
        port = server->listen(QHostAddress::LocalHost, port);
        ASSERT_NE(port, 0);
    }

    void stopHost()
    {
        server.reset();
        host.reset();
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)); }

    Member& join(const QString& name)
    {
        auto member = std::make_unique<Member>();
        Member* m = member.get();
        auto created = host->accounts()->createAccount(name + "@gemeinde.example", "geheim-123");
        EXPECT_TRUE(created.ok());
        m->session = *created.value;
        WebSocketTransport::Options options;
        options.url = url();
        options.firstRetryMs = 20;
        options.maxRetryMs = 200;
        options.idToken = [this, m](bool force, std::function<void(const QString&)> done) {
            if (force) {
                ++m->forcedRefreshes;
                if (auto renewed = host->accounts()->refreshSession(m->session.refreshToken); renewed.ok())
                    m->session = *renewed.value;
            }
            done(m->session.idToken);
        };
        m->transport = std::make_shared<WebSocketTransport>(options);
        QObject::connect(m->transport.get(), &WebSocketTransport::authenticationFailed, [m] { ++m->authFailures; });
        Database::Options dbOptions;
        dbOptions.cachePath = dir.filePath(name + "-cache.sqlite");
        m->db = std::make_unique<Database>(m->transport, dbOptions);
        m->db->setAuthUid(m->uid());
        members.push_back(std::move(member));
        return *m;
    }

    static std::optional<Error> write(const DocumentReference& ref, const Map& fields)
    {
        bool done = false;
        std::optional<Error> error;
        ref.setData(fields, [&](const std::optional<Error>& e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, 10000)) << "write not confirmed";
        return error;
    }

    // Follows a collection; `last` holds the newest snapshot.
    struct Follower {
        QuerySnapshot last;
        int snapshots = 0;
        std::optional<Error> error;
        ListenerRegistration registration;
        bool has(const QString& id) const
        {
            for (const auto& d : last.documents())
                if (d.id() == id)
                    return true;
            return false;
        }
    };

    std::unique_ptr<Follower> follow(Member& m, const QString& collection)
    {
        auto f = std::make_unique<Follower>();
        Follower* raw = f.get();
        f->registration = m.db->collection(collection).addSnapshotListener(
            MetadataChanges::Include, [raw](const QuerySnapshot& s, const std::optional<Error>& e) {
                raw->last = s;
                raw->error = e;
                ++raw->snapshots;
            });
        EXPECT_TRUE(waitUntil([&] { return raw->snapshots > 0 && !raw->last.metadata().isFromCache; }, 10000));
        return f;
    }

    // Counts the commits that changed `path`.
    int commitsOf(const QString& path)
    {
        int count = 0;
        for (const auto& event : commits)
            for (const auto& change : event.changes)
                count += change.path == path;
        return count;
    }

    void recordCommits()
    {
        host->documents()->subscribeCommits(&commitContext, [this](const CommitEvent& e) { commits.push_back(e); });
    }

    testing_support::TempDir dir;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    WebSocketHost::Options serverOptions;
    std::unique_ptr<host::Host> host;
    std::unique_ptr<WebSocketHost> server;
    quint16 port = 0;
    std::vector<std::unique_ptr<Member>> members;
    QObject commitContext;
    std::vector<CommitEvent> commits;
};

} // namespace

TEST_F(NetworkHost, WhatOneMemberWritesReachesTheListenerOfAnother)
{
    Member& anna = join("anna");
    Member& ben = join("ben");
    auto benSees = follow(ben, "notes");
    ASSERT_FALSE(write(anna.db->document("notes/n1"), {{"text", "Probe um 19 Uhr"}, {"at", Timestamp{5, 123'456'789}}}));
    ASSERT_TRUE(waitUntil([&] { return benSees->has("n1"); }, 10000));
    const auto& doc = benSees->last.documents().front();
    EXPECT_EQ(doc.data().at("text"), Value("Probe um 19 Uhr"));
    EXPECT_EQ(doc.data().at("at").toTimestamp(), (Timestamp{5, 123'456'789}));
    EXPECT_EQ(anna.transport->acceptedUid(), anna.uid());
    EXPECT_EQ(anna.transport->state(), WebSocketTransport::State::Connected);
}

TEST_F(NetworkHost, WritesMadeOfflineAreSentOnceAfterReconnecting)
{
    Member& anna = join("anna");
    Member& ben = join("ben");
    auto benSees = follow(ben, "notes");
    recordCommits();

    server.reset(); // the listener goes; the engine stays
    ASSERT_TRUE(waitUntil([&] { return anna.transport->state() == WebSocketTransport::State::Offline; }));
    ASSERT_TRUE(waitUntil([&] { return benSees->last.metadata().isFromCache; }));

    bool confirmed = false;
    std::optional<Error> error;
    anna.db->document("notes/offline").setData({{"text", "unterwegs geschrieben"}}, [&](const std::optional<Error>& e) {
        error = e;
        confirmed = true;
    });
    std::optional<Error> readError;
    bool read = false;
    DocumentSnapshot local;
    anna.db->document("notes/offline").getDocument([&](const DocumentSnapshot& s, const std::optional<Error>& e) {
        local = s;
        readError = e;
        read = true;
    });
    ASSERT_TRUE(waitUntil([&] { return read; }));
    EXPECT_TRUE(local.metadata().isFromCache);
    EXPECT_TRUE(local.metadata().hasPendingWrites);
    EXPECT_FALSE(confirmed);

    startListener();
    ASSERT_TRUE(waitUntil([&] { return confirmed; }, 10000));
    EXPECT_FALSE(error);
    ASSERT_TRUE(waitUntil([&] { return benSees->has("offline") && !benSees->last.metadata().isFromCache; }, 10000));
    // A later write flushes the commit feed behind the first.
    ASSERT_FALSE(write(anna.db->document("notes/after"), {{"n", 1}}));
    ASSERT_TRUE(waitUntil([&] { return commitsOf("notes/after") == 1; }));
    EXPECT_EQ(commitsOf("notes/offline"), 1);
}

TEST_F(NetworkHost, ARestartedHostBringsListenersBackAndLosesNothing)
{
    Member& anna = join("anna");
    Member& ben = join("ben");
    ASSERT_FALSE(write(anna.db->document("notes/before"), {{"n", 1}}));
    auto benSees = follow(ben, "notes");
    ASSERT_TRUE(benSees->has("before"));

    stopHost();
    ASSERT_TRUE(waitUntil([&] { return ben.transport->state() == WebSocketTransport::State::Offline; }));
    bool confirmed = false;
    anna.db->document("notes/during").setData({{"n", 2}}, [&](const std::optional<Error>& e) {
        EXPECT_FALSE(e);
        confirmed = true;
    });

    startHost();
    recordCommits();
    ASSERT_TRUE(waitUntil([&] { return confirmed; }, 10000));
    ASSERT_FALSE(write(anna.db->document("notes/after"), {{"n", 3}}));
    ASSERT_TRUE(waitUntil([&] { return benSees->has("after") && benSees->has("during") && benSees->has("before"); }, 10000));
    EXPECT_EQ(benSees->last.count(), 3);
    EXPECT_FALSE(benSees->last.metadata().isFromCache);
    ASSERT_TRUE(waitUntil([&] { return commitsOf("notes/after") == 1; }));
    EXPECT_EQ(commitsOf("notes/during"), 1);
    EXPECT_FALSE(benSees->error);
}

TEST_F(NetworkHost, TheUidInAMessageIsIgnored)
{
    auto rules = std::make_shared<RecordingRules>();
    host->documents()->setRules(rules);
    Member& anna = join("anna");
    Member& ben = join("ben");
    anna.db->setAuthUid(ben.uid()); // forged: every message of Anna claims to be Ben's

    const auto foreign = write(anna.db->document("profiles/" + ben.uid()), {{"name", "Ben"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->code, Error::Code::PermissionDenied);
    EXPECT_FALSE(write(anna.db->document("profiles/" + anna.uid()), {{"name", "Anna"}}));
    const QStringList seen = rules->seen();
    ASSERT_FALSE(seen.isEmpty());
    for (const QString& uid : seen)
        EXPECT_EQ(uid, anna.uid());
}

TEST_F(NetworkHost, AnExpiredTokenIsReportedOnceAndRecoveredFromAfterARefresh)
{
    Member& anna = join("anna");
    Member& ben = join("ben");
    auto benSees = follow(ben, "notes");
    ASSERT_FALSE(write(anna.db->document("notes/early"), {{"n", 1}}));

    now = now.addSecs(2 * auth::AuthEngine::kIdTokenLifetimeSecs);
    ASSERT_FALSE(write(anna.db->document("notes/late"), {{"n", 2}}));
    EXPECT_EQ(anna.authFailures, 1);
    EXPECT_GE(anna.forcedRefreshes, 1);
    EXPECT_EQ(anna.transport->state(), WebSocketTransport::State::Connected);
    // Ben's token ran out as well: his listener gets nothing until he
    // sends a fresh one.
    ben.transport->accountChanged();
    ASSERT_TRUE(waitUntil([&] { return benSees->has("late"); }, 10000));
}

TEST_F(NetworkHost, ARefusedTokenEndsInOneReport)
{
    Member& anna = join("anna");
    ASSERT_FALSE(write(anna.db->document("notes/a"), {{"n", 1}}));
    // The account's refresh token is revoked too: every token is refused.
    host->accounts()->revokeRefreshToken(anna.session.refreshToken);
    anna.session.idToken = "kein.gültiges.token";
    anna.transport->accountChanged();
    ASSERT_TRUE(waitUntil([&] { return anna.forcedRefreshes >= 3; }, 10000));
    EXPECT_EQ(anna.authFailures, 1);
}

TEST_F(NetworkHost, BadInputClosesOnlyThatConnection)
{
    serverOptions.maxMessageBytes = 64 * 1024;
    server.reset();
    startListener();
    Member& anna = join("anna");
    auto annaSees = follow(anna, "notes");

    const std::vector<std::pair<const char*, std::function<void(QWebSocket&)>>> cases{
        {"not CBOR", [](QWebSocket& s) { s.sendBinaryMessage(QByteArray("\xff\x00 kein CBOR", 12)); }},
        {"text frame", [](QWebSocket& s) { s.sendTextMessage(QStringLiteral("{\"t\":\"get\"}")); }},
        {"other version",
         [](QWebSocket& s) {
             s.sendBinaryMessage(QCborValue(QCborMap{{QStringLiteral("v"), 99}, {QStringLiteral("k"), QStringLiteral("token")}}).toCbor());
         }},
        {"unknown type",
         [](QWebSocket& s) {
             s.sendBinaryMessage(QCborValue(QCborMap{{QStringLiteral("v"), net::kWireVersion},
                                                     {QStringLiteral("k"), QStringLiteral("message")},
                                                     {QStringLiteral("m"), QCborMap{{QStringLiteral("t"), QStringLiteral("drop")}}}})
                                     .toCbor());
         }},
        {"too large", [](QWebSocket& s) { s.sendBinaryMessage(QByteArray(100 * 1024, 'x')); }},
    };
    for (const auto& [name, sendBad] : cases) {
        SCOPED_TRACE(name);
        QWebSocket raw;
        QSignalSpy opened(&raw, &QWebSocket::connected);
        QSignalSpy closed(&raw, &QWebSocket::disconnected);
        raw.open(url());
        ASSERT_TRUE(opened.wait(5000));
        sendBad(raw);
        ASSERT_TRUE(closed.count() > 0 || closed.wait(5000));
        EXPECT_NE(raw.closeCode(), QWebSocketProtocol::CloseCodeNormal);

        ASSERT_FALSE(write(anna.db->document(QStringLiteral("notes/%1").arg(QString::fromLatin1(name).replace(' ', '-'))), {{"ok", true}}));
        EXPECT_EQ(anna.transport->state(), WebSocketTransport::State::Connected);
    }
    EXPECT_EQ(server->connectionCount(), 1);
    EXPECT_TRUE(waitUntil([&] { return annaSees->last.count() == int(cases.size()); }));
}

TEST_F(NetworkHost, ListenTargetsAndAnonymousConnectionsAreLimited)
{
    serverOptions.maxListenTargets = 2;
    server.reset();
    startListener();
    Member& anna = join("anna");
    auto a = follow(anna, "a");
    auto b = follow(anna, "b");
    std::optional<Error> third;
    bool ended = false;
    auto registration = anna.db->collection("c").addSnapshotListener([&](const QuerySnapshot&, const std::optional<Error>& e) {
        if (e) {
            third = e;
            ended = true;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(third->code, Error::Code::ResourceExhausted);

    // Without an account nothing is read or written.
    WebSocketTransport::Options options;
    options.url = url();
    auto anonymous = std::make_unique<Database>(std::make_shared<WebSocketTransport>(options), Database::Options{});
    const auto refused = write(anonymous->document("notes/x"), {{"n", 1}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, Error::Code::Unauthenticated);
}

TEST_F(NetworkHost, TheHttpListenerOfTheHostAlsoCarriesTheWebSocket)
{
    host::Host::Options options;
    options.dataFolder = dir.filePath("served");
    options.clock = [this] { return now; };
    host::Host served(options);
    QString error;
    ASSERT_TRUE(served.start(&error)) << error.toStdString();
    served.documents()->setRules(nullptr);
    WebSocketHost sharing(served.documents(), served.accounts(), serverOptions);
    sharing.serve(served.listener());

    auto session = served.accounts()->createAccount("clara@gemeinde.example", "geheim-123");
    ASSERT_TRUE(session.ok());
    WebSocketTransport::Options transportOptions;
    QUrl socketUrl = served.baseUrl();
    socketUrl.setScheme("ws");
    transportOptions.url = socketUrl;
    transportOptions.idToken = [token = session.value->idToken](bool, std::function<void(const QString&)> done) {
        done(token);
    };
    Database clara(std::make_shared<WebSocketTransport>(transportOptions), Database::Options{});
    EXPECT_FALSE(write(clara.document("notes/shared"), {{"port", int(served.baseUrl().port())}}));
    EXPECT_TRUE(served.documents()->readDocumentAndWait("notes/shared").exists);
}

TEST_F(NetworkHost, ACollectionGroupQueryCrossesTheNetworkForReadsAndListeners)
{
    Member& anna = join("anna");
    Member& ben = join("ben");
    ASSERT_FALSE(write(anna.db->document("groups/g1/sharedFiles/a"), {{"downloadUrl", "u"}}));
    ASSERT_FALSE(write(anna.db->document("churches/c2/groups/g2/sharedFiles/a"), {{"downloadUrl", "u"}}));
    ASSERT_FALSE(write(anna.db->document("groups/g1/files/b"), {{"downloadUrl", "u"}}));
    const Query files = ben.db->collectionGroup("sharedFiles").whereEqualTo("downloadUrl", "u");
    auto pathsOf = [](const QuerySnapshot& s) {
        QStringList out;
        for (const auto& d : s.documents())
            out << d.path();
        return out;
    };

    std::optional<QuerySnapshot> got;
    files.getDocuments([&](const QuerySnapshot& s, const std::optional<Error>& e) {
        EXPECT_FALSE(e);
        got = s;
    }, Source::Server);
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }, 10000));
    EXPECT_EQ(pathsOf(*got), QStringList({"churches/c2/groups/g2/sharedFiles/a", "groups/g1/sharedFiles/a"}));

    QuerySnapshot last;
    int snapshots = 0;
    auto registration = files.addSnapshotListener([&](const QuerySnapshot& s, const std::optional<Error>& e) {
        EXPECT_FALSE(e);
        last = s;
        ++snapshots;
    });
    ASSERT_TRUE(waitUntil([&] { return snapshots > 0 && !last.metadata().isFromCache; }, 10000));
    ASSERT_FALSE(write(anna.db->document("x/y/sharedFiles/neu"), {{"downloadUrl", "u"}}));
    ASSERT_TRUE(waitUntil([&] { return last.count() == 3; }, 10000));
    EXPECT_EQ(pathsOf(last).front(), "churches/c2/groups/g2/sharedFiles/a");
    EXPECT_EQ(pathsOf(last).back(), "x/y/sharedFiles/neu");
    registration.remove();
}
