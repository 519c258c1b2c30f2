#pragma once

// The one access layer between the app and the shared document database:
// queries, live listeners, single writes, write batches and transactions for
// congregations and profiles, posts, chats and their messages, receipts and
// read markers, polls, groups, channels and join requests, calendar events,
// rooms and room bookings, shared files and to-do lists.
//
// The service belongs to the main thread. Every operation with a completion
// calls it exactly once on the main thread; refusals made before touching the
// database (no signed-in user, an invalid argument) call it inside the call.
// Listener operations hand their registration to the caller, which keeps it
// and removes it; the service keeps none. Multi-step work (room bookings,
// series changes, calendar edits) runs as coroutines on the main thread.

#include "core/AppError.h"
#include "models/Channel.h"
#include "models/ChannelJoinRequest.h"
#include "models/ChatGroup.h"
#include "models/Church.h"
#include "models/ChurchRoom.h"
#include "models/Event.h"
#include "models/Message.h"
#include "models/Post.h"
#include "models/RoomReservation.h"
#include "models/SharedFileItem.h"
#include "models/TodoItem.h"
#include "models/TodoListSettings.h"
#include "models/UserProfile.h"
#include "platform/docdb/Client.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// A value or the error that kept it from being made.
template <typename T>
struct DbResult {
    std::optional<T> value;
    std::optional<AppError> error;
};

// One delivery of a chat's message listener. The first holds every message
// in `messages` (by createdAt, then id) and sets `initial`; each later one
// holds the messages that were added or changed (in list order) and the ids
// of those that left. A document that stops fitting the message record
// leaves the list.
struct MessageChanges {
    bool initial = false; // `messages` holds every message of the listened range
    QList<Message> messages;
    QList<Message> upserted;
    QStringList removedIds;
};

class DatabaseService {
public:
    using ErrorCompletion = std::function<void(const std::optional<AppError>&)>;
    // Join operations report a success flag and a German message.
    using JoinCompletion = std::function<void(bool success, const QString& message)>;
    // A transaction block: runs on the database's worker thread, possibly
    // several times; returns an error to abort.
    using TransactionBlock = std::function<std::optional<AppError>(docdb::Transaction&)>;

    // The process-wide service on the default database.
    static DatabaseService& shared();

    // A service on the given database (tests use one per client); without
    // one, the default database is taken on first use.
    explicit DatabaseService(docdb::Database* database = nullptr);

    docdb::Database& db();

    // The signed-in user's id (empty: nobody signed in) and display name.
    // Without a provider, the id is the database client's auth uid.
    void setCurrentUserIdProvider(std::function<QString()> provider);
    void setCurrentUserNameProvider(std::function<QString()> provider);
    // The device clock (tests inject a fixed one). Also read on the
    // database's worker thread, so it must be safe to call from there.
    void setClock(std::function<QDateTime()> clock);

    QString currentUserId() const;
    QDateTime now() const;

    // Errors.
    static AppError databaseError(const docdb::Error& error);
    // The host refused the read or write (the access rules).
    static bool isPermissionDenied(const std::optional<AppError>& error);
    static AppError urlError(int code); // -1000, -1008, -1011, -1013
    static AppError decodingError(const QString& detail);
    static AppError error(const QString& domain, int code, const QString& message = {});

    // --- Congregations, profiles, posts -------------------------------------
    void fetchChurch(const QString& id, std::function<void(const std::optional<Church>&)> completion);
    void getChurch(const QString& churchId,
                   std::function<void(const std::optional<Church>&, const std::optional<AppError>&)> completion);
    void fetchAllChurches(std::function<void(const QList<Church>&)> completion);
    void joinChurch(const QString& userId, const QString& churchId, ErrorCompletion completion);
    void fetchMembers(const QString& churchId, const QString& currentUserId,
                      std::function<void(const QList<UserProfile>&)> completion);
    void fetchUserName(const QString& userId, std::function<void(const std::optional<QString>&)> completion);
    void updateChurchICSUrl(const QString& churchId, const QString& icsUrl, ErrorCompletion completion);
    void fetchPosts(const QString& churchId,
                    std::function<void(const QList<Post>&, const std::optional<AppError>&)> completion);

