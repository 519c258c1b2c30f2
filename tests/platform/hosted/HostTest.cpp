/*
 * Checks the host as a whole: what it writes on its first start, how the connected clients follow
 * a sign-in and receive pushes, and what survives a restart. The first two tests use the shared
 * fixture. The restart tests build hosts by hand on one data folder, each in its own block, so
 * that one host is gone before the next opens the folder. Where two hosts overlap, the second is
 * meant to fail.
 */
#include "HostedTestSupport.h"

#include "platform/auth/AuthClient.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/functions/FunctionsClient.h"
#include "platform/host/Host.h"
#include "platform/messaging/MessagingClient.h"
#include "platform/storage/StorageClient.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Keeps the nine permission bits and drops the file type. A path that cannot be read gives -1,
// which equals no real mode, so a missing file fails the comparison.
int unixMode(const QString& path)
{
    struct stat info {};
    return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

TEST(HostTest, StartsWithPrivateFilesAndDefaultSettings)
{
    hosted_test::HostFixture fixture;
    EXPECT_EQ(unixMode(fixture.dataPath(QString())), 0700);
    EXPECT_EQ(unixMode(fixture.dataPath(QStringLiteral("accounts/auth-signing.key"))), 0600);
    EXPECT_EQ(unixMode(fixture.dataPath(QStringLiteral("host.ini"))), 0600);
    QSettings ini(fixture.dataPath(QStringLiteral("host.ini")), QSettings::IniFormat);
    // Both checks are needed: value() also returns an empty string for a missing key, so
    // contains() is what shows that the key was written out for the operator to fill in.
    EXPECT_TRUE(ini.contains(QStringLiteral("google/clientId")));
    EXPECT_TRUE(ini.value(QStringLiteral("google/clientId")).toString().isEmpty());
    EXPECT_EQ(ini.value(QStringLiteral("sms/outbox")).toString(), QStringLiteral("outbox/sms.txt"));

    const QUrl base = fixture.host().baseUrl();
    EXPECT_EQ(base.host(), QStringLiteral("127.0.0.1"));
    EXPECT_GT(base.port(), 0);
    // The client must build its URLs from the address of this very host, whose port is known only
    // after the start.
    EXPECT_EQ(functions::FunctionsClient::instance().url(QStringLiteral("vantorellFeedback")),
              base.resolved(QUrl(QStringLiteral("/vantorellFeedback"))));
    EXPECT_TRUE(auth::AuthClient::hasInstance() && storage::StorageClient::hasInstance()
                && messaging::MessagingClient::hasInstance() && docdb::Database::hasInstance());
    EXPECT_EQ(hosted_test::httpGet(base.resolved(QUrl(QStringLiteral("/unbekannt")))).first, 404);
}

TEST(HostTest, ClientsFollowTheSignedInAccountAndPushesArrive)
{
    hosted_test::HostFixture fixture;
    auto& accounts = auth::AuthClient::instance();
    auto& database = docdb::Database::instance();
    // Creating the user also signs her in, which is what the database client is expected to pick
    // up.
    const auto signedIn = hosted_test::waitFor<auth::Result<auth::User>>([&](auto done) {
        accounts.createUser(QStringLiteral("anna@example.org"), QStringLiteral("geheim123"), done);
    });
    ASSERT_TRUE(signedIn.ok());
    EXPECT_EQ(database.authUid(), signedIn.value->uid);

    // Another member's device; its token document is written like the app does.
    std::vector<QVariantMap> received;
    // A second messaging client on the same host stands for Ben's device, since the singleton
    // belongs to the signed-in Anna.
    messaging::MessagingClient other(fixture.host().messages(), {});
    QObject::connect(&other, &messaging::MessagingClient::pushReceived,
                     [&](const QVariantMap& userInfo) { received.push_back(userInfo); });
    // Ben's own device stores its token and the chat exists; both come from
    // elsewhere than Anna's client, so the host writes them here.
    auto seed = [&](const QString& path, const docdb::Map& fields) {
        docdb::Mutation m;
        m.path = path;
        m.fields = fields;
        ASSERT_FALSE(fixture.host().documents()->applyCommitAndWait({m}).error);
    };
    // The token must be stored before the message is written, as it links Ben's account to the
    // device above.
    seed(QStringLiteral("users/ben"), {{QStringLiteral("fcmToken"), other.fcmToken()}});
    seed(QStringLiteral("profiles/") + signedIn.value->uid, {{QStringLiteral("fullName"), QStringLiteral("Anna")}});
    seed(QStringLiteral("groups/g1"), {{QStringLiteral("name"), QStringLiteral("Chat")},
                                       {QStringLiteral("memberIds"), QStringList{signedIn.value->uid, QStringLiteral("ben")}}});
    // Written through Anna's own client, like a message from the app. Ben is the only recipient,
    // and the push must carry the id of this document.
    const auto message = database.collection(QStringLiteral("groups/g1/messages"))
                             .addDocument({{QStringLiteral("senderId"), signedIn.value->uid},
                                           {QStringLiteral("senderName"), QStringLiteral("Anna")},
                                           {QStringLiteral("text"), QStringLiteral("Hallo")},
                                           {QStringLiteral("sentAt"), docdb::Value::serverTimestamp()},
                                           {QStringLiteral("recipientIds"), QStringList{QStringLiteral("ben")}}});
    ASSERT_TRUE(testing_support::waitUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received[0].value(QStringLiteral("messageId")).toString(), message.id());

    accounts.signOut();
    // Checked without waiting: the database client has to drop the user as part of signOut().
    EXPECT_TRUE(database.authUid().isEmpty());
}

} // namespace

