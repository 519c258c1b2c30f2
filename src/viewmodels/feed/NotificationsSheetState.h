#pragma once

#include "models/ChannelJoinRequest.h"
#include "models/ChatGroup.h"
#include "models/FeedPost.h"
#include "platform/docdb/Client.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DatabaseService;

// One event of the congregation's mirror churches/<id>/events, read only.
// Its id is the document's name: the mirrors store no "id" field.
struct CalendarEvent {
    QString id;
    QString churchId;
    QString title;
    std::optional<QString> description;
    docdb::Timestamp startDate;
    docdb::Timestamp endDate;
    docdb::Timestamp createdAt;
    std::optional<QString> channelId;

    // Nothing when a required field is missing or of another type.
    static std::optional<CalendarEvent> fromDocument(const QString& documentId, const docdb::Map& fields);
};

// A post or an event of the last seven days as the notifications list it.
struct FeedActivityItem {
    QString id; // "post-<id>" or "event-<id>"
    QString title;
    QString subtitle;
    QDateTime date;
    QString icon; // "newspaper.fill" or "calendar"
    std::optional<FeedPost> post; // absent for events
};

// A chat whose newest message the member has not read.
struct FeedChatNotificationItem {
    QString id; // "chat-<id>", a fresh UUID when the chat has no id
    ChatGroup chatGroup;
    QString chatName;
    QString senderName; // empty when the chat names no sender
    QString messagePreview;
    QDateTime date;
    bool isGroup = true;
};

// State and actions of the notifications sheet, without a window: recent
// posts and events, join requests the member decides on, unread chats and
// the member's own role. All calls and callbacks on the main thread.
class NotificationsSheetState : public QObject {
    Q_OBJECT
public:
    using UidProvider = std::function<QString()>;
    using Clock = std::function<QDateTime()>;

    // Without a database or service the default ones; without a clock the
    // device clock. `uid` is empty while nobody is signed in.
    NotificationsSheetState(QString churchId, UidProvider uid, docdb::Database* db = nullptr,
                            DatabaseService* service = nullptr, Clock clock = {}, QObject* parent = nullptr);
    ~NotificationsSheetState() override;

    const QString& churchId() const { return m_churchId; }
    // The database given (nullptr: the app's).
    docdb::Database* database() const { return m_db; }
    const QList<FeedActivityItem>& activities() const { return m_activities; }
    const QList<FeedChatNotificationItem>& chatItems() const { return m_chatItems; }
    const QList<ChannelJoinRequest>& joinRequests() const { return m_joinRequests; }
    const QString& userRole() const { return m_userRole; }
    const std::optional<QDateTime>& permissionsValidUntil() const { return m_permissionsValidUntil; }
    bool isLoading() const { return m_isLoading; }
    bool isListeningToChats() const { return m_groupsListener.isActive(); }
    QDateTime now() const;

    // Reads everything anew and restarts the chat listener (each appearance).
    void fetchNotificationsData();
    void loadJoinRequests();
    void handleAccept(const ChannelJoinRequest& request);
    void handleReject(const ChannelJoinRequest& request);
    // The sheet went away: the chat listener stops.
    void disappear();

    // "Mitglied" for an empty role, else each word capitalised.
    static QString roleText(const QString& role);
    QString validityText() const;
    // "Gerade eben", "vor N Min.", from one hour on "dd.MM.yyyy, HH:mm Uhr".
    static QString formatDate(const QDateTime& date, const QDateTime& now);
    // "Neuer Termin am 5. März, 14:30".
    static QString eventSubtitle(const QDateTime& start);

signals:
    void changed();
    // A decision failed; the row of `requestId` takes taps again.
    void decisionFailed(const QString& requestId, const QString& message);

private:
    struct Fetch;
    void decide(const ChannelJoinRequest& request, bool accept);
    void buildChatItems(const QList<ChatGroup>& groups, const QString& uid);
    FeedActivityItem postItem(const docdb::DocumentSnapshot& doc, const QString& churchName) const;

    QString m_churchId;
    UidProvider m_uid;
    docdb::Database* m_db;
    DatabaseService* m_service;
    Clock m_clock;

    QList<FeedActivityItem> m_activities;
    QList<FeedChatNotificationItem> m_chatItems;
    QList<ChannelJoinRequest> m_joinRequests;
    QString m_userRole;
    std::optional<QDateTime> m_permissionsValidUntil;
    bool m_isLoading = true;
    docdb::ListenerRegistration m_groupsListener;
    quint64 m_chatDelivery = 0;
    quint64 m_requestLoad = 0;
};