    // --- Chat groups and direct chats ---------------------------------------
    void fetchGroups(const QString& userId,
                     std::function<void(const QList<ChatGroup>&, const std::optional<AppError>&)> completion);
    docdb::ListenerRegistration listenToGroups(const QString& userId,
                                               std::function<void(const QList<ChatGroup>&)> completion);
    // Returns the new conversation's id (empty when refused at once).
    QString createGroup(const ChatGroup& group, ErrorCompletion completion);
    void createDirectChat(const QString& currentUserId, const UserProfile& targetUser,
                          std::function<void(const std::optional<QString>& chatId,
                                             const std::optional<AppError>&)> completion);
    static QString directChatId(const QString& userA, const QString& userB);
    void addMembersToGroup(const QString& groupId, const QStringList& newMemberIds, ErrorCompletion completion);
    void removeMemberFromGroup(const QString& groupId, const QString& memberId, ErrorCompletion completion);
    void updateGroupDetails(const QString& groupId, const docdb::Map& updates, ErrorCompletion completion);
    void deleteGroup(const QString& groupId, ErrorCompletion completion);
    // Deletes a conversation with everything stored below it (messages,
    // shared files, to-dos, settings); with a channel id also that channel
    // and every chat of it. The conversations (and the channel) are first
    // marked with `deletionMarkField`, which hides them from every list and
    // closes them to new content, then their contents go in commits of at
    // most 500 deletions and the marked documents in the last one. A run
    // broken off midway leaves them hidden and marked; running it again
    // finishes the job.
    void deleteConversationWithContents(const QString& groupId, const std::optional<QString>& channelId,
                                        ErrorCompletion completion);
    static const QString deletionMarkField;
    // A document marked as being deleted.
    static bool isBeingDeleted(const docdb::Map& fields);
    // The error of a deletion that stopped after its mark was set.
    static AppError interruptedDeletion();
    void leaveGroupOrChannel(const QString& groupId, const std::optional<QString>& channelId,
                             const QString& userId, ErrorCompletion completion);

    // --- Messages ------------------------------------------------------------
    void fetchMessages(const QString& groupId,
                       std::function<void(const QList<Message>&, const std::optional<AppError>&)> completion);
    // Delivers the whole list (by createdAt, then id) on every change.
    docdb::ListenerRegistration listenToMessages(const QString& groupId,
                                                 std::function<void(const QList<Message>&)> completion);
    // Delivers only what changed: the whole list once, then the messages
    // added or changed and the ids that left. A delivery costs what changed,
    // not the size of the chat.
    docdb::ListenerRegistration listenToMessages(const QString& groupId,
                                                 std::function<void(const MessageChanges&)> completion);
    // A part of a chat by createdAt: from `since` (inclusive) to `until`
    // (exclusive); an absent end is open.
    struct MessageRange {
        std::optional<docdb::Timestamp> since;
        std::optional<docdb::Timestamp> until;
    };
    // The same for the messages of one range only, so that a room listens
    // to the part of its history that is loaded, not to all of it.
    docdb::ListenerRegistration listenToMessages(const QString& groupId, const MessageRange& range,
                                                 std::function<void(const MessageChanges&)> completion);
    // Where the `count` newest messages created before `before` (the
    // newest messages when absent) begin: the createdAt of the oldest of
    // them; none when there are fewer (they reach the start of the chat).
    void fetchMessageWindowStart(
        const QString& groupId, const std::optional<docdb::Timestamp>& before, int count,
        std::function<void(const std::optional<docdb::Timestamp>& start, const std::optional<AppError>&)> completion);
    // The createdAt of one message; none when it does not exist.
    void fetchMessageCreatedAt(
        const QString& groupId, const QString& messageId,
        std::function<void(const std::optional<docdb::Timestamp>&, const std::optional<AppError>&)> completion);
    // Applies a delivery to a list kept by createdAt, then id (as the
    // listener orders it); the first delivery replaces the list.
    static void applyMessageChanges(QList<Message>& messages, const MessageChanges& changes);
    // Where a message with that createdAt and id stands (or would stand)
    // in such a list.
    static qsizetype messagePosition(const QList<Message>& messages, const docdb::Timestamp& createdAt,
                                     const QString& id);
    void sendMessage(const QString& groupId, const Message& message, const std::optional<QString>& channelId,
                     ErrorCompletion completion);
    // Copies 1 to 100 messages of one chat into another chat the signed-in
    // user may write in, in one batch together with the target's summary.
    void forwardMessages(const QString& sourceGroupId, const QStringList& messageIds,
                         const QString& targetGroupId, ErrorCompletion completion);
    // The "lastMessageText" a sent message leaves in its conversation, if any.
    static std::optional<QString> lastMessagePreview(const Message& message);
    // A conversation's summary holds a short preview of its last message
    // (the host takes no longer one): `text` cut to that length, ending in
    // "…" when it was longer. Every write of "lastMessageText" goes through it.
    static QString summaryPreview(const QString& text);
    void changeMessage(const QString& groupId, const QString& messageId, const std::optional<QString>& text,
                       bool deleting, const std::optional<QString>& reaction, bool forceReaction,
                       ErrorCompletion completion);

