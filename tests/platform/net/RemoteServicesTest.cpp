/*
 * Runs the app's network clients against a host living in the same process and checks both ends:
 * what a client callback reports and what the host's own engines then hold. In the fixture tests
 * the host starts first; connectApp() then starts a RemoteServices and connects the clients, which
 * the tests reach through their instance() objects. Those clients answer by callback, so a test
 * keeps the answer in a local and waits for it with waitUntil. RemoteStorage is also used
 * directly, where a call returns its error at once. Further tests cover certificate trust, address
 * rules and the wording of refusals.
 */
#include "HeapInUse.h"
#include "LoopbackHttpServer.h"
#include "NetTestSupport.h"
#include "ServedHost.h"
#include "TestSupport.h"

#include "platform/auth/AuthClient.h"
#include "platform/auth/AuthEngine.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/host/Host.h"
#include "platform/host/HttpListener.h"
#include "platform/net/RemoteAccounts.h"
#include "platform/net/RemoteServices.h"
#include "platform/net/RemoteStorage.h"
#include "platform/net/WebSocketHost.h"
#include "platform/messaging/MessagingClient.h"
#include "platform/storage/StorageClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <gtest/gtest.h>

using net::RemoteServices;
using testing_support::waitUntil;

namespace {

using net_test::kTestCertificate;
using net_test::kTestKey;

// A running host on a temporary folder, with room for one app connected to it. Tests that need
// only the host, or a bare RemoteStorage, simply leave out connectApp().
class RemoteHost : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so tests may take a started host
    // for granted.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(served.start(&error)) << error.toStdString();
        host->documents()->setRules(nullptr); // free-form documents; the access rules have tests of their own
    }
    // Ends the app while the host is still up. TearDown runs before the fixture's members are
    // destroyed, so this holds whatever their order.
    void TearDown() override { remote.reset(); }

    // Starts the app's services and then connects the clients; a test calls this before it uses
    // the clients. The reference stays valid until TearDown or another call, which replaces the
    // object. EXPECT is used because ASSERT needs a function that returns void.
    RemoteServices& connectApp()
    {
        RemoteServices::Options options;
        options.hostUrl = host->baseUrl();
        // The app gets its own folder beside the host's, so neither finds the other's files.
        options.dataFolder = dir.filePath("app");
        remote = std::make_unique<RemoteServices>(options);
        QString error;
        EXPECT_TRUE(remote->start(&error)) << error.toStdString();
        remote->connectClients();
        return *remote;
    }

    // Declared first because served takes its path from it while the members are being built; for
    // the same reason it is destroyed last.
    testing_support::TempDir dir;
    testing_support::ServedHost served {dir.filePath("host")};
    // Short names for members of served, bound by reference, so ownership stays there and a
    // replaced pointer would be seen here too. Both must be declared after served.
    std::unique_ptr<host::Host>& host = served.host;
    std::unique_ptr<net::WebSocketHost>& documents = served.documents;
    // Null until connectApp() is called.
    std::unique_ptr<RemoteServices> remote;
};

} // namespace

