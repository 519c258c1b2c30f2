#pragma once

// A signed-in member on an in-process engine: the account service, the
// rights reader and a file storage whose answers the test sets.

#include "../../viewmodels/ViewModelTestSupport.h"
#include "../../viewmodels/services/FakeStorageBackend.h"
#include "models/UserProfile.h"
#include "services/AuthService.h"
#include "services/PermissionManager.h"

#include <QBuffer>
#include <QImage>

namespace profile_test {

inline QByteArray pictureBytes(QSize size, const char* format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline docdb::Map profileDocument(const QString& fullName, const QString& username, const docdb::Map& extra = {})
{
    docdb::Map map = UserProfile{std::nullopt, username, fullName, QStringLiteral("member"), {}, {}, {100, 0}, {}}
                         .toDocument();
    for (const auto& [key, value] : extra)
        map[key] = value;
    return map;
}

class SignedInTest : public EngineFixture {
protected:
    // Signs in `uid` and waits for the profile when there is one.
    void signInAs(const QString& user)
    {
        uid = user;
        db->setAuthUid(user);
        backend->user = account(user);
        backend->user->email = user + QStringLiteral("@example.org");
        auth = std::make_unique<AuthService>(backend, db.get());
        permissions = std::make_unique<PermissionManager>(db.get(), [this] { return uid; });
        testing_support::waitUntil([&] { return auth->hasUserProfile(); }, 2000);
    }

    std::shared_ptr<FakeAuthBackend> backend = std::make_shared<FakeAuthBackend>();
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<PermissionManager> permissions;
    std::shared_ptr<FakeStorageBackend> files = std::make_shared<FakeStorageBackend>();
    StorageService storage{files};
};

} // namespace profile_test
