#pragma once

#include "models/ChatGroup.h"
#include "models/Message.h"
#include "platform/docdb/Client.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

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
    // Listens to the newest messages of the conversation (`firstWindow` of
    // them, with all that share the oldest one's createdAt) and to whatever
    // arrives after them; older ones come page by page on request.
    void listenToMessages(const QString& groupId);
    static constexpr int firstWindow = 200;
    static constexpr int pageSize = 100;
    // Loads and listens to the next `pageSize` older messages; nothing while
    // a page loads or when the conversation's first message is loaded.
    void loadOlderMessages();
    // Loads the messages back to the message with that id and half a page
    // before it (a reply's original, a search hit); nothing when it is
    // loaded already.
    void loadMessagesAround(const QString& messageId);
    // Whether older messages than the loaded ones may exist.
    bool hasOlderMessages() const { return !m_windowKnown || m_windowStart.has_value(); }
    bool isLoadingOlderMessages() const { return m_loadingOlder; }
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
    // hasOlderMessages() or isLoadingOlderMessages() changed.
    void olderMessagesChanged();
    void errorMessageChanged();

private:
    void publishGroups(const QList<ChatGroup>& groups, const QString& userId);
    void hiddenDocumentArrived(const docdb::DocumentSnapshot& snapshot);
    void republishMessages();
    void messagesDelivered(const MessageChanges& changes, const QString& groupId);
    // Listens to the messages from the window's start back to a new start:
    // `count` messages created before `before`.
    void extendWindow(const docdb::Timestamp& before, int count);
    // Runs a jump asked for while a page was loading.
    void continueWantedJump();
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
    // The loaded part of the conversation: messages created at or after
    // m_windowStart (all when none), each range with its own listener.
    std::vector<docdb::ListenerRegistration> m_pageListeners;
    std::optional<docdb::Timestamp> m_windowStart;
    bool m_windowKnown = false;  // the first window's start has been read
    bool m_newestArrived = false; // the first window has been delivered
    bool m_loadingOlder = false;
    std::optional<QString> m_wantedMessageId; // a jump asked for while a page loaded
    quint64 m_openCount = 0; // tells answers for an earlier opening apart
    QElapsedTimer m_syncMarked; // since the chat's sync date was last stored
};
