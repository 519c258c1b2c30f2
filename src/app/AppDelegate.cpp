#include "app/AppDelegate.h"

#include <QDebug>

#include <memory>
#include <utility>

AppDelegate::AppDelegate(PushPlatform& platform, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
{
}

bool AppDelegate::didFinishLaunching()
{
    m_platform.configureServices();
    m_platform.requestNotificationPermission();
    m_platform.registerForRemoteNotifications(
        [this](const QString& token) { didReceiveRegistrationToken(token); },
        [this](const QVariantMap& userInfo) { handlePush(userInfo); });
    return true;
}

bool AppDelegate::openUrl(const QUrl& url)
{
    if (m_platform.authCanHandleUrl(url))
        return true;
    return m_platform.googleCanHandleUrl(url);
}

void AppDelegate::didReceiveRegistrationToken(const std::optional<QString>& token)
{
    if (!token)
        return;
    m_token = token;
    m_platform.subscribeToTopic(topic);
    if (const std::optional<QString> uid = m_platform.signedInUid())
        m_platform.storeToken(*uid, *token);
}

void AppDelegate::willPresentNotification(const QVariantMap& userInfo)
{
    m_platform.acknowledgeChatPush(userInfo, [](const std::optional<AppError>& error) {
        if (error)
            qInfo().noquote() << "Chat delivery receipt:" << error->localizedDescription();
    });
}

void AppDelegate::didReceiveRemoteNotification(const QVariantMap& userInfo,
                                               std::function<void(FetchResult)> completion)
{
    if (m_platform.authCanHandleNotification(userInfo)) {
        completion(FetchResult::NoData);
        return;
    }
    const QVariant type = userInfo.value(QStringLiteral("type"));
    if (type.typeId() != QMetaType::QString || type.toString() != QLatin1String("chat_message")) {
        completion(FetchResult::NoData);
        return;
    }
    // Whichever comes first, the acknowledgement or the time limit, ends the
    // fetch; the later one finds the marker used. The marker lives only on
    // the main thread.
    auto used = std::make_shared<bool>(false);
    auto finish = [this, used, completion](FetchResult result) {
        QMetaObject::invokeMethod(this, [used, completion, result] {
            if (*used)
                return;
            *used = true;
            completion(result);
        }, Qt::QueuedConnection);
    };
    m_platform.schedule(backgroundFetchLimitMs, [finish] { finish(FetchResult::NoData); });
    m_platform.acknowledgeChatPush(userInfo, [finish](const std::optional<AppError>& error) {
        finish(error ? FetchResult::Failed : FetchResult::NewData);
    });
}

void AppDelegate::handlePush(const QVariantMap& userInfo)
{
    if (m_platform.isAppActive())
        willPresentNotification(userInfo);
    else
        didReceiveRemoteNotification(userInfo, [](FetchResult) { });
}

void AppDelegate::setSignedInUser(const std::optional<QString>& uid)
{
    if (uid == m_user)
        return;
    if (m_user && m_token)
        m_platform.removeToken(*m_user, *m_token, [] { });
    m_user = uid;
    if (m_user && m_token)
        m_platform.storeToken(*m_user, *m_token);
}

void AppDelegate::willSignOut(std::function<void()> done)
{
    if (!done)
        done = [] { };
    const std::optional<QString> user = std::exchange(m_user, std::nullopt);
    // Done now, while the account may still write; the signed-out state that
    // follows has nothing left to remove.
    if (user && m_token)
        m_platform.removeToken(*user, *m_token, std::move(done));
    else
        done();
}