// A member of a network host signs up, writes a document and stores, finds
// and deletes a file, every call going over the host's one address.
TEST_F(RemoteHost, AMemberSignsUpWritesAndStoresFilesThroughTheHost)
{
    RemoteServices& app = connectApp();
    auto& accounts = auth::AuthClient::instance();

    // Empty until the callback runs, so has_value() tells "no answer yet" from an answer of either
    // kind, success or failure.
    std::optional<auth::Result<auth::User>> wrong;
    std::optional<auth::Result<auth::User>> created;
    accounts.createUser("anna@gemeinde.example", "geheim-123", [&](const auto& r) { created = r; });
    ASSERT_TRUE(waitUntil([&] { return created.has_value(); }, 20000));
    ASSERT_TRUE(created->ok()) << created->error->message.toStdString();
    const QString uid = created->value->uid;
    // Asks the host's engine directly: the uid the client was given must be the one stored under
    // this address.
    EXPECT_EQ(host->accounts()->findUserByEmail("anna@gemeinde.example").value->uid, uid);

    // The document connection carries the new account.
    ASSERT_TRUE(waitUntil([&] { return app.transport()->acceptedUid() == uid; }, 10000));
    // The outer optional says whether the callback ran, the inner one whether it brought an error.
    // A successful write therefore ends as an outer value holding an empty inner one.
    std::optional<std::optional<docdb::Error>> written;
    docdb::Database::instance().document("notes/n1").setData({{"text", "Hallo"}},
                                                            [&](const auto& e) { written = e; });
    ASSERT_TRUE(waitUntil([&] { return written.has_value(); }, 10000));
    // Dereferences the outer optional only, so this checks that the inner error is empty.
    EXPECT_FALSE(*written);
    EXPECT_TRUE(host->documents()->readDocumentAndWait("notes/n1").exists);

    // Files: upload, address, delete.
    auto& files = storage::StorageClient::instance();
    const QString avatar = QStringLiteral("avatars/%1_anna.jpg").arg(uid); // a member's own picture
    // The callback delivers metadata and an error side by side, so neither alone can show that it
    // ran; putDone is what the wait looks at.
    std::optional<storage::StorageMetadata> stored;
    std::optional<storage::StorageError> putError;
    bool putDone = false;
    files.reference().child(avatar).putData("JPEGDATEN", "image/jpeg", [&](const auto& m, const auto& e) {
        stored = m;
        putError = e;
        putDone = true;
    });
    ASSERT_TRUE(waitUntil([&] { return putDone; }, 10000));
    // Checked before the metadata, so that a failed upload prints its error text.
    ASSERT_FALSE(putError) << putError->message.toStdString();
    ASSERT_TRUE(stored);
    // "JPEGDATEN" is nine ASCII characters, hence nine bytes.
    EXPECT_EQ(stored->size, 9);

    QUrl url;
    // The error is ignored here because a failure leaves url empty, and then the wait below fails.
    files.reference().child(avatar).downloadURL([&](const QUrl& u, const auto&) { url = u; });
    ASSERT_TRUE(waitUntil([&] { return !url.isEmpty(); }, 10000));
    QString token;
    // The host must read its own address back into the path that was uploaded. It also hands out
    // the token contained in the address, which the next line needs to open the file.
    EXPECT_EQ(host->files()->pathFromUrl(url, &token), avatar);
    EXPECT_TRUE(host->files()->fileForDownload(avatar, token, nullptr));

    // Nested as for the document write: outer for "answered", inner for the error. The file is
    // named by its address this time, not by its path.
    std::optional<std::optional<storage::StorageError>> deleted;
    files.deleteObject(url, [&](const auto& e) { deleted = e; });
    ASSERT_TRUE(waitUntil([&] { return deleted.has_value(); }, 10000));
    EXPECT_FALSE(*deleted);
    EXPECT_FALSE(host->files()->metadata(avatar));

    // Account errors arrive with their code and German text.
    accounts.signOut();
    // The account exists and only the password differs, so the host has to answer with exactly
    // this code, and the text must match the client's default for it.
    accounts.signIn("anna@gemeinde.example", "falsch-falsch", [&](const auto& r) { wrong = r; });
    ASSERT_TRUE(waitUntil([&] { return wrong.has_value(); }, 20000));
    ASSERT_FALSE(wrong->ok());
    EXPECT_EQ(wrong->error->code, auth::AuthError::Code::WrongPassword);
    EXPECT_EQ(wrong->error->message, auth::AuthError::defaultMessage(auth::AuthError::Code::WrongPassword));
}

