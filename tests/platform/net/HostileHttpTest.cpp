// Members and strangers reach the host's HTTP address: file storage, the
// account calls and the download URLs. Each row is something no one may do or
// a limit the host holds; a refusal leaves the stored files as they were.

#include "TestSupport.h"

#include "platform/auth/AuthEngine.h"
#include "platform/docdb/ChargeKeys.h"
#include "platform/docdb/Engine.h"
#include "platform/host/Host.h"
#include "platform/host/HttpListener.h"
#include "platform/net/RemoteAccounts.h"
#include "platform/net/RemoteStorage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QTcpSocket>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString errorMessage() const
    {
        const QJsonValue error = json().value(QStringLiteral("error"));
        return error.isObject() ? error.toObject().value(QStringLiteral("message")).toString() : error.toString();
    }
};

// One request over the network; the test's thread keeps serving the host meanwhile.
Answer call(const QByteArray& verb, const QUrl& url, const QString& token = {}, const QByteArray& body = {},
            const QByteArray& contentType = "application/octet-stream")
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, 20000));
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        answer.headers.insert(name.toLower(), value);
    delete reply;
    return answer;
}

class HostileHttp : public ::testing::Test {
protected:
    void SetUp() override { startHost("host", {}); }

    void startHost(const QString& folder, const std::map<QString, QString>& settings)
    {
        host::Host::Options options;
        options.dataFolder = dir.filePath(folder);
        options.clock = [this] { return now; };
        QDir().mkpath(options.dataFolder);
        if (!settings.empty()) {
            QSettings ini(QDir(options.dataFolder).filePath("host.ini"), QSettings::IniFormat);
            for (const auto& [key, value] : settings)
                ini.setValue(key, value);
        }
        host = std::make_unique<host::Host>(options);
        QString error;
        ASSERT_TRUE(host->start(&error)) << error.toStdString();
        net::AccountServing accountServing;
        accountServing.clock = [this] { return now; };
        accountServing.knownNetworks = host->knownNetworks();
        net::serveAccounts(*host->listener(), host->accounts(), accountServing);
        net::serveStorage(*host);

        founder = account("fiona");
        member = account("mara");
        stranger = account("otto");
        put("churches/c1", {{"name", "Gemeinde Nord"}, {"founderId", founder.user.uid}});
        put("churches/c2", {{"name", "Gemeinde Süd"}, {"founderId", stranger.user.uid}});
        put("profiles/" + founder.user.uid, {{"role", "founder"}, {"churchId", "c1"}});
        put("profiles/" + member.user.uid, {{"role", "member"}, {"churchId", "c1"}});
        put("profiles/" + stranger.user.uid, {{"role", "founder"}, {"churchId", "c2"}});
        put("groups/g1", {{"churchId", "c1"}, {"name", "Lobpreis"},
                          {"memberIds", QStringList{founder.user.uid, member.user.uid}},
                          {"adminIds", QStringList{founder.user.uid}}});
    }

    auth::Session account(const QString& name)
    {
        auto created = host->accounts()->createAccount(name + "@gemeinde.example", "geheim-123");
        EXPECT_TRUE(created.ok());
        return created.ok() ? *created.value : auth::Session{};
    }

    void put(const QString& path, const docdb::Map& fields)
    {
        docdb::Mutation m;
        m.path = path;
        m.fields = fields;
        ASSERT_FALSE(host->documents()->applyCommitAndWait({m}).error) << path.toStdString();
    }

    // A file as the founder uploaded it.
    storage::StorageMetadata storeAsFounder(const QString& path, const QByteArray& bytes, const QString& type = "image/jpeg")
    {
        storage::StorageMetadata stored;
        const storage::StorageEngine::Upload upload{path, type, founder.user.uid, QStringLiteral("c1"), 0};
        EXPECT_FALSE(host->files()->putUpload(upload, bytes, {}, &stored));
        return stored;
    }

    QUrl objectUrl(const char* route, const QString& path) const
    {
        return QUrl::fromEncoded(host->baseUrl().toEncoded() + route + QUrl::toPercentEncoding(path));
    }

