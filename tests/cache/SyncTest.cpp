/*
 * Checks how documents of a signed-in user reach the local cache stores, and what stays behind
 * when reads fail or the session changes. SetUp puts a small set of linked documents in place,
 * syncAll reads them, and the tests look at the stores, the files and the sync marks kept in
 * Settings. The work finishes later than the call that starts it, so each test waits for a visible
 * result. Tests that assert an absence or an exact request count call drainEvents first, so that
 * late work has had its chance to show.
 */
#include "CacheDatabase.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "../models/Documents.h"

#include "sync/AppCacheManager.h"
#include "cache/ChatCacheStore.h"
#include "cache/EventCacheStore.h"
#include "cache/FeedCacheStore.h"
#include "cache/FeedMediaCacheStore.h"
#include "cache/GroupChannelCacheStore.h"
#include "cache/ImageCodec.h"
#include "cache/ProfileChurchCacheStore.h"
#include "sync/SyncManager.h"

using testing_support::drainEvents;
using testing_support::waitUntil;

namespace {

// Builds the full settings key from the kind and id: "feed_c1" is looked up as
// "sync_feed_c1_lastSync". Only the presence of the key counts, not the stored value.
bool isMarked(const QString& key)
{
    return Settings::shared().contains(QStringLiteral("sync_") + key + QStringLiteral("_lastSync"));
}

// Filters on the prefix alone, so a mark of a kind that no test names is found too. That makes an
// empty result a stronger check than several isMarked calls.
QStringList syncMarks()
{
    QStringList marks = Settings::shared().keys();
    marks.removeIf([](const QString& key) { return !key.startsWith(QLatin1String("sync_")); });
    return marks;
}

// The result of fromDocument is dereferenced without a check, so `fields` must be a document that
// T accepts.
template <typename T>
T record(const QString& id, const docdb::Map& fields)
{
    return *T::fromDocument(id, fields);
}

} // namespace

// The documents hang together by id: profile A names church c1, and group g1 lists A as a member.
// The keys in the tests, such as "events_c1" and "chat_groups_A", follow from these ids.
class Sync : public CacheDatabaseTest {
protected:
    void SetUp() override
    {
        CacheDatabaseTest::SetUp();
        // The churchId is added here by hand; a test that puts docs::profile() again under the
        // same path takes it away.
        put("profiles/A", docs::edited(docs::profile(), "churchId", docdb::Value("c1")));
        put("churches/c1", docs::church());
        put("posts/p1", docs::post());
        put("events/e1", docs::event());
        put("groups/g1", docs::edited(docs::chatGroup(), "memberIds", docdb::Value(QStringList { "A", "B" })));
        put("groups/g1/messages/m1", docs::message());
        put("groups/g1/messages/m2", docs::message());
        put("channels/ch1", docs::channel());
    }

    // Must stay declared before `manager`, which receives its address. Members are built in this
    // order and destroyed in reverse, so the preloader outlives the manager.
    SyncManager preloader { &service };
    AppCacheManager manager { &service, &preloader };
};

TEST_F(Sync, WritesEveryKindAndMarksIt)
{
    manager.syncAll();
    // The kinds finish independently of each other, so all five marks are awaited together and no
    // order among them is assumed.
    ASSERT_TRUE(waitUntil([] {
        return isMarked("feed_c1") && isMarked("events_c1") && isMarked("channels_c1") && isMarked("chat_groups_A")
            && isMarked("chat_messages_g1");
    }));
    // The church is not among the marks awaited above, so its arrival is read from its store.
    ASSERT_TRUE(waitUntil([] { return ProfileChurchCacheStore::shared().loadChurch("c1").has_value(); }));

    const QList<FeedPost> feed = FeedCacheStore::shared().loadPosts("c1");
    ASSERT_EQ(feed.size(), 1);
    EXPECT_EQ(feed[0].id, "p1");
    EXPECT_EQ(feed[0].authorName, "Mitglied");
    EXPECT_EQ(EventCacheStore::shared().loadEvents("c1").size(), 1);
    EXPECT_EQ(GroupChannelCacheStore::shared().loadGroups("A").size(), 1);
    EXPECT_EQ(GroupChannelCacheStore::shared().loadChannels("c1").size(), 1);
    // Two, because SetUp puts m1 and m2 below g1.
    EXPECT_EQ(ChatCacheStore::shared().loadMessages("g1").size(), 2);
    EXPECT_TRUE(QFile::exists(documentsFile("cache_profile_A.json")));
}

