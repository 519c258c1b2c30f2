/*
 * Runs the avatar preloader against a local reply server, a fake sign-in and the fixture's
 * database, and checks which contacts it reports and which group pictures reach the avatar cache.
 * The tests seed documents, prime or clear cache entries, sign a user in, start the preload and
 * then wait for signals or requests. The avatar cache, the cache session and the notification
 * center are shared by the whole process, so entries that matter are set up explicitly beforehand.
 */
#include "services/AvatarPreloadService.h"

#include "cache/AvatarCacheStore.h"
#include "cache/CacheSession.h"
#include "core/NotificationCenter.h"
#include "services/HttpFetch.h"

#include "../ViewModelTestSupport.h"

#include <QBuffer>
#include <QThreadPool>

namespace {

using testing_support::waitUntil;

QByteArray pngBytes(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

class AvatarPreloadServiceTest : public EngineFixture {
protected:
    // Declared before the service because members are constructed in this order and the service
    // receives this pointer.
    std::shared_ptr<FakeAuthBackend> backend = std::make_shared<FakeAuthBackend>();
    AvatarPreloadService preload {backend, db.get()};
    ReplyServer server;

    // The groups whose new picture is announced, while `receiver` lives.
    static void recordGroupPictures(QObject& receiver, QStringList& groupIds)
    {
        // Passing the receiver as context ends the connection when it is destroyed. The list is
        // captured by reference, so it has to stay alive while notifications can still be posted.
        QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &receiver,
                         [&groupIds](const QString& name, const QVariantMap& info) {
                             if (name == NotificationCenter::groupAvatarDidUpdate)
                                 groupIds << info.value("groupId").toString();
                         });
    }
    QString picture(const QString& name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(server.serverPort()).arg(name);
    }
};

TEST_F(AvatarPreloadServiceTest, CollectsContactsAndFetchesGroupPictures)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::green);
    server.replies = {ReplyServer::reply(200, pngBytes(image))};

    put("chats/c", {{"memberIds", QStringList {"u1", "a"}}});
    // The number 5 is no usable address, so the preloader has to fall back to avatarUrl; the one
    // request the test expects is this picture.
    put("groups/g", {{"memberIds", QStringList {"u1", "b"}}, {"groupImageUrl", 5}, {"avatarUrl", picture("g.png")}});
    put("channels/joined", {{"churchId", "k"}, {"memberIds", QStringList {"u1", "c"}}});
    // The user u1 is not a member here, so neither "x" nor the picture may turn up, although the
    // empty channelImageUrl would leave avatarUrl as the candidate.
    put("channels/other", {{"churchId", "k"}, {"memberIds", QStringList {"x"}}, {"channelImageUrl", ""},
                           {"avatarUrl", picture("no.png")}});
    put("profiles/u1", {{"churchId", "k"}});
    // Shares no chat, group or channel with u1; "d" is collected through the common churchId
    // alone.
    put("profiles/d", {{"churchId", "k"}});
    const QStringList contacts {"u1", "a", "b", "c", "d"};
    for (const QString& id : contacts)
        AvatarCacheStore::shared().saveAvatar(image, id); // cached: nothing to fetch
    // An entry left by another test would make the group fetch unnecessary, and the wait for its
    // notification would time out.
    AvatarCacheStore::shared().removeAvatar("g");

    preload.preloadAllContactAvatars(); // signed out: nothing
    backend->user = account("u1");
    QStringList collected;
    QObject::connect(&preload, &AvatarPreloadService::contactsCollected,
                     [&](const QStringList& ids) { collected = ids; });
    QObject receiver;
    QStringList groupPictures;
    recordGroupPictures(receiver, groupPictures);
    preload.preloadAllContactAvatars();
    ASSERT_TRUE(waitUntil([&] { return !collected.isEmpty() && !groupPictures.isEmpty(); }));
    // The order of the collected ids is not part of the contract, so they are sorted before
    // comparing.
    collected.sort();
    EXPECT_EQ(collected, (QStringList {"a", "b", "c", "d", "u1"}));
    EXPECT_EQ(groupPictures, QStringList {"g"});
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(AvatarCacheStore::shared().hasCachedAvatar("g"));
}

// A picture whose download outlives its account stays out of the caches of
// the next one.
TEST_F(AvatarPreloadServiceTest, APictureArrivingAfterAUserSwitchIsNotStored)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    server.replies = {ReplyServer::reply(200, pngBytes(image))};
    // The server keeps its answer back until release, which opens a window for the account switch
    // between request and reply.
    server.hold = true;
    put("groups/g", {{"memberIds", QStringList {"u1"}}, {"groupImageUrl", picture("g.png")}});
    put("profiles/u1", {{"name", "u1"}});
    // With u1's own avatar cached, the group picture is what remains to be downloaded.
    AvatarCacheStore::shared().saveAvatar(image, "u1");
    AvatarCacheStore::shared().removeAvatar("g");
    backend->user = account("u1");
    QObject receiver;
    QStringList groupPictures;
    recordGroupPictures(receiver, groupPictures);
    preload.preloadAllContactAvatars();
    ASSERT_TRUE(waitUntil([&] { return !server.held.isEmpty(); }));

    // The member switches accounts while the picture is on its way.
    CacheSession::invalidate();
    AvatarCacheStore::shared().clearAll();
    server.release();
    // A later request to the same server has its answer once the held one
    // has been read; by then the picture would be handed on to be stored.
    bool answered = false;
    HttpFetch::get(QUrl(picture("later.png")), 5000, [&](const HttpFetch::Reply&) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    testing_support::drainEvents();
    // The first drain lets a delivered reply start pool work, this wait lets that work finish, and
    // the second drain delivers what it queued back. Without all three steps the checks below
    // could pass merely by running too early.
    QThreadPool::globalInstance()->waitForDone();
    testing_support::drainEvents();
    EXPECT_FALSE(AvatarCacheStore::shared().hasCachedAvatar("g"));
    EXPECT_TRUE(groupPictures.isEmpty());
}

} // namespace