    QByteArray storedBytes(const QString& path)
    {
        storage::StorageMetadata metadata;
        const auto file = host->files()->fileForDownload(path, host->files()->metadata(path).value_or(metadata).downloadToken,
                                                         &metadata);
        QFile data(file.value_or(QString()));
        return data.open(QIODevice::ReadOnly) ? data.readAll() : QByteArray();
    }

    Answer signIn(const QString& email, const QString& password)
    {
        const QJsonObject body{{"email", email}, {"password", password}};
        return call("POST", host->baseUrl().resolved(QUrl("/accounts/v1/signInWithPassword")), {},
                    QJsonDocument(body).toJson(), "application/json");
    }

    testing_support::TempDir dir;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    std::unique_ptr<host::Host> host;
    auth::Session founder, member, stranger;
};

} // namespace

// A member of another congregation, and a member without the right, reach
// files whose paths they can see: every call is refused and the file stays.
TEST_F(HostileHttp, StorageCallsOutsideTheRulesAreRefusedAndLeaveTheFile)
{
    const QString feedFile = QStringLiteral("churches/c1/feed_files/p1_plan.pdf");
    const QString chatFile = QStringLiteral("chats/g1/A1_foto.jpg");
    const QString avatar = QStringLiteral("avatars/%1_bild.jpg").arg(founder.user.uid);
    const auto feed = storeAsFounder(feedFile, "PDF-INHALT", "application/pdf");
    const auto chat = storeAsFounder(chatFile, "JPEG-INHALT");
    const auto picture = storeAsFounder(avatar, "AVATAR");

    struct Row {
        const char* what;
        const auth::Session* caller;
        QByteArray verb;
        const char* route;
        QString path;
        storage::StorageMetadata before;
    };
    const std::vector<Row> rows{
        {"stranger reads feed metadata", &stranger, "GET", "/storage/v1/m/", feedFile, feed},
        {"stranger overwrites feed file", &stranger, "POST", "/storage/v1/o/", feedFile, feed},
        {"stranger deletes feed file", &stranger, "DELETE", "/storage/v1/o/", feedFile, feed},
        {"stranger reads chat metadata", &stranger, "GET", "/storage/v1/m/", chatFile, chat},
        {"stranger overwrites chat file", &stranger, "POST", "/storage/v1/o/", chatFile, chat},
        {"stranger deletes chat file", &stranger, "DELETE", "/storage/v1/o/", chatFile, chat},
        {"stranger reads another's picture", &stranger, "GET", "/storage/v1/m/", avatar, picture},
        {"member without postNews overwrites a post's file", &member, "POST", "/storage/v1/o/", feedFile, feed},
        {"member deletes another's chat file (not admin)", &member, "DELETE", "/storage/v1/o/", chatFile, chat},
        {"member replaces another's picture", &member, "POST", "/storage/v1/o/", avatar, picture},
    };
    for (const Row& row : rows) {
        const QByteArray body = row.verb == "POST" ? QByteArray("<html>fremd</html>") : QByteArray();
        const Answer answer = call(row.verb, objectUrl(row.route, row.path), row.caller->idToken, body);
        EXPECT_EQ(answer.status, 403) << row.what;
        EXPECT_FALSE(answer.body.contains("downloadToken")) << row.what;
        EXPECT_FALSE(answer.body.contains(row.before.downloadToken.toLatin1())) << row.what;
        EXPECT_EQ(host->files()->metadata(row.path), row.before) << row.what;
    }
    EXPECT_EQ(storedBytes(feedFile), "PDF-INHALT");
    EXPECT_EQ(storedBytes(chatFile), "JPEG-INHALT");
    // The picture of a chat that is gone (or not made yet): its uploader's alone.
    const QString leftover = QStringLiteral("group_images/gone_bild.jpg");
    const auto left = storeAsFounder(leftover, "BILD");
    const Answer strangerAsks = call("GET", objectUrl("/storage/v1/m/", leftover), stranger.idToken);
    EXPECT_EQ(strangerAsks.status, 403);
    EXPECT_FALSE(strangerAsks.body.contains(left.downloadToken.toLatin1()));
    EXPECT_EQ(call("GET", objectUrl("/storage/v1/m/", leftover), member.idToken).status, 403);
    EXPECT_EQ(call("GET", objectUrl("/storage/v1/m/", leftover), founder.idToken).status, 200);
    EXPECT_EQ(call("DELETE", objectUrl("/storage/v1/o/", leftover), member.idToken).status, 403);
    EXPECT_EQ(call("DELETE", objectUrl("/storage/v1/o/", leftover), founder.idToken).status, 200);
    EXPECT_FALSE(host->files()->metadata(leftover));

    // A post's media and an event's cover are read with their document;
    // before it is made and once it is gone, only by their uploader.
    const QString coverFile = QStringLiteral("churches/c1/events/e1.jpg");
    storeAsFounder(coverFile, "COVER");
    const std::vector<std::pair<QString, QString>> owned{{feedFile, "posts/p1"}, {coverFile, "churches/c1/events/e1"}};
    for (const auto& [file, document] : owned) {
        const Answer orphan = call("GET", objectUrl("/storage/v1/m/", file), member.idToken);
        EXPECT_EQ(orphan.status, 403) << file.toStdString();
        EXPECT_FALSE(orphan.body.contains("downloadToken")) << file.toStdString();
        EXPECT_EQ(call("GET", objectUrl("/storage/v1/m/", file), founder.idToken).status, 200) << file.toStdString();
    }
    put("posts/p1", {{"churchId", "c1"}, {"authorId", founder.user.uid}});
    put("churches/c1/events/e1", {{"churchId", "c1"}, {"title", "Gemeindefest"}});
    // A post of another congregation does not lend its id to this one's files.
    put("posts/p2", {{"churchId", "c2"}, {"authorId", stranger.user.uid}});
    storeAsFounder(QStringLiteral("churches/c1/feed_files/p2_fremd.jpg"), "FREMD");
    EXPECT_EQ(call("GET", objectUrl("/storage/v1/m/", "churches/c1/feed_files/p2_fremd.jpg"), member.idToken).status, 403);
    EXPECT_EQ(call("GET", objectUrl("/storage/v1/m/", coverFile), stranger.idToken).status, 403);

    // Where the rules allow it, the same calls go through.
    EXPECT_EQ(call("GET", objectUrl("/storage/v1/m/", feedFile), member.idToken).status, 200);
    EXPECT_EQ(call("GET", objectUrl("/storage/v1/m/", coverFile), member.idToken).status, 200);
    EXPECT_EQ(call("POST", objectUrl("/storage/v1/o/", "chats/g1/B2_neu.jpg"), member.idToken, "JPEG").status, 200);
    EXPECT_EQ(call("DELETE", objectUrl("/storage/v1/o/", "chats/g1/B2_neu.jpg"), founder.idToken).status, 200);
    EXPECT_EQ(call("POST", objectUrl("/storage/v1/o/", QStringLiteral("avatars/%1_neu.jpg").arg(stranger.user.uid)),
                   stranger.idToken, "JPEG")
                  .status,
              200);
}