namespace {

// A download URL stored before a restart (an avatar in a profile, say) still
// loads afterwards: the data folder keeps its port. A port taken by another
// program is reported, not swapped for a free one.
TEST(HostTest, StoredDownloadUrlsLoadAfterARestartAndATakenPortIsReported)
{
    // Declared before the hosts so that the folder outlives them all.
    testing_support::TempDir dir;
    host::Host::Options options;
    options.dataFolder = dir.filePath(QStringLiteral("data"));
    QUrl stored;
    {
        host::Host first(options);
        ASSERT_TRUE(first.start());
        storage::StorageMetadata metadata;
        ASSERT_FALSE(first.files()->put(QStringLiteral("avatars/u1.jpg"), QByteArrayLiteral("jpeg"),
                                        QStringLiteral("image/jpeg"), {}, &metadata));
        // The URL contains the host's port, so it can only load after a restart if that port stays
        // the same.
        stored = first.files()->downloadUrl(metadata);
        EXPECT_EQ(stored.port(), first.baseUrl().port());
    }
    {
        host::Host again(options);
        ASSERT_TRUE(again.start());
        EXPECT_EQ(again.baseUrl().port(), stored.port());
        const auto [status, body] = hosted_test::httpGet(stored);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(body, QByteArrayLiteral("jpeg"));

        // Opens the same folder while the host above still holds the port. The folder's port is
        // therefore taken, and the start must fail with a message that names it.
        host::Host rival(options);
        QString error;
        EXPECT_FALSE(rival.start(&error));
        EXPECT_TRUE(error.contains(QString::number(stored.port()))) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("belegt")));
    }
}

// Download URLs stored while the host served plain http keep working once TLS
// is switched on: the next start rewrites them to the new address, once.
TEST(HostTest, StoredDownloadUrlsFollowTheSwitchToTls)
{
    testing_support::TempDir dir;
    host::Host::Options options;
    options.dataFolder = dir.filePath(QStringLiteral("data"));
    options.listen = false; // as the admin tool loads data
    QUrl plain;
    {
        host::Host first(options);
        ASSERT_TRUE(first.start());
        storage::StorageMetadata metadata;
        ASSERT_FALSE(first.files()->put(QStringLiteral("avatars/u1_a.jpg"), QByteArrayLiteral("jpeg"),
                                        QStringLiteral("image/jpeg"), {}, &metadata));
        plain = first.files()->downloadUrl(metadata);
        ASSERT_EQ(plain.scheme(), QStringLiteral("http"));
        docdb::Mutation profile;
        profile.path = QStringLiteral("profiles/u1");
        // Three cases in one document: a download URL at the top level, one nested in a map inside
        // an array, and an http address of another site that must stay as it is.
        profile.fields = {{"profileImageUrl", plain.toString()},
                          {"gallery", docdb::Array{docdb::Value(docdb::Map{{"url", plain.toString()}})}},
                          {"website", "http://gemeinde.example/"}};
        ASSERT_FALSE(first.documents()->applyCommitAndWait({profile}).error);
    }
    {
        // The block matters: QSettings writes its changes to disk at the latest when it is
        // destroyed, so host.ini is complete before the next host reads it. The test creates
        // neither of the two files named here and never listens.
        QSettings ini(QDir(options.dataFolder).filePath(QStringLiteral("host.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("tls/certificate"), QStringLiteral("tls/cert.pem"));
        ini.setValue(QStringLiteral("tls/key"), QStringLiteral("tls/key.pem"));
    }
    // The first round converts the stored URLs, the second shows that a further start leaves the
    // converted ones unchanged.
    for (int start = 0; start < 2; ++start) {
        host::Host again(options);
        ASSERT_TRUE(again.start());
        const docdb::StoredDocument profile = again.documents()->readDocumentAndWait(QStringLiteral("profiles/u1"));
        // Only the scheme differs from the stored URL; port, path and query are expected to stay
        // the same.
        QUrl secure = plain;
        secure.setScheme(QStringLiteral("https"));
        EXPECT_EQ(profile.fields.at("profileImageUrl").toString(), secure.toString()) << start;
        EXPECT_EQ(profile.fields.at("gallery").toArray().front().toMap().at("url").toString(), secure.toString());
        EXPECT_EQ(profile.fields.at("website").toString(), QStringLiteral("http://gemeinde.example/"));
        // The converted address must still lead back to the stored file.
        EXPECT_EQ(again.files()->pathFromUrl(secure), QStringLiteral("avatars/u1_a.jpg"));
    }
}

} // namespace

