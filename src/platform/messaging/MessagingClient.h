#pragma once

// The app side of push messages: this device's token, topic subscriptions
// and the pushes it receives. Lives on the main thread; pushes and token
// reports arrive there through the event loop.

#include "platform/messaging/MessagingEngine.h"
#include "platform/messaging/NotificationPresenter.h"

#include "platform/auth/SharedInstance.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace messaging {

class MessagingClient : public QObject, public platform::SharedInstance<MessagingClient> {
    Q_OBJECT
public:
    struct Options {
        QString tokenPath; // keeps the device token across restarts; empty: a new token per start
        std::unique_ptr<NotificationPresenter> presenter; // empty: the desktop default
    };

    MessagingClient(std::shared_ptr<MessagingEngine> engine, Options options, QObject* parent = nullptr);
    ~MessagingClient() override;


    // The device token; tokenReceived reports it soon after creation.
    const QString& fcmToken() const { return m_token; }
    // The completion gets an error text, empty on success.
    void subscribe(const QString& topic, std::function<void(const QString& error)> completion = {});
    void unsubscribe(const QString& topic, std::function<void(const QString& error)> completion = {});

    // Shows and hands on a push that reached this device another way (the
    // connection to a network host).
    void deliver(const Push& push);

signals:
    void tokenReceived(const QString& token);
    // A push for this device: its payload as user info ("type", "groupId", "messageId", …).
    void pushReceived(const QVariantMap& userInfo);

private:
    void changeSubscription(bool subscribe, const QString& topic, std::function<void(const QString&)> completion);

    std::shared_ptr<MessagingEngine> m_engine;
    std::unique_ptr<NotificationPresenter> m_presenter;
    QString m_token;
};

} // namespace messaging