// A body is judged by its head: a made-up token or an oversized length is
// answered before the first byte of the body, which is never stored.
TEST_F(HostileHttp, LargeBodiesAreRefusedBeforeTheyAreRead)
{
    struct Row {
        const char* what;
        QByteArray authorization;
        qint64 length;
        const char* status;
        const char* says; // in the answer's body, in German
    };
    const std::vector<Row> rows{
        {"made-up token, 600 MiB", "Bearer eyJ.erfunden.x", 600LL * 1024 * 1024, "HTTP/1.1 401", "Berechtigung"},
        {"no token, 600 MiB", "", 600LL * 1024 * 1024, "HTTP/1.1 401", "Berechtigung"},
        {"member, over the upload limit", "Bearer " + member.idToken.toLatin1(), net::kMaxUploadBytes + 1,
         "HTTP/1.1 413", "zu groß"},
    };
    for (const Row& row : rows) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(host->baseUrl().port()));
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000));
        QByteArray head = "POST /storage/v1/o/chats%2Fg1%2Fgross.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Type: application/octet-stream\r\nContent-Length: "
            + QByteArray::number(row.length) + "\r\n";
        if (!row.authorization.isEmpty())
            head += "Authorization: " + row.authorization + "\r\n";
        socket.write(head + "\r\n" + QByteArray(64 * 1024, 'x'));
        QByteArray answer;
        ASSERT_TRUE(waitUntil(
            [&] {
                answer += socket.readAll();
                return answer.contains(QByteArray(row.says)) || socket.state() == QAbstractSocket::UnconnectedState;
            },
            10000))
            << row.what;
        answer += socket.readAll();
        EXPECT_TRUE(answer.startsWith(row.status)) << row.what << ": " << answer.left(40).toStdString();
        EXPECT_TRUE(answer.contains(QByteArray(row.says))) << row.what << ": " << answer.toStdString();
        EXPECT_TRUE(answer.contains("Connection: close")) << row.what;
        EXPECT_EQ(host->listener()->fileBodiesInFlight(), 0) << row.what;
        EXPECT_TRUE(QDir(dir.filePath("host/spool")).isEmpty()) << row.what;
        EXPECT_FALSE(host->files()->metadata("chats/g1/gross.bin")) << row.what;
    }
}

