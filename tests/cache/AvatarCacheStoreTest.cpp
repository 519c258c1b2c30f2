/*
 * Exercises the shared avatar store against a local HTTP server: fetching, reading from disk,
 * removal and the change of session. Pictures are made in memory, served or saved, and then looked
 * for through the store, its file and the server's request count. The store outlives each test, so
 * the fixture clears it first, and it records the posted notifications in a list that also shows
 * their order relative to completions.
 */
#include "CacheTestSupport.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"

#include "cache/AvatarCacheStore.h"
#include "cache/ImageCodec.h"
#include "core/NotificationCenter.h"

#include <QThreadPool>

using testing_support::drainEvents;
using testing_support::waitUntil;

namespace {

// One flat colour, so that any pixel tells which picture came back.
QImage picture(QColor color)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

} // namespace

class AvatarCache : public CacheTest {
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        // CacheTest has removed the folders, but the store is a single shared object and may still
        // hold pictures from the test before.
        store.clearAll();
        // The observer is the context of the connection: when the fixture goes, the connection
        // goes too, and the notification centre no longer calls into it.
        QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &observer,
                         [this](const QString& name, const QVariantMap& info) {
                             // An avatar update for user u1 is recorded as "avatarDidUpdate:u1";
                             // other notifications are recorded with their group id.
                             events << name + ":" + info.value(name == NotificationCenter::avatarDidUpdate ? "userId" : "groupId").toString();
                         });
    }

    AvatarCacheStore& store = AvatarCacheStore::shared();
    LoopbackHttpServer server;
    QObject observer;
    QStringList events;
};

// The completion runs inside the call, with no picture, which is why the test checks it without
// waiting.
TEST_F(AvatarCache, EmptyIdCompletesAtOnce)
{
    bool called = false;
    store.fetchAndCacheAvatar("", server.url("/x.png").toString(), [&](std::optional<QImage> image) {
        called = true;
        EXPECT_FALSE(image);
    });
    EXPECT_TRUE(called);
    EXPECT_FALSE(store.hasCachedAvatar(""));
}

TEST_F(AvatarCache, OneFetchPerIdAndNotificationBeforeCompletion)
{
    server.route("/u1.png", { 200, ImageCodec::encode(picture(Qt::red), "PNG") });
    const QString url = server.url("/u1.png").toString();
    std::optional<QImage> first;
    bool secondCalled = false;
    store.fetchAndCacheAvatar("u1", url, [&](std::optional<QImage> image) {
        events << "completion";
        first = image;
    });
    // A second call for an id whose fetch is still running starts no request, and its completion
    // is not called either.
    store.fetchAndCacheAvatar("u1", url, [&](std::optional<QImage>) { secondCalled = true; });
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    drainEvents();
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(server.requests("/u1.png"), 1);
    // The notification comes first, so by the time the caller's completion runs, observers have
    // already heard of the new picture.
    EXPECT_EQ(events, QStringList({ "avatarDidUpdate:u1", "completion" }));
    // The file may appear after the completion, hence the separate wait.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(store.filePath("u1")); }));
}

TEST_F(AvatarCache, PictureOnDiskNeedsNoNetworkAndNoNotification)
{
    store.saveAvatar(picture(Qt::green), "u2");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(store.filePath("u2")); }));
    // Keep only the file: drop the picture, then put its file back.
    const QByteArray jpeg = readFile(store.filePath("u2"));
    // Removal takes both the picture in memory and the file. With only the file put back, a hit
    // below must come from disk.
    store.removeAvatar("u2");
    EXPECT_FALSE(store.hasCachedAvatar("u2"));
    writeFile(store.filePath("u2"), jpeg);

    bool completedSynchronously = true;
    std::optional<QImage> result;
    store.fetchAndCacheAvatar("u2", server.url("/never").toString(),
                              [&](std::optional<QImage> image) { result = image; });
    // Taken before any wait: even a picture found on disk is delivered later and not inside the
    // call.
    completedSynchronously = result.has_value();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(completedSynchronously);
    EXPECT_TRUE(result->pixelColor(1, 1).green() > 200);
    EXPECT_EQ(server.requests("/never"), 0);
    EXPECT_TRUE(events.isEmpty());
}