TEST_F(Sync, ProfileWithoutCongregationCachesOnlyTheProfile)
{
    // Replaces the profile from SetUp, leaving out the churchId. The posts, events and channels of
    // c1 still exist, so an unwanted read would find something to cache.
    put("profiles/A", docs::profile());
    manager.syncAll();
    ASSERT_TRUE(waitUntil([this] { return QFile::exists(documentsFile("cache_profile_A.json")); }));
    // The profile file is the one positive sign to wait for. Work queued behind it must run before
    // the missing marks and files prove anything.
    drainEvents();
    EXPECT_TRUE(syncMarks().isEmpty());
    EXPECT_FALSE(QFile::exists(documentsFile("cache_groups_A.json")));
}

TEST_F(Sync, FailedReadKeepsTheCachedFileAndLeavesItsKindUnmarked)
{
    // Each store is filled with an entry whose id, "offline", does not occur among the documents
    // from SetUp. Finding that id afterwards shows that the old content survived.
    const Event offline = record<Event>("offline", docs::event());
    EventCacheStore::shared().saveEvents({ offline }, "c1");
    GroupChannelCacheStore::shared().saveChannels({ record<Channel>("offline", docs::channel()) }, "c1");
    ChatCacheStore::shared().saveMessages({ record<Message>("offline", docs::message()) }, "g1");
    // The list names the messages of g1 but not "groups" itself, so the group list still loads and
    // leads on to the failing message read.
    transport->failingCollections = { "events", "channels", "groups/g1/messages" };

    manager.syncAll();
    // events, channels (sync and preload) and the messages of g1
    ASSERT_TRUE(waitUntil([this] { return transport->failedQueries == 4 && isMarked("feed_c1"); }));
    ASSERT_TRUE(waitUntil([] { return isMarked("chat_groups_A"); }));
    drainEvents();

    // value(0) gives a default-built entry for an empty list, so a wiped cache fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(EventCacheStore::shared().loadEvents("c1").value(0).id, "offline");
    EXPECT_EQ(GroupChannelCacheStore::shared().loadChannels("c1").value(0).id, "offline");
    EXPECT_EQ(ChatCacheStore::shared().loadMessages("g1").value(0).id, "offline");
    EXPECT_FALSE(isMarked("events_c1"));
    EXPECT_FALSE(isMarked("channels_c1"));
    EXPECT_FALSE(isMarked("chat_messages_g1"));
    // The feed was not made to fail: one failing kind must not stop the others.
    EXPECT_EQ(FeedCacheStore::shared().loadPosts("c1").size(), 1);
}

TEST_F(Sync, ResultsArrivingAfterAResetAreDropped)
{
    transport->holding = true;
    manager.syncAll();
    // Only one request can be held at first, as the others depend on what the profile says.
    ASSERT_TRUE(waitUntil([this] { return transport->heldCount() == 1; })); // the profile
    // `holding` is still true, so this lets the profile through while the requests that follow
    // from it are held again.
    transport->release();
    // church, posts, events, groups, channels, and the preload's posts,
    // church and channels
    ASSERT_TRUE(waitUntil([this] { return transport->heldCount() == 8; }));

    // The order matters: the eight reads are still open when the caches are reset and B signs in,
    // so their answers belong to a session that is over.
    manager.resetAllCaches();
    signIn("B");
    // Switched off before the release, so that a follow-up request would be answered and leave a
    // trace rather than hang unseen.
    transport->holding = false;
    transport->release();
    drainEvents();

    // Looks for files of whatever name, so a late write under the new user is caught as well as
    // one under A.
    const QStringList written = QDir(CacheSession::documentsDirectory()).entryList(QDir::Files);
    EXPECT_TRUE(written.isEmpty()) << written.join(", ").toStdString();
    EXPECT_TRUE(syncMarks().isEmpty());
    EXPECT_TRUE(ChatCacheStore::shared().loadMessages("g1").isEmpty());
}