// A congregation's files stay within the quota of host.ini; an upload that
// would pass it is refused with a clear message and nothing changes.
TEST_F(HostileHttp, UploadsPastTheCongregationsQuotaAreRefused)
{
    host.reset();
    startHost("quota", {{"storage/churchQuotaMiB", "1"}});
    const QByteArray part(700 * 1024, 'j');
    EXPECT_EQ(call("POST", objectUrl("/storage/v1/o/", "chats/g1/A_eins.jpg"), member.idToken, part).status, 200);
    const Answer refused = call("POST", objectUrl("/storage/v1/o/", "chats/g1/B_zwei.jpg"), member.idToken, part);
    EXPECT_EQ(refused.status, 413);
    EXPECT_TRUE(refused.errorMessage().contains(QStringLiteral("Speicherplatz der Gemeinde ist voll")))
        << refused.errorMessage().toStdString();
    EXPECT_FALSE(host->files()->metadata("chats/g1/B_zwei.jpg"));
    EXPECT_EQ(host->files()->usage("c1"), part.size());
    // Replacing a file counts only the difference.
    EXPECT_EQ(call("POST", objectUrl("/storage/v1/o/", "chats/g1/A_eins.jpg"), member.idToken, part + "x").status, 200);
}

// What any member may upload counts against that member's share of the
// congregation's space (host.ini): one member cannot fill it, uploads that
// need a right (an event's picture with the calendar right) and the other
// members are not held up, and replacing a file counts only the difference.
TEST_F(HostileHttp, OneMemberCannotFillTheCongregationsSpace)
{
    host.reset();
    startHost("share", {{"storage/churchQuotaMiB", "4"}, {"storage/memberQuotaMiB", "1"}});
    const QByteArray part(700 * 1024, 'j');
    auto upload = [&](const auth::Session& who, const QString& path, const QByteArray& bytes) {
        return call("POST", objectUrl("/storage/v1/o/", path), who.idToken, bytes);
    };
    EXPECT_EQ(upload(member, "chats/g1/A_eins.jpg", part).status, 200);
    EXPECT_EQ(upload(member, "chats/g1/A_eins.jpg", part + "x").status, 200);
    struct Row {
        const char* what;
        QString path;
    };
    const Row refusedRows[] = {
        {"a second chat file", "chats/g1/A_zwei.jpg"},
        {"a shared file", "shared_files/g1/A_liste.pdf"},
        {"an own picture", "avatars/" + member.user.uid + "_bild.jpg"},
        {"a shared event's picture", "events/c1/bild.jpg"},
    };
    for (const Row& row : refusedRows) {
        const Answer refused = upload(member, row.path, part);
        EXPECT_EQ(refused.status, 413) << row.what;
        EXPECT_TRUE(refused.errorMessage().contains(QStringLiteral("Anteil am Speicherplatz der Gemeinde")))
            << row.what << ": " << refused.errorMessage().toStdString();
        EXPECT_FALSE(host->files()->metadata(row.path)) << row.what;
    }
    // The founder still posts, also an event's picture past a member's share.
    EXPECT_EQ(upload(founder, "chats/g1/F_eins.jpg", part).status, 200);
    EXPECT_EQ(upload(founder, "events/c1/fest.jpg", part).status, 200);
    EXPECT_EQ(upload(founder, "events/c1/fest2.jpg", part).status, 200);
    EXPECT_EQ(host->files()->memberUsage("c1", member.user.uid), part.size() + 1);
    // Deleting frees the member's share.
    EXPECT_EQ(call("DELETE", objectUrl("/storage/v1/o/", "chats/g1/A_eins.jpg"), member.idToken).status, 200);
    EXPECT_EQ(upload(member, "events/c1/bild.jpg", part).status, 200);
}