// A chat message in the member's chat reaches the app over its connection
// as a push; one in another chat does not.
TEST_F(RemoteHost, ChatPushesReachTheRecipientsConnection)
{
    RemoteServices& app = connectApp();
    std::optional<auth::Result<auth::User>> created;
    auth::AuthClient::instance().createUser("clara@gemeinde.example", "geheim-123", [&](const auto& r) { created = r; });
    ASSERT_TRUE(waitUntil([&] { return created.has_value(); }, 20000));
    ASSERT_TRUE(created->ok());
    const QString uid = created->value->uid;
    // The push is expected on this connection, so the messages are written only once it carries
    // the new account.
    ASSERT_TRUE(waitUntil([&] { return app.transport()->acceptedUid() == uid; }, 10000));

    // Keeps every push instead of just the first, so that the count below can show that the other
    // chat's message did not arrive.
    QList<QVariantMap> pushes;
    QObject::connect(&messaging::MessagingClient::instance(), &messaging::MessagingClient::pushReceived,
                     [&](const QVariantMap& info) { pushes.append(info); });
    // Commits on the host's engine directly, as if someone else had written, so the app learns of
    // it only through the push. A failed ASSERT leaves this lambda, not the test.
    auto write = [&](const QString& path, const docdb::Map& fields) {
        ASSERT_FALSE(host->documents()->applyCommitAndWait({docdb::Mutation{docdb::Mutation::Kind::Set, path, fields, {}}}).error);
    };
    // The chats are written before their messages because the recipients come from memberIds: uid
    // is missing in g0 and present in g1.
    write("groups/g0", {{"memberIds", QStringList{"ben", "someone-else"}}});
    write("groups/g1", {{"memberIds", QStringList{"ben", uid}}});
    // Pushes go by the chat's members, whatever the message lists.
    write("groups/g0/messages/m1", {{"senderId", "ben"}, {"text", "Probe um 19 Uhr"}, {"recipientIds", QStringList{uid}}});
    // The message that must arrive is written last, so a wrong push for m1 would have been set off
    // before it.
    write("groups/g1/messages/m2", {{"senderId", "ben"}, {"text", "Probe um 19 Uhr"}});
    ASSERT_TRUE(waitUntil([&] { return !pushes.isEmpty(); }, 10000));
    // The wait ends at the first push. Handling what is still queued gives a second one the chance
    // to show up before the count.
    testing_support::drainEvents();
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_EQ(pushes[0].value("messageId").toString(), QStringLiteral("m2"));
    EXPECT_EQ(pushes[0].value("groupId").toString(), QStringLiteral("g1"));
}

// The storage calls are for signed-in members only, and object paths stay paths.
TEST_F(RemoteHost, StorageRefusesStrangersAndBadPaths)
{
    net::RemoteStorage stranger(host->baseUrl(), [] { return QString(); });
    // put() returns the error itself, or nothing on success, so no waiting is needed.
    const auto refused = stranger.put("avatars/x.jpg", "x", "image/jpeg", {}, nullptr);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, storage::StorageError::Code::Unauthorized);
    // A refusal must also leave nothing behind on the host.
    EXPECT_FALSE(host->files()->metadata("avatars/x.jpg"));

    // The account is made on the host directly. Its session already holds an ID token, which is
    // all RemoteStorage needs, so no app is connected.
    auto session = host->accounts()->createAccount("ben@gemeinde.example", "geheim-123");
    ASSERT_TRUE(session.ok());
    // The token is copied into the lambda, which therefore does not depend on session.
    net::RemoteStorage member(host->baseUrl(), [token = session.value->idToken] { return token; });
    // A step to the parent, an empty segment and a dot segment are among the paths. The caller is
    // signed in, so InvalidArgument must come from the path and not from the account.
    for (const QString path : {"../x", "a//b", "a/./b", ""}) {
        const auto bad = member.put(path, "x", "text/plain", {}, nullptr);
        ASSERT_TRUE(bad) << path.toStdString();
        EXPECT_EQ(bad->code, storage::StorageError::Code::InvalidArgument) << path.toStdString();
    }
    // A path the storage rules know (the member's own picture), with a blank in it.
    const QString own = QStringLiteral("avatars/%1_a b.jpg").arg(session.value->user.uid);
    ASSERT_FALSE(member.put(own, "x", "image/jpeg", {}, nullptr));
    // The host builds the address and the client takes it apart, so both must agree on how the
    // blank is escaped.
    EXPECT_EQ(member.pathFromUrl(host->files()->downloadUrl(*host->files()->metadata(own))), own);
    // Shaped like a download address, but on another host: the client must not take a path from
    // it.
    EXPECT_FALSE(member.pathFromUrl(QUrl("https://elsewhere.example/v0/b/x/o/docs%2Fa")));
}

