#pragma once

#include "models/ChatGroup.h"
#include "models/Message.h"
#include "platform/docdb/Client.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class DatabaseService;
struct MessageChanges;

// What the last publication of ChatViewModel::messages() changed. With
// `reset` the list was replaced as a whole; otherwise the ids that entered,
// changed in place or left it.
struct MessageListChange {
    bool reset = true;
    QStringList inserted;
    QStringList updated;
    QStringList removed;
};

// The model behind a chat room and the conversation list: the member's
// conversations (newest activity first), the open conversation's messages
// without those the member hid for themselves, and the last error text.
// Shows cached data first, then live data; keeps the local caches current.
// Belongs to the main thread.
class ChatViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ChatGroup> groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(QList<Message> messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    // Without arguments: the shared DatabaseService, the default database and
    // the signed-in account of the accounts client.
    explicit ChatViewModel(DatabaseService* dbService = nullptr, docdb::Database* db = nullptr,
                           std::function<QString()> currentUid = {}, QObject* parent = nullptr);
    ~ChatViewModel() override;

    // Newest `lastMessageAt` first; a stable sort keeps the given order of ties.
    static QList<ChatGroup> sortedByActivity(QList<ChatGroup> groups);

    void listenToGroups(const QString& userId);
    void listenToMessages(const QString& groupId);
    // Closes the open conversation; the published lists stay.
    void stopListening();
    // Hides the messages for the signed-in member at once and records them
    // in profiles/{uid}/hiddenChats/{groupId}; a failed write shows them again.
    void deleteMessagesForMe(const QSet<QString>& ids);
    void sendMessage(const QString& groupId, const QString& senderId, const QString& senderName,
                     const QString& content, const std::optional<QStringList>& mentionedUserIds,
                     const std::optional<QString>& channelId, const std::optional<MessageReply>& replyTo);

    QList<ChatGroup> groups() const { return m_groups; }
    QList<Message> messages() const { return m_messages; }
    // Empty when there is none.
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    const QSet<QString>& hiddenMessageIds() const { return m_hiddenMessageIds; }
    const std::optional<QString>& currentGroupId() const { return m_currentGroupId; }
    // What the last messagesChanged() changed in messages().
    const MessageListChange& lastMessageChange() const { return m_lastChange; }
    // The published message with that id (hidden ones are not), found
    // without walking the list; nullptr when there is none. Valid until the
    // next messagesChanged().
    const Message* messageById(const QString& id) const;
    // Its place in messages(); -1 when it is not published.
    qsizetype indexOfMessage(const QString& id) const;
    // The screen's error text (shown in its alert until dismissed).
    void setErrorMessage(const QString& message);
    void clearErrorMessage();

signals:
    void groupsChanged();
    void messagesChanged();
    void errorMessageChanged();

private:
    void publishGroups(const QList<ChatGroup>& groups, const QString& userId);
    void hiddenDocumentArrived(const docdb::DocumentSnapshot& snapshot);
    void republishMessages();
    void messagesDelivered(const MessageChanges& changes, const QString& groupId);
    docdb::DocumentReference hiddenChatRef(const QString& uid, const QString& groupId);
    DatabaseService& dbService();

    QList<ChatGroup> m_groups;
    QList<Message> m_messages;
    std::optional<QString> m_errorMessage;
    DatabaseService* m_dbService;
    docdb::Database* m_db;
    std::function<QString()> m_currentUid;
    docdb::ListenerRegistration m_messageListener;
    docdb::ListenerRegistration m_groupsListener;
    docdb::ListenerRegistration m_visibilityListener;
    QList<Message> m_allMessages; // every message, hidden ones too, by createdAt then id
    QHash<QString, docdb::Timestamp> m_createdAtById; // of m_allMessages
    MessageListChange m_lastChange;
    QSet<QString> m_hiddenMessageIds;
    QSet<QString> m_pendingHiddenMessageIds;
    std::optional<QString> m_currentGroupId;
};