// An account without a congregation stores its pictures within its own
// bound (host.ini), beside its documents; it never draws on a congregation's
// quota, and another account is not held up by it. All such accounts
// together stay within a bound of their own too: free accounts do not fill
// the disk.
TEST_F(HostileHttp, UploadsOfAnAccountWithoutACongregationStayWithinItsBound)
{
    host.reset();
    startHost("account", {{"storage/accountQuotaMiB", "1"}, {"storage/outsideQuotaMiB", "2"}});
    const auth::Session lonely = account("lea");
    put("profiles/" + lonely.user.uid, {{"fullName", "Lea"}});
    const QString picture = "avatars/" + lonely.user.uid + "_eins.jpg";
    const QByteArray part(700 * 1024, 'j');
    EXPECT_EQ(call("POST", objectUrl("/storage/v1/o/", picture), lonely.idToken, part).status, 200);
    const QString second = "avatars/" + lonely.user.uid + "_zwei.jpg";
    const Answer refused = call("POST", objectUrl("/storage/v1/o/", second), lonely.idToken, part);
    EXPECT_EQ(refused.status, 413);
    EXPECT_TRUE(refused.errorMessage().contains(QStringLiteral("Speicherplatz deines Kontos ist voll")))
        << refused.errorMessage().toStdString();
    EXPECT_FALSE(host->files()->metadata(second));
    EXPECT_EQ(host->files()->usage(docdb::accountChargeKey(lonely.user.uid)), part.size());
    EXPECT_EQ(host->files()->usage(QString()), 0);
    // Another account without a congregation still stores its own.
    const auth::Session other = account("olaf");
    put("profiles/" + other.user.uid, {{"fullName", "Olaf"}});
    EXPECT_EQ(call("POST", objectUrl("/storage/v1/o/", "avatars/" + other.user.uid + "_a.jpg"), other.idToken, part)
                  .status,
              200);
    // A third one would pass what all of them may store together.
    const auth::Session third = account("pia");
    put("profiles/" + third.user.uid, {{"fullName", "Pia"}});
    const Answer full = call("POST", objectUrl("/storage/v1/o/", "avatars/" + third.user.uid + "_a.jpg"), third.idToken, part);
    EXPECT_EQ(full.status, 413);
    EXPECT_TRUE(full.errorMessage().contains(QStringLiteral("Konten ohne Gemeinde"))) << full.errorMessage().toStdString();
    EXPECT_EQ(host->files()->usage(docdb::outsideChargeKey()), 2 * part.size());
    // What one gives back, another may use; a congregation's members are not held up.
    EXPECT_EQ(call("DELETE", objectUrl("/storage/v1/o/", picture), lonely.idToken).status, 200);
    EXPECT_EQ(call("POST", objectUrl("/storage/v1/o/", "avatars/" + third.user.uid + "_a.jpg"), third.idToken, part).status,
              200);
}