    // --- Receipts, read marker, push acknowledgement ------------------------
    void markMessagesDelivered(const QString& groupId, const QString& userId, const QStringList& messageIds,
                               ErrorCompletion completion);
    void markMessagesRead(const QString& groupId, const QString& userId, const QStringList& messageIds,
                          ErrorCompletion completion);
    void markGroupAsRead(const QString& groupId, const QString& userId, const Message& message,
                         const std::optional<QString>& channelId);
    void acknowledgeChatPush(const QVariantMap& payload, ErrorCompletion completion);

    // --- Polls -----------------------------------------------------------------
    void voteInPoll(const QString& groupId, const QString& messageId, const QString& currentUserId,
                    const QString& optionId, bool allowMultiple, ErrorCompletion completion);
    void voteInFeedPoll(const QString& postId, const QString& currentUserId, const QString& optionId,
                        ErrorCompletion completion);

    // --- Event cards -------------------------------------------------------------
    void sendEventCardToChannel(const QString& churchId, const QString& channelId, const Event& event,
                                const QString& headerLabel, ErrorCompletion completion = {});
    void sendEventCardToGroup(const QString& groupId, const Event& event, bool chatOnly,
                              const QString& headerLabel, ErrorCompletion completion = {});
    static QString eventCardText(const Event& event, const QString& headerLabel);

    // --- Channels ------------------------------------------------------------------
    void fetchChannels(const QString& churchId, std::function<void(const QList<Channel>&)> completion);
    // The same read, reporting a failure instead of an empty list: the list
    // is empty and the error set then.
    void fetchChannelsReportingErrors(
        const QString& churchId, std::function<void(const QList<Channel>&, const std::optional<AppError>&)> completion);
    docdb::ListenerRegistration listenToChannels(const QString& churchId,
                                                 std::function<void(const QList<Channel>&)> completion);
    void fetchChannel(const QString& channelId, std::function<void(const std::optional<Channel>&)> completion);
    void joinChannel(const QString& channelId, const QString& userId, const std::optional<QString>& inviteCode,
                     JoinCompletion completion);
    void updateChannelWriters(const QString& channelId, const QStringList& writerIds, ErrorCompletion completion);
    void updateChannelLogo(const QString& channelId, const QString& logoUrl, ErrorCompletion completion);
    void deleteChannel(const QString& channelId, ErrorCompletion completion);

