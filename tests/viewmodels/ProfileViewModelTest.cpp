/*
 * Checks the church name and the avatar upload of the profile view model. An upload decodes and
 * re-encodes the picked bytes, stores them through the storage backend, fetches the new address to
 * see that the picture is there, and then updates the profile. Success also fills the avatar
 * cache, posts a notification and runs the completion; a failure at one of the steps ends the
 * upload with an error text. `ReplyServer` answers the fetch with the replies a test has queued.
 */
#include "viewmodels/profile/ProfileViewModel.h"

#include "cache/AvatarCacheStore.h"
#include "cache/ProfileChurchCacheStore.h"
#include "core/NotificationCenter.h"
#include "services/StorageService.h"

#include "ViewModelTestSupport.h"
#include "services/FakeStorageBackend.h"

#include <QBuffer>

namespace {

using testing_support::waitUntil;

// A transparent picture of the given size; the tests look at its size and format, not its content.
QByteArray pictureBytes(QSize size, const char* format)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

class ProfileViewModelTest : public EngineFixture {
protected:
    void SetUp() override
    {
        put("profiles/u1", UserProfile {std::nullopt, "anna", "Anna", "member", {}, {}, {1, 0}, {}}.toDocument());
        // The stored picture's address points at the local server, so the check after an upload
        // gets the replies set there.
        backend->baseUrl = QStringLiteral("http://127.0.0.1:%1/o/").arg(server.serverPort());
        backend->progressEvents = {{10, 40}, {40, 40}};
        // The cache is shared by the tests of the process, so avatars of earlier ones are removed.
        AvatarCacheStore::shared().removeAvatar("u1");
        AvatarCacheStore::shared().removeAvatar("u2");
    }

    // The order matters: `storage` uses `backend` and `model` points to `storage`, and members are
    // destroyed in reverse, the model first.
    ReplyServer server;
    std::shared_ptr<FakeStorageBackend> backend = std::make_shared<FakeStorageBackend>();
    StorageService storage {backend};
    ProfileViewModel model {&service, &storage, db.get()};
};

TEST_F(ProfileViewModelTest, ChurchNameFromCacheThenDatabase)
{
    Church stored;
    stored.founderId = "u9";
    stored.name = "St. Markus";
    stored.createdAt = {1, 0};
    put("churches/c1", stored.toDocument());
    Church cached = stored;
    cached.id = "c1";
    // A different name in the cache shows which source was published.
    cached.name = "Alter Name";
    ProfileChurchCacheStore::shared().saveChurch(cached, "c1");
    QStringList shown;
    QObject::connect(&model, &ProfileViewModel::churchNameChanged, [&] { shown << model.churchName(); });
    // An unknown congregation keeps the name on screen.
    model.fetchChurch(QString("unknown"));
    model.fetchChurch(QString("c1"));
    ASSERT_TRUE(waitUntil([&] { return model.churchName() == "St. Markus"; }));
    EXPECT_EQ(shown, (QStringList {"Alter Name", "St. Markus"}));
    model.fetchChurch(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return model.churchName() == ProfileViewModel::noChurchName; }));
}

TEST_F(ProfileViewModelTest, UploadsAReencodedAvatar)
{
    server.replies = {ReplyServer::reply(200, pictureBytes({20, 10}, "JPEG"))};
    QStringList notified;
    // The notification center outlives the test; the connection ends with this object, before
    // `notified` is gone.
    QObject receiver;
    QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &receiver,
                     [&](const QString& name, const QVariantMap& info) {
                         if (name == NotificationCenter::avatarDidUpdate)
                             notified << info.value("userId").toString();
                     });
    bool done = false;
    model.uploadAvatar(pictureBytes({2048, 1024}, "PNG"), "u1", [&] { done = true; });
    EXPECT_TRUE(model.isUploadingPhoto());
    // The first upload is still running, so this one is dropped: its completion does not run and
    // no second put appears.
    model.uploadAvatar(pictureBytes({10, 10}, "PNG"), "u1", [] { FAIL() << "second upload ran"; });
    ASSERT_TRUE(waitUntil([&] { return done; }));

    ASSERT_EQ(backend->puts.size(), 1u);
    const auto& upload = backend->puts[0];
    EXPECT_TRUE(upload.path.startsWith("avatars/u1_") && upload.path.endsWith(".jpg")) << upload.path.toStdString();
    EXPECT_EQ(upload.metadata.contentType, "image/jpeg");
    EXPECT_EQ(upload.metadata.cacheControl, "public,max-age=31536000,immutable");
    EXPECT_TRUE(upload.data.startsWith("\xFF\xD8\xFF"));
    EXPECT_EQ(QImage::fromData(upload.data).size(), QSize(1024, 512));

    const auto fields = stored("profiles/u1").fields;
    EXPECT_TRUE(fields.at("avatarUrl").toString().startsWith(backend->baseUrl));
    EXPECT_EQ(fields.at("profileImageUrl"), fields.at("avatarUrl"));
    // 1024 × 512 is the size of the uploaded JPEG, while the server replied with 20 × 10: the
    // cache takes the former.
    EXPECT_EQ(AvatarCacheStore::shared().loadAvatar("u1")->size(), QSize(1024, 512));
    EXPECT_EQ(notified, QStringList {"u1"});
    EXPECT_EQ(model.uploadProgress(), 1.0);
    EXPECT_FALSE(model.isUploadingPhoto());
}

TEST_F(ProfileViewModelTest, FailuresShowTheirTextAndSkipTheCompletion)
{
    // The first check finds nothing, later ones a picture.
    server.replies = {ReplyServer::reply(404, "{}"), ReplyServer::reply(200, pictureBytes({8, 8}, "JPEG"))};
    const QString missingProfile =
        DatabaseService::databaseError(docdb::Error::of(docdb::Error::Code::NotFound)).localizedDescription();
    struct Case {
        QByteArray bytes;
        QString userId;
        QString message;
    };
    // Each case fails one step later than the one before: unreadable bytes never reach the backend
    // or the server, the 404 goes to the second case, and the third passes the check but u2 has no
    // profile to update.
    const std::vector<Case> cases = {
        {"kein Bild", "u1", "Ausgewähltes Bild konnte nicht gelesen werden."},
        {pictureBytes({30, 30}, "PNG"), "u1",
         "Das hochgeladene Profilbild ist nicht abrufbar. Bitte versuche es erneut."},
        // Uploaded and reachable, but the profile update fails.
        {pictureBytes({30, 30}, "PNG"), "u2", missingProfile},
    };
    QObject receiver;
    int notifications = 0;
    QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &receiver,
                     [&](const QString& name) { notifications += name == NotificationCenter::avatarDidUpdate; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        model.uploadAvatar(c.bytes, c.userId, [] { FAIL() << "completion after a failure"; });
        ASSERT_TRUE(waitUntil([&] { return !model.isUploadingPhoto(); }));
        EXPECT_EQ(model.errorMessage(), c.message);
        EXPECT_FALSE(AvatarCacheStore::shared().hasCachedAvatar(c.userId));
    }
    // Three cases but two puts, because the unreadable bytes were not uploaded.
    EXPECT_EQ(backend->puts.size(), 2u);
    EXPECT_FALSE(stored("profiles/u1").fields.count("avatarUrl"));
    EXPECT_EQ(notifications, 0);
}

} // namespace
