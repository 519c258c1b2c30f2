#include "app/AppServices.h"

#include "platform/auth/AuthClient.h"
#include "platform/docdb/Client.h"
#include "platform/messaging/MessagingClient.h"
#include "services/AvatarPreloadService.h"
#include "services/DatabaseService.h"
#include "services/PermissionManager.h"
#include "sync/AppCacheManager.h"
#include "sync/ChatMediaAutoSaver.h"
#include "sync/SyncManager.h"
#include "viewmodels/shell/UnreadViewModel.h"

#include <QGuiApplication>
#include <QDebug>
#include <QTimer>

namespace {

// users/{uid}, or nothing for an id that is no single path segment.
std::optional<docdb::DocumentReference> userDocument(const QString& uid)
{
    const QString path = QStringLiteral("users/") + uid;
    if (!docdb::Database::hasInstance() || docdb::Database::checkPath(path, true))
        return std::nullopt;
    return docdb::Database::instance().document(path);
}

} // namespace

AppServices::AppServices(std::function<void()> configure, QObject* parent)
    : QObject(parent)
    , m_configure(std::move(configure))
{
}

// --- Session hooks ------------------------------------------------------------------

void AppServices::startPermissionListener()
{
    if (m_permissions)
        m_permissions->startListening();
}

void AppServices::stopPermissionListener()
{
    if (m_permissions)
        m_permissions->stopListening();
}

void AppServices::syncAllCaches()
{
    AppCacheManager::shared().syncAll();
}

void AppServices::resetAllCaches()
{
    AppCacheManager::shared().resetAllCaches();
}

void AppServices::startMediaAutoSaver(const std::optional<QString>& userId)
{
    ChatMediaAutoSaver::shared().start(userId);
}

// --- Push platform ------------------------------------------------------------------

void AppServices::configureServices()
{
    if (m_configure)
        m_configure();
}

void AppServices::requestNotificationPermission()
{
    // Desktop notifications need no permission on Linux.
}

void AppServices::registerForRemoteNotifications(std::function<void(const QString&)> onToken,
                                                 std::function<void(const QVariantMap&)> onPush)
{
    if (!messaging::MessagingClient::hasInstance())
        return;
    messaging::MessagingClient& client = messaging::MessagingClient::instance();
    connect(&client, &messaging::MessagingClient::tokenReceived, this, std::move(onToken));
    connect(&client, &messaging::MessagingClient::pushReceived, this, std::move(onPush));
}

bool AppServices::isAppActive() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void AppServices::subscribeToTopic(const QString& topic)
{
    if (messaging::MessagingClient::hasInstance())
        messaging::MessagingClient::instance().subscribe(topic);
}

void AppServices::storeToken(const QString& uid, const QString& token)
{
    if (const auto document = userDocument(uid))
        document->setData({{QStringLiteral("fcmToken"), docdb::Value(token)}}, true);
}

void AppServices::removeToken(const QString& uid, const QString& token, std::function<void()> done)
{
    const auto document = userDocument(uid);
    if (!document) {
        done();
        return;
    }
    // Only this device's token leaves the document; a newer one of another
    // device stays.
    const docdb::DocumentReference ref = *document;
    docdb::Database::instance().runTransaction(
        [ref, token](docdb::Transaction& transaction) -> std::optional<docdb::Error> {
            std::optional<docdb::Error> error;
            const docdb::DocumentSnapshot snapshot = transaction.getDocument(ref, &error);
            if (error)
                return error;
            const docdb::Value* stored = snapshot.get(QStringLiteral("fcmToken"));
            if (stored && stored->asString() == token)
                transaction.updateData(ref, {{QStringLiteral("fcmToken"), docdb::Value::deleteField()}});
            return std::nullopt;
        },
        [done = std::move(done)](const std::optional<docdb::Error>& error) {
            if (error)
                qInfo().noquote() << "⚠️ Push-Token konnte nicht entfernt werden:" << error->message;
            done();
        });
}

std::optional<QString> AppServices::signedInUid() const
{
    if (!auth::AuthClient::hasInstance() || !auth::AuthClient::instance().currentUser())
        return std::nullopt;
    return auth::AuthClient::instance().currentUser()->uid;
}

bool AppServices::authCanHandleNotification(const QVariantMap&)
{
    return false; // our account service sends no pushes of its own
}

bool AppServices::authCanHandleUrl(const QUrl&)
{
    return false; // our account service signs in without links
}

bool AppServices::googleCanHandleUrl(const QUrl&)
{
    return false; // the Google sign-in receives its answer on its own loopback address
}

void AppServices::acknowledgeChatPush(const QVariantMap& userInfo,
                                      std::function<void(const std::optional<AppError>&)> completion)
{
    if (!docdb::Database::hasInstance()) {
        completion(std::nullopt);
        return;
    }
    DatabaseService::shared().acknowledgeChatPush(userInfo, std::move(completion));
}

void AppServices::schedule(int ms, std::function<void()> work)
{
    QTimer::singleShot(ms, this, std::move(work));
}

// --- Signed-in root -----------------------------------------------------------------

SignedInServices::SignedInServices(QObject* parent)
    : QObject(parent)
    , m_unread(new UnreadViewModel(nullptr, nullptr, {}, {}, this))
{
}

void SignedInServices::attach(ContentController* controller)
{
    const auto publish = [this, controller] {
        controller->setBadgeCounts(m_unread->feedCount(), m_unread->chatCount(), m_unread->groupCount());
    };
    connect(m_unread, &UnreadViewModel::feedCountChanged, controller, publish);
    connect(m_unread, &UnreadViewModel::chatCountChanged, controller, publish);
    connect(m_unread, &UnreadViewModel::groupCountChanged, controller, publish);
}

void SignedInServices::preloadAllContactAvatars()
{
    AvatarPreloadService::shared().preloadAllContactAvatars();
}

void SignedInServices::startUnreadListening(const QString& churchId)
{
    m_unread->startListening(churchId);
}

void SignedInServices::markTabAsRead(int tabIndex, const QString& churchId)
{
    m_unread->markTabAsRead(tabIndex, churchId);
}

void SignedInServices::syncGroups(const QString& userId)
{
    SyncManager::shared().syncGroups(userId);
}

void SignedInServices::syncEvents(const QString& churchId, const QString& userId)
{
    SyncManager::shared().syncEvents(churchId, userId);
}

void SignedInServices::preloadAllMedia(const QString& churchId, const QString& userId)
{
    SyncManager::shared().preloadAllMedia(churchId, userId);
}