    // --- Channel join requests ------------------------------------------------------
    void requestChannelJoin(const QString& channelId, const QString& userId, const QString& userName,
                            const std::optional<QString>& userAvatarUrl, JoinCompletion completion);
    void fetchPendingJoinRequests(const QString& forUserId,
                                  std::function<void(const QList<ChannelJoinRequest>&)> completion);
    void acceptChannelJoinRequest(const ChannelJoinRequest& request, const QString& reviewerId,
                                  JoinCompletion completion);
    void rejectChannelJoinRequest(const ChannelJoinRequest& request, const QString& reviewerId,
                                  JoinCompletion completion);

    // --- Calendar events ---------------------------------------------------------------
    void fetchEvents(const QString& churchId,
                     std::function<void(const QList<Event>&, const std::optional<AppError>&)> completion);
    void createEvent(const Event& event, ErrorCompletion completion);
    void changeCalendarEvent(const Event& event, bool deleting, const std::optional<QSet<QString>>& selectedRoomIds,
                             ErrorCompletion completion);

    // --- Rooms and reservations ----------------------------------------------------------
    docdb::ListenerRegistration listenToChurchRooms(const QString& churchId,
                                                    std::function<void(const QList<ChurchRoom>&)> completion);
    docdb::ListenerRegistration listenToRoomReservations(
        const QString& churchId, std::function<void(const QList<RoomReservation>&)> completion);
    void addChurchRoom(const QString& churchId, const ChurchRoom& room, ErrorCompletion completion);
    // With a room id the room is replaced, without one it is added; its name
    // must be unique within the congregation.
    void saveRoomWithUniqueName(const QString& churchId, const std::optional<QString>& roomId,
                                const ChurchRoom& room, ErrorCompletion completion);
    void deleteChurchRoom(const QString& churchId, const QString& roomId, ErrorCompletion completion);
    static QString normalizedRoomName(const QString& name);

    void saveRoomReservations(const QList<RoomReservation>& reservations, const QString& churchId,
                              const std::optional<QString>& eventId, const std::optional<docdb::Map>& eventData,
                              const std::optional<QSet<QString>>& requiredRoomIds,
                              const QList<RoomReservation>& removing, ErrorCompletion completion);
    // Writes single bookings one after another, each its own commit with the
    // checks of saveRoomReservations, so that bookings of one room (a feed's)
    // never compete for its lock. `failed` runs on the main thread for each
    // refused booking; `completion` once after the last, with the last
    // refusal.
    void saveRoomReservationsInTurn(const QList<RoomReservation>& reservations,
                                    std::function<void(const AppError&)> failed, ErrorCompletion completion);
    void replaceReservationRooms(const RoomReservation& edited, const QSet<QString>& roomIds,
                                 ErrorCompletion completion);
    void deleteRoomReservation(const QString& churchId, const QString& reservationId, ErrorCompletion completion);

    // --- Shared files -------------------------------------------------------------------
    docdb::ListenerRegistration listenToSharedFiles(
        const QString& groupId, std::function<void(const QList<SharedFileItem>&)> completion);
    static QList<SharedFileItem> sharedFilesForParent(const QList<SharedFileItem>& items,
                                                            const std::optional<QString>& parentId);
    void sharedFolderHasChildren(const QString& groupId, const QString& folderId,
                                 std::function<void(bool, const std::optional<AppError>&)> completion);
    void addSharedFileItem(const QString& groupId, const SharedFileItem& item, ErrorCompletion completion);
    // `fields` holds exactly one of "name" or "parentId".
    void updateSharedFileItem(const QString& groupId, const QString& itemId, const docdb::Map& fields,
                              ErrorCompletion completion);
    void deleteSharedFileItem(const QString& groupId, const QString& itemId, ErrorCompletion completion);