// A member's file goes to the host as it is read: the upload holds a small
// part of it in memory at a time, and a file past the host's limit is refused
// before it is sent.
TEST_F(RemoteHost, StorageUploadsLocalFilesWithoutHoldingThem)
{
    auto session = host->accounts()->createAccount("ben@gemeinde.example", "geheim-123");
    ASSERT_TRUE(session.ok());
    net::RemoteStorage member(host->baseUrl(), [token = session.value->idToken] { return token; });
    // Writes six bytes and stretches the file to the wanted length, so the test never builds the
    // content in memory, which would disturb the measurement below. The file is closed on return.
    const auto sparse = [&](const QString& name, qint64 size) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("anfang");
        EXPECT_TRUE(file.resize(size));
        return file.fileName();
    };
    // Ben is a member of a congregation (a newcomer sends small files only),
    // and the file is well above what the upload may hold while sending.
    for (const auto& [path, fields] :
         {std::pair{QStringLiteral("churches/c1"), docdb::Map{{"name", docdb::Value(QStringLiteral("Gemeinde Nord"))}}},
          std::pair{QStringLiteral("profiles/") + session.value->user.uid,
                    docdb::Map{{"churchId", docdb::Value(QStringLiteral("c1"))}}}})
        ASSERT_FALSE(host->documents()->applyCommitAndWait({docdb::Mutation{docdb::Mutation::Kind::Set, path, fields, {}}}).error);
    // Larger than the 16 MiB allowed below, so an upload that held the whole file would fail the
    // check.
    constexpr qint64 size = 24LL * 1024 * 1024;
    const QString source = sparse("film.mp4", size);
    const QString own = QStringLiteral("avatars/%1_film.mp4").arg(session.value->user.uid);
    // Taken after the file is prepared, so that only the upload counts.
    const qint64 before = testing_support::heapBytesInUse();
    qint64 peak = before;
    qint64 last = 0;
    storage::StorageMetadata stored;
    // The heap is read inside the progress callback because the upload's buffers exist only while
    // it is sending; after the return there would be nothing left to measure.
    const auto error = member.putFile(own, source, "video/mp4",
                                      [&](qint64 completed, qint64 total) {
                                          EXPECT_EQ(total, size);
                                          last = completed;
                                          peak = std::max(peak, testing_support::heapBytesInUse());
                                      },
                                      &stored);
    ASSERT_FALSE(error) << error->message.toStdString();
    EXPECT_EQ(last, size);
    EXPECT_EQ(stored.size, size);
    EXPECT_EQ(host->files()->metadata(own)->size, size);
    EXPECT_LT(peak - before, 16LL * 1024 * 1024) << "bytes held while sending: " << peak - before;

    // One byte over the limit, the smallest file that must be refused.
    const auto refused = member.putFile(QStringLiteral("avatars/%1_gross.mp4").arg(session.value->user.uid),
                                        sparse("gross.mp4", net::kMaxUploadBytes + 1), "video/mp4", {}, nullptr);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, storage::StorageError::Code::QuotaExceeded);
    EXPECT_EQ(refused->message, QStringLiteral("Die Datei ist zu groß. Erlaubt sind höchstens 100 MiB."));
}

