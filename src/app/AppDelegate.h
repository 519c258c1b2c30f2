#pragma once

#include "core/AppError.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

// What the application delegate talks to: the hosted services, the push
// messaging client, the desktop's notifications and a timer. The app wires
// the real ones; tests use fakes.
class PushPlatform {
public:
    virtual ~PushPlatform() = default;

    // Start-up.
    virtual void configureServices() = 0;
    virtual void requestNotificationPermission() = 0;
    // Hands this device's push tokens and pushes to the two handlers; the
    // messaging client shows each push as a desktop notification itself.
    virtual void registerForRemoteNotifications(std::function<void(const QString& token)> onToken,
                                                std::function<void(const QVariantMap& userInfo)> onPush) = 0;
    virtual bool isAppActive() const = 0;

    // Messaging client.
    virtual void subscribeToTopic(const QString& topic) = 0;
    // Merges "fcmToken" into users/{uid}; removes it there when it still
    // holds `token`. Results are not reported; `done` runs once when the
    // removal has finished, whatever its outcome.
    virtual void storeToken(const QString& uid, const QString& token) = 0;
    virtual void removeToken(const QString& uid, const QString& token, std::function<void()> done) = 0;

    // Account service.
    virtual std::optional<QString> signedInUid() const = 0;
    virtual bool authCanHandleNotification(const QVariantMap& userInfo) = 0;
    virtual bool authCanHandleUrl(const QUrl& url) = 0;
    virtual bool googleCanHandleUrl(const QUrl& url) = 0;

    // The delivery receipt of a chat push; the completion runs once.
    virtual void acknowledgeChatPush(const QVariantMap& userInfo,
                                     std::function<void(const std::optional<AppError>&)> completion) = 0;
    // Runs `work` on the main thread after `ms` milliseconds.
    virtual void schedule(int ms, std::function<void()> work) = 0;
};

// Receives the application-level events: start-up, opened URLs, new push
// tokens and pushes, in front or in the background. Acknowledges chat pushes
// as delivered and keeps the device's push token in the signed-in user's
// users/{uid} document.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum class FetchResult { NewData, NoData, Failed };
    static constexpr int backgroundFetchLimitMs = 8000;
    static inline const QString topic = QStringLiteral("all_members");

    explicit AppDelegate(PushPlatform& platform, QObject* parent = nullptr);

    // Configures the services, asks for notification permission and
    // registers for pushes.
    bool didFinishLaunching();
    // Offered to the account service first, then to the Google sign-in.
    bool openUrl(const QUrl& url);
    // A new messaging token (none: nothing happens).
    void didReceiveRegistrationToken(const std::optional<QString>& token);
    // A push while the app is in front: acknowledged, errors only printed.
    void willPresentNotification(const QVariantMap& userInfo);
    // A push delivered to the app, also in the background. The completion
    // runs exactly once, on the main thread: with the acknowledgement's
    // result, or with no data after 8 seconds.
    void didReceiveRemoteNotification(const QVariantMap& userInfo, std::function<void(FetchResult)> completion);
    // A push from the messaging client: handled as in front while the app
    // is active, else as in the background.
    void handlePush(const QVariantMap& userInfo);

    // The signed-in user changed: the token leaves the old user's document
    // and goes into the new one's.
    void setSignedInUser(const std::optional<QString>& uid);
    // To be called before a sign-out or a change of account, while the
    // account may still write; `done` runs once the token is out of its
    // document (at once when there is nothing to remove).
    void willSignOut(std::function<void()> done = {});

    const std::optional<QString>& token() const { return m_token; }

private:
    PushPlatform& m_platform;
    std::optional<QString> m_token;
    std::optional<QString> m_user;
};
