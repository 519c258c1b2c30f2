/*
 * Runs the saver on a real database service and a local HTTP server, and checks which chat media
 * end up in the photo album. Tests store messages, start the saver for a member and wait for its
 * saved ids or errors. Time comes from a clock the tests move by hand, so the pause before a retry
 * needs no real waiting.
 */
#include "CacheDatabase.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "../models/Documents.h"

#include "sync/ChatMediaAutoSaver.h"
#include "cache/ChatMediaSavePreferences.h"
#include "cache/HiddenChatMessagesStore.h"
#include "cache/ImageCodec.h"
#include "platform/os/PhotoLibrary.h"

using testing_support::drainEvents;
using testing_support::TempDir;
using testing_support::waitUntil;

namespace {

const QDateTime kEnabledAt = QDateTime::fromString("2026-03-01T10:00:00Z", Qt::ISODate);

QByteArray png()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return ImageCodec::encode(image, "PNG");
}

} // namespace

class AutoSaver : public CacheDatabaseTest {
protected:
    void SetUp() override
    {
        CacheDatabaseTest::SetUp();
        // Sends the album to a temporary folder, away from the pictures of whoever runs the tests.
        PhotoLibrary::shared().setPicturesDirectory(pictures.path());
        saver.setAllowedMediaHosts({ "127.0.0.1", "Files.Example.org" });
        // Reads the field on each call, so changing now in a test takes effect at once.
        saver.setClock([this] { return now; });
        put("groups/g1", docs::edited(docs::chatGroup(), "memberIds", docdb::Value(QStringList { "A", "B" })));
        ChatMediaSavePreferences::setEnabled(true, "A", "g1", kEnabledAt);
    }

    // A message in g1 sent a minute after the chat was switched on.
    void send(const QString& id, const QString& sender, const QStringList& media, const docdb::Map& extra = {})
    {
        // Starts from a complete sample message; extra is applied last and can therefore override
        // any field set here.
        docdb::Map fields = docs::message();
        fields["senderId"] = sender;
        fields["sentAt"] = kEnabledAt.addSecs(60);
        if (!media.isEmpty())
            fields["mediaUrls"] = media;
        for (const auto& [key, value] : extra)
            fields[key] = value;
        put("groups/g1/messages/" + id, fields);
    }
    QString link(const QString& path) const { return server.url(path).toString(); }
    QSet<QString> saved() const { return ChatMediaSavePreferences::savedIds("A", "g1"); }
    qsizetype albumCount() const
    {
        return QDir(PhotoLibrary::shared().albumDirectory()).entryList(QDir::Files).size();
    }

    // The saver is declared last and so destroyed first, while the clock value, the server and the
    // folder still exist.
    TempDir pictures;
    LoopbackHttpServer server;
    QDateTime now = kEnabledAt.addSecs(120);
    ChatMediaAutoSaver saver { &service };
};

TEST_F(AutoSaver, SavesOnlyNewMediaOfOthersFromAllowedHosts)
{
    for (const char* path : { "/p1.png", "/p2.png", "/own.png", "/deleted.png", "/hidden.png", "/off.png" })
        server.route(path, { 200, png() });
    // Saved ids join the message id and the position in its media list: "m1:0" is /p1.png and
    // "m1:1" is /p2.png.
    ChatMediaSavePreferences::markSaved("m1:0", "A", "g1");
    HiddenChatMessagesStore::save({ "m5" }, "A", "g1");
    send("m1", "B", { link("/p1.png"), link("/p2.png") });                           // first one saved before
    send("m2", "A", { link("/own.png") });                                            // own message
    // The first host is not on the list. The second is, in other letter case, but plain http rules
    // it out.
    send("m3", "B", { "https://elsewhere.example.com/x.png", "http://files.example.org/y.png" });
    send("m4", "B", {});                                                              // no media
    send("m5", "B", { link("/hidden.png") });                                        // hidden by the member
    send("m6", "B", { link("/deleted.png") }, { { "isDeleted", true } });
    put("groups/g2", docs::edited(docs::chatGroup(), "memberIds", docdb::Value(QStringList { "A", "B" })));
    docdb::Map off = docs::message();
    off["sentAt"] = kEnabledAt.addSecs(60);
    off["mediaUrls"] = QStringList { link("/off.png") };
    put("groups/g2/messages/m7", off); // saving is off in g2

    saver.start(QStringLiteral("A"));
    ASSERT_TRUE(waitUntil([this] { return saved().contains("m1:1"); }));
    // Gives unwanted downloads a chance to show up before the counts are checked.
    drainEvents();

    EXPECT_EQ(saved(), QSet<QString>({ "m1:0", "m1:1" }));
    // One file only, since "m1:0" was merely marked as saved and never downloaded here.
    EXPECT_EQ(albumCount(), 1);
    EXPECT_EQ(server.requests("/p2.png"), 1);
    for (const char* path : { "/p1.png", "/own.png", "/deleted.png", "/hidden.png", "/off.png" })
        EXPECT_EQ(server.requests(path), 0) << path;
    EXPECT_TRUE(saver.errors().isEmpty());
}

TEST_F(AutoSaver, FailedSaveIsReportedAndRetriedOnlyAfterThirtySeconds)
{
    server.route("/later.png", { 404, "missing" });
    server.route("/other.png", { 200, png() });
    send("m1", "B", { link("/later.png") });
    saver.start(QStringLiteral("A"));
    ASSERT_TRUE(waitUntil([this] { return saver.errors().contains("g1"); }));
    EXPECT_TRUE(saver.errors().value("g1").startsWith("Ein Medium konnte nicht gespeichert werden: "));

    // Ten seconds on, a new message brings m1 again: it waits.
    server.route("/later.png", { 200, png() });
    // The clock stands 10 seconds after the failure. The wait for m2 proves that the saver ran
    // again, so an unchanged count for m1 means it was passed over.
    now = now.addSecs(10);
    send("m2", "B", { link("/other.png") });
    ASSERT_TRUE(waitUntil([this] { return saved().contains("m2:0"); }));
    EXPECT_EQ(server.requests("/later.png"), 1);
    EXPECT_TRUE(saver.errors().contains("g1")); // m1 still counts as failed

    // Now 10 + 21 = 31 seconds have passed, just over the pause. No new message arrives, so
    // refresh() has to bring m1 up again.
    now = now.addSecs(21);
    saver.refresh();
    ASSERT_TRUE(waitUntil([this] { return saved().contains("m1:0"); }));
    EXPECT_EQ(server.requests("/later.png"), 2);
    EXPECT_TRUE(saver.errors().isEmpty());

    // Starting without a member signs the saver off.
    saver.start(std::nullopt);
    EXPECT_FALSE(saver.userId().has_value());
}

TEST(AutoSaverLinks, OnlyStorageHostsOverHttpsOrLoopback)
{
    ChatMediaAutoSaver saver;
    saver.setAllowedMediaHosts({ "files.example.org", "127.0.0.1" });
    const struct {
        const char* link;
        bool allowed;
    } cases[] = {
        { "https://files.example.org/v0/b/x/o/a.jpg?alt=media", true },
        { "https://FILES.EXAMPLE.ORG/a.jpg", true },
        { "http://files.example.org/a.jpg", false },
        { "https://elsewhere.example.com/a.jpg", false },
        { "ftp://files.example.org/a.jpg", false },
        { "files.example.org/a.jpg", false },
        { "http://127.0.0.1:8080/v0/b/x/o/a.jpg", true },
        { "http://127.0.0.2/a.jpg", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(saver.isAllowedMediaUrl(QUrl(c.link)), c.allowed) << c.link;
}
