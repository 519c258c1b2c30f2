#pragma once

// The server side of push messages: device tokens, topic subscriptions and
// delivery to the devices that are connected. Watches the document engine
// and pushes every new chat message to the devices of its recipients.
// Thread-safe, except that the chat pushes are worked out on the thread of
// the context given to watchChatMessages.

#include "platform/docdb/Value.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace docdb {
class Engine;
struct CommitEvent;
}

namespace messaging {

// One line of plain text for a notification: control and direction
// characters removed, white space collapsed, at most `maxLength` UTF-16
// units, a cut text ending in "…".
QString plainLine(QStringView input, qsizetype maxLength);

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
    // "groups/{groupId}/messages" is pushed to the chat's members as the
    // group document stands after that commit, without the sender. The
    // sender is the committing account (for the host's own commits, the
    // message's "senderId"), and must be a member; the title is the
    // sender's "fullName" in "profiles/{uid}", the text plain and short. What
    // the message claims about its recipients or its sender's name is not
    // used. Device tokens are the "fcmToken" of "users/{uid}".
    // Members, names and tokens are read once here and then kept current
    // from the feed, so a push reads nothing from the engine and waits for
    // nothing. Runs on `context`'s thread; call it on that thread.
    void watchChatMessages(std::shared_ptr<docdb::Engine> documents, QObject* context);

    // Also hands each chat push to the recipients' accounts (the host's
    // connections of signed-in members); called on the commit feed's thread.
    using AccountDelivery = std::function<void(const QStringList& uids, const Push& push)>;
    void setAccountDelivery(AccountDelivery delivery);

    static bool isValidTopic(const QString& topic);

    // The push of a chat message as it goes out: title from the sender's
    // name, text from the message (plain text on one line, at most
    // kMaxBodyLength characters).
    static constexpr int kMaxTitleLength = 80;
    static constexpr int kMaxBodyLength = 180;
    static constexpr int kMaxTokenLength = 4096; // a longer "fcmToken" is no device's
    static Push chatPush(const QString& groupId, const QString& messageId, const QString& senderName,
                         const docdb::Map& message);

private:
    MessagingEngine() = default;
    void onCommit(const docdb::CommitEvent& event);
    // Takes in a document of "groups", "users" or "profiles" (empty: gone).
    void remember(const QString& collection, const QString& id, const docdb::Map* fields);
    void save() const; // with the mutex held

    QString m_path;
    mutable std::mutex m_mutex;
    std::map<QString, std::set<QString>> m_topics; // token → topics
    std::map<QString, Delivery> m_connected;
    std::shared_ptr<docdb::Engine> m_documents;
    int m_subscription = -1;
    AccountDelivery m_accountDelivery; // guarded by m_mutex

    // What the chat pushes need, on the watching context's thread only.
    std::unordered_map<QString, QStringList> m_members; // groupId → "memberIds"
    std::unordered_map<QString, QString> m_names;       // uid → "fullName" of the profile
    std::unordered_map<QString, QString> m_groupChurch;  // groupId → "churchId"
    std::unordered_map<QString, QString> m_churchOf;     // uid → "churchId" of the profile (empty: none)
    std::unordered_map<QString, QString> m_tokens;      // uid → "fcmToken"
};

} // namespace messaging
