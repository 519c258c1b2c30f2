#pragma once

#include "platform/docdb/Client.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

class DatabaseService;

// The sidebar badges: unread messages in direct chats and in groups, and feed
// posts newer than the member's last look at the feed. While counting it
// acknowledges every message of others as delivered, also in conversations
// that are never opened. Belongs to the main thread.
class UnreadViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int feedCount READ feedCount NOTIFY feedCountChanged)
    Q_PROPERTY(int calendarCount READ calendarCount NOTIFY calendarCountChanged)
    Q_PROPERTY(int chatCount READ chatCount NOTIFY chatCountChanged)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY groupCountChanged)
public:
    using Clock = std::function<QDateTime()>;
    static inline const QString feedLastSeenKey = QStringLiteral("feedLastSeen");

    // What one message snapshot of a conversation means for the member.
    struct MessageTally {
        int unread = 0;
        QStringList undelivered; // ids to acknowledge, in snapshot order
    };
    static MessageTally tally(const std::vector<docdb::DocumentSnapshot>& messages, const QString& memberId);
    // Where a conversation's messages that still matter begin: the server
    // time ("sentAt") from which on a listener must look. Before it, every
    // message of others is read and delivered, which stays so (readers are
    // only ever added, and new messages are stamped later). None when a
    // message that still counts has no server time, or no message has one.
    static std::optional<docdb::Timestamp> settledBefore(const std::vector<docdb::DocumentSnapshot>& messages,
                                                         const QString& memberId);
    // The settings key under which the member's mark of a conversation is kept.
    static QString settledKey(const QString& memberId, const QString& groupId);
    // Posts of others with a "createdAt" timestamp strictly later than
    // `lastSeen` (every such post when there is no last look); the member's
    // own posts ("authorId" = `memberId`) are nothing new to them.
    static int countNewPosts(const std::vector<docdb::DocumentSnapshot>& posts,
                             const std::optional<QDateTime>& lastSeen, const QString& memberId = {});

    // Without arguments: the shared services, the default database, the
    // signed-in account of the accounts client and the system clock.
    explicit UnreadViewModel(DatabaseService* dbService = nullptr, docdb::Database* db = nullptr,
                             std::function<QString()> currentUid = {}, Clock clock = {}, QObject* parent = nullptr);
    ~UnreadViewModel() override;

    // (Re)starts the conversation, message and feed listeners of the signed-in
    // member; does nothing while signed out.
    void startListening(const QString& churchId);
    // Index 0 is the feed: records the look and counts from now on.
    void markTabAsRead(int tabIndex, const QString& churchId);
    // Removes the conversation and message listeners; keeps the counters.
    void stopGroupsListening();

    int feedCount() const { return m_feedCount; }
    int calendarCount() const { return m_calendarCount; }
    int chatCount() const { return m_chatCount; }
    int groupCount() const { return m_groupCount; }

signals:
    void feedCountChanged();
    void calendarCountChanged();
    void chatCountChanged();
    void groupCountChanged();

private:
    void listenToAllMessages(const QString& currentUid);
    void messagesArrived(const QString& groupId, const QString& currentUid, const docdb::QuerySnapshot& snapshot);
    void publishUnread();
    void listenToFeed(const QString& churchId);
    void setCount(int& field, int value, void (UnreadViewModel::*changed)());
    DatabaseService& dbService();
    docdb::Database& db();

    int m_feedCount = 0;
    int m_calendarCount = 0;
    int m_chatCount = 0;
    int m_groupCount = 0;
    DatabaseService* m_dbService;
    docdb::Database* m_db;
    std::function<QString()> m_currentUid;
    Clock m_clock;
    docdb::ListenerRegistration m_groupsListener;
    std::map<QString, docdb::ListenerRegistration> m_messageListeners;
    QHash<QString, int> m_unreadByGroup;
    docdb::ListenerRegistration m_feedListener;
    QHash<QString, bool> m_userGroupTypes;
};
