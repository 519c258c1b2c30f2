#pragma once

// The server side of push messages: device tokens, topic subscriptions and
// delivery to the devices that are connected. Watches the document engine
// and pushes every new chat message to the devices of its recipients.
// Thread-safe.

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace docdb {
class Engine;
struct CommitEvent;
}

namespace messaging {

struct Push {
    QJsonObject data; // the payload the app reads, e.g. {"type": "chat_message", "groupId", "messageId"}
    QString title;    // notification title; plain text
    QString body;     // notification text; plain text
    bool operator==(const Push&) const = default;
};

class MessagingEngine {
public:
    // Receives the pushes of one device; called on the thread that sends.
    using Delivery = std::function<void(const Push&)>;

    // Subscriptions are kept in "<dataFolder>/messaging.json"; an empty folder keeps them in memory.
    static std::shared_ptr<MessagingEngine> open(const QString& dataFolder, QString* errorText = nullptr);
    ~MessagingEngine();

    // Connects a device. An empty or unknown token gets a new one; returns
    // the token the device keeps.
    QString registerDevice(const QString& token, Delivery delivery);
    void disconnectDevice(const QString& token);

    // Topic names: 1 to 900 of [A-Za-z0-9-_.~%]. False for an unknown token or a bad name.
    bool subscribe(const QString& token, const QString& topic);
    bool unsubscribe(const QString& token, const QString& topic);
    QStringList topicsOf(const QString& token) const;

    // Delivers to the connected devices among `tokens`; returns how many got it.
    int send(const QStringList& tokens, const Push& push);
    int sendToTopic(const QString& topic, const Push& push);

    // Follows the commit feed: each document created under
    // "groups/{groupId}/messages" is pushed to the devices of its recipients
    // ("recipientIds", else the group's "memberIds" without the sender),
    // whose tokens are the "fcmToken" of "users/{uid}". Runs on `context`'s thread.
    void watchChatMessages(std::shared_ptr<docdb::Engine> documents, QObject* context);

    // Also hands each chat push to the recipients' accounts (the host's
    // connections of signed-in members); called on the commit feed's thread.
    using AccountDelivery = std::function<void(const QStringList& uids, const Push& push)>;
    void setAccountDelivery(AccountDelivery delivery);

    static bool isValidTopic(const QString& topic);

private:
    MessagingEngine() = default;
    void onCommit(const docdb::CommitEvent& event);
    void save() const; // with the mutex held

    QString m_path;
    mutable std::mutex m_mutex;
    std::map<QString, std::set<QString>> m_topics; // token → topics
    std::map<QString, Delivery> m_connected;
    std::shared_ptr<docdb::Engine> m_documents;
    int m_subscription = -1;
    AccountDelivery m_accountDelivery; // guarded by m_mutex
};

} // namespace messaging