// A 200 answer that is no image ends with an empty picture. Nothing is remembered about the
// failure, so the second attempt reaches the server again.
TEST_F(AvatarCache, NoImageStoresNothingAndAllowsARetry)
{
    server.route("/page", { 200, "<html>Fehler</html>" });
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The outer optional tells whether the completion ran, the inner one whether it brought a
        // picture.
        std::optional<std::optional<QImage>> result;
        store.fetchAndCacheAvatar("u3", server.url("/page").toString(),
                                  [&](std::optional<QImage> image) { result = image; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(*result);
        EXPECT_EQ(server.requests("/page"), attempt);
    }
    EXPECT_FALSE(store.hasCachedAvatar("u3"));
    EXPECT_TRUE(events.isEmpty());
}

// The session ends while the fetch is under way. Its completion still runs, but without a picture,
// and nothing is stored or announced.
TEST_F(AvatarCache, FetchOfAnEarlierSessionIsDropped)
{
    server.route("/late.png", { 200, ImageCodec::encode(picture(Qt::red), "PNG") });
    std::optional<std::optional<QImage>> result;
    store.fetchAndCacheAvatar("u4", server.url("/late.png").toString(),
                              [&](std::optional<QImage> image) { result = image; });
    CacheSession::invalidate();
    store.clearAll();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_FALSE(store.hasCachedAvatar("u4"));
    EXPECT_TRUE(events.isEmpty());
}

// Within one session a second fetch for u5 would be swallowed. After the change of session it has
// to run by itself, which gives two requests but one notification.
TEST_F(AvatarCache, FetchOfTheNewSessionIsNotHeldBackByALeftoverOne)
{
    server.route("/u5.png", { 200, ImageCodec::encode(picture(Qt::red), "PNG") });
    const QString url = server.url("/u5.png").toString();
    std::optional<std::optional<QImage>> leftover;
    std::optional<std::optional<QImage>> current;
    store.fetchAndCacheAvatar("u5", url, [&](std::optional<QImage> image) { leftover = image; });
    CacheSession::invalidate();
    store.clearAll();
    store.fetchAndCacheAvatar("u5", url, [&](std::optional<QImage> image) { current = image; });
    ASSERT_TRUE(waitUntil([&] { return leftover.has_value() && current.has_value(); }));
    EXPECT_FALSE(*leftover);
    EXPECT_TRUE(*current);
    EXPECT_EQ(server.requests("/u5.png"), 2);
    EXPECT_EQ(events, QStringList({ "avatarDidUpdate:u5" }));
    EXPECT_TRUE(store.hasCachedAvatar("u5"));
}

TEST_F(AvatarCache, KeysAreSharedAndUnsafeIdsAreRejected)
{
    store.saveAvatar(picture(Qt::red), "g1");
    store.saveAvatar(picture(Qt::blue), "u1");
    EXPECT_EQ(store.loadAvatar("g1")->pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(store.loadAvatar("u1")->pixelColor(0, 0), QColor(Qt::blue));

    // These ids would lead out of the cache folder or into a subfolder. Saving under them does
    // nothing, and their file path is empty.
    for (const QString id : { "..", "../u1", "a/b", "a\\b" }) {
        store.saveAvatar(picture(Qt::red), id);
        EXPECT_FALSE(store.hasCachedAvatar(id)) << id.toStdString();
        EXPECT_TRUE(store.filePath(id).isEmpty());
    }

    // Removing an unknown id has to be harmless.
    store.removeAvatar("missing");
    store.clearAll();
    EXPECT_FALSE(store.hasCachedAvatar("u1"));
    // Clearing empties the cache but leaves its folder in place.
    EXPECT_TRUE(QDir(store.cacheDirectory()).exists());
}

TEST_F(AvatarCache, ARemovalIsNotUndoneByTheBackgroundWrite)
{
    // A larger picture keeps the background encoder busy while the removal runs.
    QImage big(1200, 1200, QImage::Format_RGB32);
    big.fill(Qt::green);
    // Repeated because the outcome depends on how the removal and the background write happen to
    // overlap.
    for (int round = 0; round < 5; ++round) {
        store.saveAvatar(big, "u5");
        store.removeAvatar("u5");
        // Waits for the pool to run dry; before that, a missing file would prove nothing.
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_FALSE(QFile::exists(store.filePath("u5"))) << "round " << round;
    }
    // Two saves in a row for one id: the file must end up with the later picture, whichever write
    // runs last.
    store.saveAvatar(picture(Qt::red), "u5");
    store.saveAvatar(picture(Qt::blue), "u5");
    QThreadPool::globalInstance()->waitForDone();
    const QColor stored = ImageCodec::readFile(store.filePath("u5"))->pixelColor(0, 0);
    // Compared with a margin, as encoding can shift the colours slightly.
    EXPECT_GT(stored.blue(), 200);
    EXPECT_LT(stored.red(), 50);
}
