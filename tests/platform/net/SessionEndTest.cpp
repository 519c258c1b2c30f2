// A password change ends the account's sessions on the host: its open
// connections are closed, its old ID token no longer opens one, and the
// fresh token of the change does. Other members stay connected.

#include "TestSupport.h"

#include "platform/auth/AuthEngine.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/net/WebSocketHost.h"
#include "platform/net/WebSocketTransport.h"

#include <gtest/gtest.h>

using namespace docdb;
using testing_support::waitUntil;

namespace {

struct Member {
    auth::Session session;
    std::shared_ptr<net::WebSocketTransport> transport;
    std::unique_ptr<Database> db;
    int64_t seen = 0; // the last "n" of notes/n its listener saw
    ListenerRegistration listener;
};

} // namespace

TEST(SessionEnd, APasswordChangeClosesTheAccountsConnectionsAndRefusesItsOldToken)
{
    testing_support::TempDir dir;
    auth::AuthEngine::Options accountOptions;
    accountOptions.dataFolder = dir.filePath("accounts");
    QString error;
    const auto accounts = auth::AuthEngine::open(accountOptions, &error);
    ASSERT_TRUE(accounts) << error.toStdString();
    const auto documents = std::make_shared<Engine>(Engine::Options{});
    QStringList closed; // reasons of the connections the host closed; outlives the host
    net::WebSocketHost server(documents, accounts);
    const quint16 port = server.listen(QHostAddress::LocalHost);
    ASSERT_NE(port, 0);
    accounts->setSessionsEndedHandler([&server](const QString& uid) { server.disconnectAccount(uid); });
    QObject::connect(&server, &net::WebSocketHost::connectionClosed, [&](const QString& reason) { closed << reason; });

    auto join = [&](const QString& email) {
        auto m = std::make_unique<Member>();
        m->session = *accounts->createAccount(email, QStringLiteral("geheim-123")).value;
        net::WebSocketTransport::Options options;
        options.url = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port));
        options.firstRetryMs = 20;
        options.maxRetryMs = 100;
        Member* raw = m.get();
        options.idToken = [raw](bool, std::function<void(const QString&)> done) { done(raw->session.idToken); };
        m->transport = std::make_shared<net::WebSocketTransport>(options);
        m->db = std::make_unique<Database>(m->transport, Database::Options{});
        m->db->setAuthUid(m->session.user.uid);
        m->listener = m->db->document("notes/n").addSnapshotListener(
            [raw](const DocumentSnapshot& s, const std::optional<Error>&) {
                if (s.exists() && !s.metadata().hasPendingWrites)
                    raw->seen = s.get("n")->toInteger();
            });
        return m;
    };
    const auto anna = join(QStringLiteral("anna@gemeinde.example"));
    const auto ben = join(QStringLiteral("ben@gemeinde.example"));
    auto write = [&](int n) {
        Mutation m;
        m.path = QStringLiteral("notes/n");
        m.fields = {{"n", n}};
        ASSERT_FALSE(documents->applyCommitAndWait({m}).error);
    };
    write(1);
    ASSERT_TRUE(waitUntil([&] { return anna->seen == 1 && ben->seen == 1; }, 10000));

    const auto changed = accounts->changePassword(anna->session.user.uid, QStringLiteral("geheim-123"),
                                                  QStringLiteral("neu-geheim-456"));
    ASSERT_TRUE(changed.ok());
    ASSERT_TRUE(waitUntil([&] { return closed.join(u'|').contains(QStringLiteral("Passwort geändert")); }, 10000));
    // Her app comes back with the old token: refused.
    ASSERT_TRUE(waitUntil([&] { return closed.join(u'|').contains(QStringLiteral("Anmeldung abgelehnt")); }, 10000));
    write(2);
    ASSERT_TRUE(waitUntil([&] { return ben->seen == 2; }, 10000));
    EXPECT_EQ(anna->seen, 1);

    // With the fresh token of the change she is back.
    anna->session = *changed.value;
    ASSERT_TRUE(waitUntil([&] { return anna->seen == 2; }, 10000));
    write(3);
    EXPECT_TRUE(waitUntil([&] { return anna->seen == 3 && ben->seen == 3; }, 10000));
    anna->listener.remove();
    ben->listener.remove();
}