// Stored files never become pages of the host's address: no sniffing, a
// download for every type the app does not show itself, no scripts.
TEST_F(HostileHttp, ServedFilesCarryHeadersThatKeepThemFromRunning)
{
    const struct {
        const char* type;
        const char* disposition;
    } rows[] = {{"text/html", "attachment"},
                {"image/svg+xml", "attachment"},
                {"application/javascript", "attachment"},
                {"text/html; charset=utf-8", "attachment"},
                {"image/jpeg", "inline"},
                {"video/mp4", "inline"}};
    int n = 0;
    for (const auto& row : rows) {
        const QString path = QStringLiteral("chats/g1/F%1_datei").arg(n++);
        const auto stored = storeAsFounder(path, "<script>alert(1)</script>", QString::fromLatin1(row.type));
        const Answer answer = call("GET", host->files()->downloadUrl(stored));
        ASSERT_EQ(answer.status, 200) << row.type;
        EXPECT_EQ(answer.body, "<script>alert(1)</script>") << row.type;
        EXPECT_EQ(answer.headers.value("x-content-type-options"), "nosniff") << row.type;
        EXPECT_EQ(answer.headers.value("content-disposition"), row.disposition) << row.type;
        EXPECT_TRUE(answer.headers.value("content-security-policy").contains("default-src 'none'")) << row.type;
        EXPECT_TRUE(answer.headers.value("content-security-policy").contains("sandbox")) << row.type;
    }
}

// Space limits in host.ini are whole MiB (0: none); anything else stops the
// host at start with its key named.
TEST_F(HostileHttp, SettingsSpaceLimitsAreReadStrictly)
{
    int n = 0;
    for (const char* key : {"storage/churchQuotaMiB", "storage/accountQuotaMiB", "storage/outsideQuotaMiB",
                            "storage/memberQuotaMiB"}) {
        for (const char* value : {"0", "64", "-1", "viel", "1,5"}) {
            const QString path = dir.filePath(QStringLiteral("space%1.ini").arg(n++));
            {
                QSettings ini(path, QSettings::IniFormat);
                ini.setValue(QString::fromLatin1(key), QString::fromLatin1(value));
            }
            const host::HostSettings settings = host::HostSettings::load(path);
            const bool good = QByteArray(value) == "0" || QByteArray(value) == "64";
            EXPECT_EQ(settings.problems.join(' ').contains(QLatin1String(key)), !good) << key << "=" << value;
        }
    }
    EXPECT_EQ(host::HostSettings::load(dir.filePath("none.ini")).outsideQuotaMiB, 2048);
}

// host.ini's yes/no values are read strictly: "no" is no, and a value that
// is neither stops the host at start with the key named.
TEST_F(HostileHttp, SettingsBooleansAreReadStrictly)
{
    const QString path = dir.filePath("flags.ini");
    const struct {
        const char* text;
        std::optional<bool> value;
    } rows[] = {{"no", false},   {"off", false}, {"false", false}, {"0", false}, {"yes", true},
                {"On", true},    {"TRUE", true}, {"1", true},      {"vielleicht", std::nullopt}, {"", std::nullopt}};
    for (const auto& row : rows) {
        QFile::remove(path);
        {
            QSettings ini(path, QSettings::IniFormat);
            ini.setValue("tls/allowPlain", QString::fromLatin1(row.text));
        }
        const host::HostSettings settings = host::HostSettings::load(path);
        EXPECT_EQ(settings.problems.isEmpty(), row.value.has_value()) << row.text;
        if (row.value) {
            EXPECT_EQ(settings.allowPlain, *row.value) << row.text;
        } else {
            EXPECT_TRUE(settings.problems.join(' ').contains("tls/allowPlain")) << row.text;
        }
    }
    // A host on every interface without TLS and with "no" stays down.
    host.reset();
    host::Host::Options options;
    options.dataFolder = dir.filePath("plain");
    QDir().mkpath(options.dataFolder);
    {
        QSettings ini(QDir(options.dataFolder).filePath("host.ini"), QSettings::IniFormat);
        ini.setValue("http/address", "0.0.0.0");
        ini.setValue("tls/allowPlain", "no");
    }
    host::Host plain(options);
    QString error;
    EXPECT_FALSE(plain.start(&error));
    EXPECT_TRUE(error.contains("tls/allowPlain")) << error.toStdString();
}

