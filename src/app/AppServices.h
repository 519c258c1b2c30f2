#pragma once

#include "app/AppDelegate.h"
#include "app/RootController.h"
#include "viewmodels/shell/ContentController.h"

#include <QObject>

#include <functional>

class PermissionManager;
class UnreadViewModel;

// The shell's link to the app's services: the session hooks of the root and
// the push platform of the application delegate, each call going to the
// service that does the work.
class AppServices : public QObject, public SessionHooks, public PushPlatform {
    Q_OBJECT
public:
    // `configure` starts or connects the hosted services.
    explicit AppServices(std::function<void()> configure, QObject* parent = nullptr);

    // Made once the services run.
    void setPermissionManager(PermissionManager* permissions) { m_permissions = permissions; }

    // SessionHooks
    void startPermissionListener() override;
    void stopPermissionListener() override;
    void syncAllCaches() override;
    void resetAllCaches() override;
    void startMediaAutoSaver(const std::optional<QString>& userId) override;

    // PushPlatform
    void configureServices() override;
    void requestNotificationPermission() override;
    void registerForRemoteNotifications(std::function<void(const QString& token)> onToken,
                                        std::function<void(const QVariantMap& userInfo)> onPush) override;
    bool isAppActive() const override;
    void subscribeToTopic(const QString& topic) override;
    void storeToken(const QString& uid, const QString& token) override;
    void removeToken(const QString& uid, const QString& token, std::function<void()> done) override;
    std::optional<QString> signedInUid() const override;
    bool authCanHandleNotification(const QVariantMap& userInfo) override;
    bool authCanHandleUrl(const QUrl& url) override;
    bool googleCanHandleUrl(const QUrl& url) override;
    void acknowledgeChatPush(const QVariantMap& userInfo,
                             std::function<void(const std::optional<AppError>&)> completion) override;
    void schedule(int ms, std::function<void()> work) override;

private:
    std::function<void()> m_configure;
    PermissionManager* m_permissions = nullptr;
};

// The services of one signed-in root: its own unread counters, the avatar
// preload and the background reads of the congregation's data.
class SignedInServices : public QObject, public ContentServices {
    Q_OBJECT
public:
    // Feeds the controller's badges from its own unread counters.
    explicit SignedInServices(QObject* parent = nullptr);
    void attach(ContentController* controller);

    void preloadAllContactAvatars() override;
    void startUnreadListening(const QString& churchId) override;
    void markTabAsRead(int tabIndex, const QString& churchId) override;
    void syncGroups(const QString& userId) override;
    void syncEvents(const QString& churchId, const QString& userId) override;
    void preloadAllMedia(const QString& churchId, const QString& userId) override;

private:
    UnreadViewModel* m_unread;
};