    // --- Shared to-dos ---------------------------------------------------------------------
    docdb::ListenerRegistration listenToTodos(const QString& groupId,
                                              std::function<void(const QList<TodoItem>&)> completion);
    // The same listener, reporting a failure instead of an empty list: the
    // list is empty and the error set then.
    docdb::ListenerRegistration listenToTodosReportingErrors(
        const QString& groupId, std::function<void(const QList<TodoItem>&, const std::optional<AppError>&)> completion);
    void fetchTodoSettings(const QString& groupId, std::function<void(const TodoListSettings&)> completion);
    void saveTodoSettings(const QString& groupId, const TodoListSettings& settings, ErrorCompletion completion);
    void addTodo(const QString& groupId, const TodoItem& item,
                 std::function<void(const std::optional<QString>& todoId, const std::optional<AppError>&)> completion);
    void completeTodo(const QString& groupId, const QString& todoId, const QString& userId,
                      ErrorCompletion completion);
    void uncompleteTodo(const QString& groupId, const QString& todoId, ErrorCompletion completion);
    void setTodoVolunteer(const QString& groupId, const QString& todoId, const QString& userId, bool volunteering,
                          ErrorCompletion completion);
    void updateTodoAssignment(const QString& groupId, const QString& todoId, TodoAssignmentMode mode,
                              const std::optional<QString>& assignedUserId,
                              const std::optional<QString>& assignedUserName, ErrorCompletion completion);
    void deleteTodo(const QString& groupId, const QString& todoId, ErrorCompletion completion);

    // --- Coroutine forms of the database requests ---------------------------------------------
    QCoro::Task<DbResult<docdb::DocumentSnapshot>> getDocument(const docdb::DocumentReference& ref,
                                                               docdb::Source source = docdb::Source::Default);
    QCoro::Task<DbResult<docdb::QuerySnapshot>> getDocuments(const docdb::Query& query,
                                                             docdb::Source source = docdb::Source::Default);
    QCoro::Task<std::optional<AppError>> runTransaction(TransactionBlock block);
    QCoro::Task<std::optional<AppError>> runBatch(docdb::WriteBatch batch);
    // The error-to-completion form of a transaction.
    void runTransaction(TransactionBlock block, ErrorCompletion completion);

    // The booking commit and its helpers (used by the calendar, series and
    // room operations above).
    QCoro::Task<std::optional<AppError>> commitBookings(QList<RoomReservation> reservations, QString churchId,
                                                        std::optional<QString> eventId,
                                                        std::optional<docdb::Map> eventData,
                                                        QList<RoomReservation> removing);
    QCoro::Task<QList<RoomReservation>> resolveReservationNames(QList<RoomReservation> reservations);
    QCoro::Task<std::optional<QList<ChannelJoinRequest>>> pendingJoinRequests(QString forUserId);
    QCoro::Task<DbResult<QList<RoomReservation>>> reservationGroup(QString churchId, QString reservationId);

private:
    // Decodes the documents that fit the record, skipping the others.
    template <typename T>
    static QList<T> decodeAll(const docdb::QuerySnapshot& snapshot)
    {
        QList<T> out;
        for (const auto& doc : snapshot.documents()) {
            if (auto record = T::fromDocument(doc.id(), doc.data()))
                out.push_back(std::move(*record));
        }
        return out;
    }
    // Like decodeAll, without the documents marked as being deleted.
    template <typename T>
    static QList<T> decodeShown(const docdb::QuerySnapshot& snapshot)
    {
        QList<T> out;
        for (const auto& doc : snapshot.documents()) {
            if (isBeingDeleted(doc.data()))
                continue;
            if (auto record = T::fromDocument(doc.id(), doc.data()))
                out.push_back(std::move(*record));
        }
        return out;
    }
    // The record of an existing document that fits it.
    template <typename T>
    static std::optional<T> decode(const docdb::DocumentSnapshot& doc, QString* error = nullptr)
    {
        if (!doc.exists()) {
            if (error)
                *error = QStringLiteral("Dokument nicht gefunden: ") + doc.path();
            return std::nullopt;
        }
        return T::fromDocument(doc.id(), doc.data(), error);
    }
    // The document of a query result with this id, if any.
    static const docdb::DocumentSnapshot* findDocument(const docdb::QuerySnapshot& snapshot, const QString& id);
    static std::optional<AppError> toAppError(const std::optional<docdb::Error>& error);
    // Hands a database write's outcome to a completion as an AppError.
    static docdb::ErrorCallback forward(ErrorCompletion completion);
    static void logFailure(const QString& prefix, const AppError& error);
    // Ids become parts of document paths, so one that is not exactly one path
    // segment ("", ".", "..", anything with "/") would name another document.
    // The refusal of such ids, made before anything is read or written and
    // logged with the operation's name; `more` adds lists of ids.
    static std::optional<AppError> refuseIds(const char* operation, std::initializer_list<QString> ids,
                                             const QStringList& more = {});
    // Ids read from stored documents: those that can name a document; the
    // others are skipped with a logged line.
    static QStringList usableIds(const QStringList& ids, const char* context);
    static bool usableId(const QString& id, const char* context);
    // A read inside a transaction block, its failure as an AppError.
    static DbResult<docdb::DocumentSnapshot> read(docdb::Transaction& transaction,
                                                  const docdb::DocumentReference& ref);
    // Loose reads of stored fields: a value of another kind counts as absent.
    static QStringList stringList(const docdb::Value* value);       // list of texts, else empty
    static QMap<QString, QString> stringMap(const docdb::Value* value); // all entries texts, else empty
    static std::optional<QString> stringField(const docdb::DocumentSnapshot& doc, const QString& key);
    // Queues work onto the main thread's event loop.
    static void postToMainThread(std::function<void()> work);