// Repeated wrong passwords slow down sign-in for that account, also for the
// right password, until the wait is over; the texts for an unknown address
// and a wrong password stay as they were.
TEST_F(HostileHttp, RepeatedFailedSignInsAreSlowedDown)
{
    const QString email = QStringLiteral("mara@gemeinde.example");
    EXPECT_EQ(signIn("niemand@gemeinde.example", "egal-123").errorMessage(),
              QStringLiteral("Zu dieser E-Mail-Adresse gibt es kein Konto."));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(signIn(email, "falsch-123").errorMessage(), QStringLiteral("Das Passwort ist falsch.")) << i;
    // The sixth failure is the first one past the free ones: one second of waiting.
    EXPECT_EQ(signIn(email, "falsch-123").errorMessage(), QStringLiteral("Das Passwort ist falsch."));
    const Answer waiting = signIn(email, "geheim-123");
    EXPECT_EQ(waiting.json().value("error").toObject().value("code").toInt(), int(auth::AuthError::Code::TooManyRequests));
    EXPECT_EQ(waiting.errorMessage(),
              QStringLiteral("Zu viele fehlgeschlagene Versuche. Bitte warte 1 Sekunde und versuche es dann erneut."));
    EXPECT_FALSE(host->knownNetworks()->knows(email, QStringLiteral("127.0.0.1")));
    now = now.addSecs(1);
    EXPECT_TRUE(signIn(email, "geheim-123").json().contains("session"));
    // Where the owner signs in from is remembered for her reset mails.
    EXPECT_TRUE(host->knownNetworks()->knows(email, QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(host->knownNetworks()->knows(QStringLiteral("niemand@gemeinde.example"), QStringLiteral("127.0.0.1")));

    // One client trying many addresses is slowed down as well.
    Answer last;
    for (int i = 0; i < 22; ++i)
        last = signIn(QStringLiteral("probe%1@gemeinde.example").arg(i), "egal-123");
    EXPECT_EQ(last.json().value("error").toObject().value("code").toInt(), int(auth::AuthError::Code::TooManyRequests));
    EXPECT_TRUE(signIn(email, "geheim-123").errorMessage().startsWith("Zu viele fehlgeschlagene Versuche"));
}

// New accounts from one network are slowed down after a few, and told so
// in the app's accounts client: they fail nothing, so neither do they
// count as failures, nor do they slow down that network's sign-ins.
TEST_F(HostileHttp, ManySignUpsFromOneNetworkAreToldAsSuch)
{
    net::RemoteAccounts app(host->baseUrl());
    int created = 0;
    auth::Result<auth::Session> refused = auth::AuthError::Code::Internal;
    for (int i = 0; i < 30; ++i) {
        refused = app.createAccount(QStringLiteral("neu%1@gemeinde.example").arg(i), "geheim-123");
        if (!refused.ok())
            break;
        ++created;
    }
    // As with failures: the first past the free ones sets one second of waiting.
    EXPECT_EQ(created, 21);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error->code, auth::AuthError::Code::TooManyRequests);
    EXPECT_EQ(refused.error->message, QStringLiteral("Von diesem Netzwerk wurden gerade zu viele Konten angelegt. "
                                                     "Bitte warte 1 Sekunde und versuche es dann erneut."));
    EXPECT_EQ(signIn("fiona@gemeinde.example", "falsch-123").errorMessage(), QStringLiteral("Das Passwort ist falsch."));
    EXPECT_TRUE(app.signInWithPassword("mara@gemeinde.example", "geheim-123").ok());

    now = now.addSecs(1);
    EXPECT_TRUE(app.createAccount("spaeter@gemeinde.example", "geheim-123").ok());
}
