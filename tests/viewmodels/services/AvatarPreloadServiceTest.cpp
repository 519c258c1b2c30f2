#include "services/AvatarPreloadService.h"

#include "cache/AvatarCacheStore.h"
#include "core/NotificationCenter.h"

#include "../ViewModelTestSupport.h"

#include <QBuffer>

namespace {

using testing_support::waitUntil;

class AvatarPreloadServiceTest : public EngineFixture {
protected:
    std::shared_ptr<FakeAuthBackend> backend = std::make_shared<FakeAuthBackend>();
    AvatarPreloadService preload {backend, db.get()};
    ReplyServer server;

    QString picture(const QString& name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(server.serverPort()).arg(name);
    }
};

TEST_F(AvatarPreloadServiceTest, CollectsContactsAndFetchesGroupPictures)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    server.replies = {ReplyServer::reply(200, png)};

    put("chats/c", {{"memberIds", QStringList {"u1", "a"}}});
    put("groups/g", {{"memberIds", QStringList {"u1", "b"}}, {"groupImageUrl", 5}, {"avatarUrl", picture("g.png")}});
    put("channels/joined", {{"churchId", "k"}, {"memberIds", QStringList {"u1", "c"}}});
    put("channels/other", {{"churchId", "k"}, {"memberIds", QStringList {"x"}}, {"channelImageUrl", ""},
                           {"avatarUrl", picture("no.png")}});
    put("profiles/u1", {{"churchId", "k"}});
    put("profiles/d", {{"churchId", "k"}});
    const QStringList contacts {"u1", "a", "b", "c", "d"};
    for (const QString& id : contacts)
        AvatarCacheStore::shared().saveAvatar(image, id); // cached: nothing to fetch
    AvatarCacheStore::shared().removeAvatar("g");

    preload.preloadAllContactAvatars(); // signed out: nothing
    backend->user = account("u1");
    QStringList collected;
    QObject::connect(&preload, &AvatarPreloadService::contactsCollected,
                     [&](const QStringList& ids) { collected = ids; });
    QObject receiver;
    QStringList groupPictures;
    QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &receiver,
                     [&](const QString& name, const QVariantMap& info) {
                         if (name == NotificationCenter::groupAvatarDidUpdate)
                             groupPictures << info.value("groupId").toString();
                     });
    preload.preloadAllContactAvatars();
    ASSERT_TRUE(waitUntil([&] { return !collected.isEmpty() && !groupPictures.isEmpty(); }));
    collected.sort();
    EXPECT_EQ(collected, (QStringList {"a", "b", "c", "d", "u1"}));
    EXPECT_EQ(groupPictures, QStringList {"g"});
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(AvatarCacheStore::shared().hasCachedAvatar("g"));
}

} // namespace