    void writeReceipts(const QString& groupId, const QString& userId, const QStringList& messageIds, bool read,
                       ErrorCompletion completion);
    void sendGroupStep(const Message& message, const docdb::DocumentReference& messageRef,
                       const docdb::DocumentReference& groupRef, const std::optional<QString>& channelId,
                       const docdb::DocumentSnapshot& group, const std::optional<docdb::Error>& readError,
                       ErrorCompletion completion);
    Message eventCardMessage(const Event& event, bool chatOnly, const QString& headerLabel) const;
    void performChannelJoin(const QString& channelId, const QString& userId, const Channel& channel,
                            JoinCompletion completion);
    void syncUserToChannelGroup(const QString& channelId, const QString& userId);
    void decideJoinRequest(const ChannelJoinRequest& request, const QString& reviewerId, bool accept,
                           JoinCompletion completion);
    QCoro::Task<std::optional<AppError>> changeCalendarEventTask(Event event, bool deleting,
                                                                 std::optional<QSet<QString>> selectedRoomIds);
    QCoro::Task<std::optional<AppError>> saveRoomReservationsTask(
        QList<RoomReservation> reservations, QString churchId, std::optional<QString> eventId,
        std::optional<docdb::Map> eventData, std::optional<QSet<QString>> requiredRoomIds,
        QList<RoomReservation> removing);
    QCoro::Task<std::optional<AppError>> saveRoomReservationsInTurnTask(QList<RoomReservation> reservations,
                                                                        std::function<void(const AppError&)> failed);
    QCoro::Task<std::optional<AppError>> forwardMessagesTask(QString sourceGroupId, QStringList messageIds,
                                                             QString targetGroupId);
    QCoro::Task<std::optional<AppError>> replaceReservationRoomsTask(RoomReservation edited, QSet<QString> roomIds);
    QCoro::Task<std::optional<AppError>> deleteRoomReservationTask(QString churchId, QString reservationId);
    QCoro::Task<std::optional<AppError>> deleteConversationTask(QString groupId, std::optional<QString> channelId);
    // Finishes deletions that an earlier run of one of these admins broke off.
    void resumeBrokenDeletions(const docdb::QuerySnapshot& groups, const QString& userId);
    // Runs a task and hands its error to the completion on the main thread.
    static void finish(QCoro::Task<std::optional<AppError>> task, ErrorCompletion completion);

    docdb::Database* m_db = nullptr;
    std::function<QString()> m_currentUserId;
    std::function<QString()> m_currentUserName;
    std::function<QDateTime()> m_clock;
    QSet<QString> m_resumedDeletions; // conversations whose broken-off deletion this service took up
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0); // listeners that call back into the service watch it
};