// Over TLS: the host serves https and wss with its certificate, and an app
// that trusts it signs up and writes through it.
TEST(RemoteHostTls, AMemberWorksOverAnEncryptedConnection)
{
    testing_support::TempDir dir;
    QDir().mkpath(dir.filePath("host"));
    // The files lie in the host's folder, and host.ini names them relative to it: cert.pem there
    // means host/cert.pem here. Each file is closed at the end of its round, before the host reads
    // it.
    for (const auto& [name, text] : {std::pair{"host/cert.pem", kTestCertificate}, std::pair{"host/key.pem", kTestKey}}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    {
        // The block matters: QSettings writes its values out at the latest when destroyed, so
        // host.ini is complete before the host starts.
        QSettings ini(dir.filePath("host/host.ini"), QSettings::IniFormat);
        ini.setValue("tls/certificate", "cert.pem");
        ini.setValue("tls/key", "key.pem");
    }
    host::Host::Options options;
    options.dataFolder = dir.filePath("host");
    host::Host host(options);
    QString error;
    ASSERT_TRUE(host.start(&error)) << error.toStdString();
    // Confirms that the TLS settings were picked up, since the rows below mean nothing over plain
    // http.
    ASSERT_EQ(host.baseUrl().scheme(), QStringLiteral("https"));
    host.documents()->setRules(nullptr); // free-form documents; the access rules have tests of their own
    // Without the fixture the test attaches the services itself. Documents and accounts share the
    // host's one listener, hence one port and one certificate.
    net::WebSocketHost documents(host.documents(), host.accounts());
    documents.serve(host.listener());
    net::serveAccounts(*host.listener(), host.accounts());

    // The app trusts the certificate through a CA file or its pinned
    // fingerprint; without either, or with another fingerprint, the member
    // learns that the certificate is not trusted, not that the network is down.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    const QString caFile = dir.filePath("host/cert.pem");
    // SHA-256 gives 32 bytes, so the pin is 64 lowercase hex digits. The wrong fingerprint below
    // has the same length, so that it fails by its content and not by its form.
    const QByteArray pin = QSslCertificate::fromData(kTestCertificate, QSsl::Pem)
                               .front()
                               .digest(QCryptographicHash::Sha256)
                               .toHex();
    const struct {
        const char* what;
        net::TlsTrust trust;
        bool works;
    } rows[] = {{"nothing trusted", {}, false},
                {"another fingerprint", {{}, QByteArray(64, 'a')}, false},
                {"pinned fingerprint", {{}, pin}, true},
                {"CA file", {caFile, {}}, true}};
    // Numbers both the app folder and the email address, so no row finds an earlier row's saved
    // state or an address already signed up. It advances only at the sign-up, after the folder has
    // used it.
    int n = 0;
    for (const auto& row : rows) {
        // The default configuration belongs to the whole process, so each row starts from the
        // saved one and cannot pass on trust left by the row before.
        QSslConfiguration::setDefaultConfiguration(before);
        RemoteServices::Options remoteOptions;
        remoteOptions.hostUrl = host.baseUrl();
        remoteOptions.dataFolder = dir.filePath(QStringLiteral("app%1").arg(n));
        remoteOptions.tls = row.trust;
        RemoteServices app(remoteOptions);
        // Starting succeeds in the untrusted rows too; the certificate shows its effect only at
        // the first call to the host.
        ASSERT_TRUE(app.start(&error)) << error.toStdString();
        EXPECT_EQ(app.socketUrl().scheme(), QStringLiteral("wss"));
        app.connectClients();
        std::optional<auth::Result<auth::User>> created;
        auth::AuthClient::instance().createUser(QStringLiteral("dora%1@gemeinde.example").arg(n++), "geheim-123",
                                                [&](const auto& r) { created = r; });
        ASSERT_TRUE(waitUntil([&] { return created.has_value(); }, 20000)) << row.what;
        // An untrusted row ends at the sign-up. Leaving the round destroys its app before the next
        // one is built.
        if (!row.works) {
            ASSERT_FALSE(created->ok()) << row.what;
            EXPECT_EQ(created->error->message, net::TlsTrust::certificateErrorText()) << row.what;
            continue;
        }
        ASSERT_TRUE(created->ok()) << row.what << ": " << created->error->message.toStdString();
        ASSERT_TRUE(waitUntil([&] { return app.transport()->acceptedUid() == created->value->uid; }, 10000)) << row.what;
        std::optional<std::optional<docdb::Error>> written;
        docdb::Database::instance().document("notes/tls").setData({{"ok", true}}, [&](const auto& e) { written = e; });
        ASSERT_TRUE(waitUntil([&] { return written.has_value(); }, 10000)) << row.what;
        EXPECT_FALSE(*written) << row.what;
        EXPECT_TRUE(host.documents()->readDocumentAndWait("notes/tls").exists);
    }
    // Both settings are process-wide and would otherwise reach the tests that run after this one.
    net::TlsTrust::install({});
    QSslConfiguration::setDefaultConfiguration(before);
}

TEST(RemoteServicesAddress, OnlyHostAddressesAndPlainOnlyOnLoopback)
{
    struct Case {
        const char* address;
        bool allowPlain;
        bool accepted;
        const char* socket;
    };
    const Case cases[] = {
        {"wss://gemeinde.example:8443", false, true, "wss://gemeinde.example:8443"},
        {"https://gemeinde.example", false, true, "wss://gemeinde.example"},
        {"ws://127.0.0.1:9000", false, true, "ws://127.0.0.1:9000"},
        {"http://localhost:9000/", false, true, "ws://localhost:9000"},
        {"ws://gemeinde.example", false, false, "ws://gemeinde.example"},
        {"ws://gemeinde.example", true, true, "ws://gemeinde.example"},
        {"ftp://gemeinde.example", false, false, ""},
        {"wss://anna:pw@gemeinde.example", false, false, ""},
        {"wss://gemeinde.example/pfad", false, false, ""},
        {"gemeinde.example", false, false, ""},
    };
    for (const Case& c : cases) {
        const QUrl url(QString::fromLatin1(c.address));
        QString error;
        EXPECT_EQ(RemoteServices::isAcceptable(url, c.allowPlain, &error), c.accepted) << c.address;
        // An error text must be there exactly when the address is refused.
        EXPECT_EQ(error.isEmpty(), c.accepted) << c.address;
        EXPECT_EQ(RemoteServices::socketUrlOf(url).toString(), QString::fromLatin1(c.socket)) << c.address;
    }
}

// The host's own refusals (too many uploads at once) reach the member in its
// words, not as a general storage error.
TEST(RemoteStorageAnswers, TheHostsOwnRefusalsKeepTheirText)
{
    const QString busy = QStringLiteral("Gerade laufen zu viele Uploads. Bitte versuche es gleich noch einmal.");
    LoopbackHttpServer server;
    // The pieces join to {"ok":false,"error":"..."}. The text can be inserted as it is because it
    // holds no quotes or backslashes.
    server.route("/storage/v1/o/bild.jpg", {503, R"({"ok":false,"error":")" + busy.toUtf8() + R"("})"});
    // The same status without a text of its own; the client then has to supply one.
    server.route("/storage/v1/o/leer.jpg", {503, R"({"ok":false})"});
    net::RemoteStorage storage(server.url("/"), [] { return QStringLiteral("token"); });
    const auto refused = storage.put(QStringLiteral("bild.jpg"), "jpeg", QStringLiteral("image/jpeg"), {}, nullptr);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, busy);
    const auto plain = storage.put(QStringLiteral("leer.jpg"), "jpeg", QStringLiteral("image/jpeg"), {}, nullptr);
    ASSERT_TRUE(plain);
    // Only the presence of some text is required, so the general wording may change freely.
    EXPECT_FALSE(plain->message.isEmpty());
}