// Media preloading: every address of posts, congregation, channels and the
// cached chats is fetched once, however often it is named.

TEST_F(Sync, PreloadFetchesEveryAddressOnce)
{
    LoopbackHttpServer server;
    QImage image(4, 4, QImage::Format_RGB32);
    // A QImage built from a size has undefined pixels until it is filled.
    image.fill(Qt::blue);
    const QByteArray png = ImageCodec::encode(image, "PNG");
    for (const char* path : { "/a.jpg", "/logo.png", "/chat.png" })
        server.route(path, { 200, png });
    for (const char* path : { "/clip.MOV", "/doc.pdf", "/stream/video1", "/b.pdf" })
        server.route(path, { 200, "bytes" });
    const auto url = [&](const char* path) { return server.url(path).toString(); };

    // The addresses overlap on purpose. /logo.png is named by the post, twice by the church and by
    // channel ch1; /doc.pdf stands in both attachment lists; /a.jpg is in the post and in the
    // cached message.
    docdb::Map post = docs::post();
    post["authorImageUrl"] = url("/logo.png");
    post["mediaUrls"] = QStringList { url("/clip.MOV"), url("/a.jpg") };
    post["attachmentUrls"] = QStringList { url("/doc.pdf") };
    post["attachments"] = docdb::Array { docdb::Map { { "url", url("/b.pdf") }, { "name", "b" } },
                                         docdb::Map { { "url", url("/doc.pdf") } } };
    put("posts/p1", post);
    docdb::Map church = docs::church();
    church["logoUrl"] = url("/logo.png");
    church["avatarUrl"] = url("/logo.png");
    put("churches/c1", church);
    put("channels/ch1", docs::edited(docs::channel(), "logoUrl", docdb::Value(url("/logo.png"))));
    put("channels/ch2", docs::channel());

    // Group and message go straight into the cache stores, not to the service, because the preload
    // takes its chats from there.
    ChatGroup group = record<ChatGroup>("g1", docs::chatGroup());
    group.groupImageUrl = url("/chat.png");
    GroupChannelCacheStore::shared().saveGroups({ group }, "A");
    Message message = record<Message>("m1", docs::message());
    // The last entry is no usable address; the preload has to get past it and still fetch the
    // others.
    message.mediaUrls = QStringList { url("/a.jpg"), url("/stream/video1"), "not a url" };
    ChatCacheStore::shared().saveMessages({ message }, "g1");

    preloader.preloadAllMedia("c1", "A");

    FeedMediaCacheStore& media = FeedMediaCacheStore::shared();
    const auto cached = [&] {
        return media.cachedImage(server.url("/a.jpg")) && media.cachedImage(server.url("/logo.png"))
            && media.cachedImage(server.url("/chat.png")) && media.cachedFileURL(server.url("/clip.MOV"), "mp4")
            && media.cachedFileURL(server.url("/doc.pdf"), "bin") && media.cachedFileURL(server.url("/b.pdf"), "bin");
    };
    ASSERT_TRUE(waitUntil(cached));
    // This path has no file extension, so the "mp4" passed in decides the ending of the cached
    // file, as the next check shows.
    ASSERT_TRUE(waitUntil([&] { return media.cachedFileURL(server.url("/stream/video1"), "mp4").has_value(); }));
    EXPECT_TRUE(media.cachedFileURL(server.url("/stream/video1"), "mp4")->endsWith(".mp4"));
    // A second fetch of an address could still be under way once the first is cached; it has to
    // reach the server before the requests are counted.
    drainEvents();
    for (const char* path : { "/a.jpg", "/logo.png", "/chat.png", "/clip.MOV", "/doc.pdf", "/b.pdf", "/stream/video1" })
        EXPECT_EQ(server.requests(path), 1) << path;
}
