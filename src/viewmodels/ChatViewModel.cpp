/*
 * Keeps a member's conversation list and one open conversation current from three sources: the
 * local cache stores, DatabaseService and the hiddenChats documents. Groups are published from the
 * cache first, then from a one-time fetch merged over them, then from a live listener that
 * replaces the list. For the open conversation the full message list and the set of hidden ids are
 * held apart, and either of them changing rebuilds the published list through republishMessages().
 * Callbacks hold a QPointer and compare the group id they were started for, so late answers for a
 * closed room do not reach the screen.
 */
#include "viewmodels/ChatViewModel.h"

#include "cache/ChatCacheStore.h"
#include "cache/GroupChannelCacheStore.h"
#include "cache/HiddenChatMessagesStore.h"
#include "cache/SyncStateStore.h"
#include "services/AuthBackend.h"
#include "services/DatabaseService.h"

#include <QHash>

ChatViewModel::ChatViewModel(DatabaseService* dbService, docdb::Database* db, std::function<QString()> currentUid,
                             QObject* parent)
    : QObject(parent)
    , m_dbService(dbService)
    , m_db(db)
    , m_currentUid(currentUid ? std::move(currentUid)
                              : std::function<QString()>([] { return AuthBackend::shared()->currentUid(); }))
{
}

ChatViewModel::~ChatViewModel()
{
    // Covers the two listeners of the open conversation; the groups listener is independent of it
    // and has to be removed separately.
    stopListening();
    m_groupsListener.remove();
}

DatabaseService& ChatViewModel::dbService()
{
    return m_dbService ? *m_dbService : DatabaseService::shared();
}

docdb::DocumentReference ChatViewModel::hiddenChatRef(const QString& uid, const QString& groupId)
{
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    return db.collection(QStringLiteral("profiles")).document(uid).collection(QStringLiteral("hiddenChats")).document(groupId);
}

QList<ChatGroup> ChatViewModel::sortedByActivity(QList<ChatGroup> groups)
{
    // The comparison has to stay strict: with >= two groups of equal time would each come before
    // the other, which std::stable_sort does not allow.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ChatGroup& a, const ChatGroup& b) { return a.lastMessageAt > b.lastMessageAt; });
    return groups;
}

// --- Conversations --------------------------------------------------------------

void ChatViewModel::listenToGroups(const QString& userId)
{
    m_groupsListener.remove();
    m_groupsListener = {};

    QPointer<ChatViewModel> self(this);
    const QList<ChatGroup> cached = GroupChannelCacheStore::shared().loadGroups(userId);
    // Queued, so the cached list is published after this call has returned to the event loop. With
    // this as the context object, Qt drops the call if the model is destroyed first.
    QMetaObject::invokeMethod(this, [this, cached] {
        m_groups = cached;
        emit groupsChanged();
    }, Qt::QueuedConnection);

    dbService().fetchGroups(userId, [self, userId](const QList<ChatGroup>& fetched, const std::optional<AppError>&) {
        if (!self)
            return;
        // Merges by id with the fetched copy winning: held A and B plus fetched B and C give A,
        // the fetched B, and C. Groups without an id fall out. QHash has no useful order, hence
        // the sort before publishing.
        QHash<QString, ChatGroup> byId;
        for (const ChatGroup& group : self->m_groups) {
            if (group.id)
                byId.insert(*group.id, group);
        }
        for (const ChatGroup& group : fetched) {
            if (group.id)
                byId.insert(*group.id, group);
        }
        self->publishGroups(sortedByActivity(byId.values()), userId);
    });

    // Unlike the fetch above, a live delivery replaces the list as a whole, so a group that is no
    // longer delivered disappears here.
    m_groupsListener = dbService().listenToGroups(userId, [self, userId](const QList<ChatGroup>& groups) {
        if (self)
            self->publishGroups(sortedByActivity(groups), userId);
    });
}

void ChatViewModel::publishGroups(const QList<ChatGroup>& groups, const QString& userId)
{
    // The member is set before the signal because slots read groups() while it is being emitted.
    m_groups = groups;
    emit groupsChanged();
    GroupChannelCacheStore::shared().saveGroups(groups, userId);
    SyncStateStore::shared().markSynced(QStringLiteral("chat_groups_") + userId);
}

// --- Messages ----------------------------------------------------------------------

void ChatViewModel::listenToMessages(const QString& groupId)
{
    // Has to come before the new group id is set, since stopListening() resets m_currentGroupId
    // and the pending ids.
    stopListening();
    m_currentGroupId = groupId;
    const QString uid = m_currentUid();
    // The locally stored ids apply from the first delivery on, so hidden messages do not flash up
    // while the hiddenChats document is still on its way.
    m_hiddenMessageIds = HiddenChatMessagesStore::hiddenIds(uid, groupId);
    m_allMessages.clear();

    QPointer<ChatViewModel> self(this);
    if (!uid.isEmpty() && !docdb::Database::checkPath(QStringLiteral("profiles/%1/hiddenChats/%2").arg(uid, groupId), true)) {
        // Metadata events are asked for as well, because hiddenDocumentArrived() decides by
        // isFromCache. The callback also compares the account, so ids of one member are not stored
        // under another after a change of sign-in.
        m_visibilityListener = hiddenChatRef(uid, groupId).addSnapshotListener(
            docdb::MetadataChanges::Include,
            [self, uid, groupId](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
                if (error || !self || self->m_currentGroupId != groupId || self->m_currentUid() != uid)
                    return;
                self->hiddenDocumentArrived(snapshot);
            });
    }

    // The old room's messages are cleared before the new listener is attached; clearing afterwards
    // could wipe a delivery that had already arrived.
    m_messages.clear();
    emit messagesChanged();

    m_messageListener = dbService().listenToMessages(groupId, [self, groupId](const QList<Message>& messages) {
        if (!self || self->m_currentGroupId != groupId)
            return;
        self->m_allMessages = messages;
        self->republishMessages();
        // The cache receives the full list, hidden messages included; filtering happens only for
        // publication.
        ChatCacheStore::shared().saveMessages(self->m_allMessages, groupId);
        SyncStateStore::shared().markSynced(QStringLiteral("chat_messages_") + groupId);
    });
}

void ChatViewModel::hiddenDocumentArrived(const docdb::DocumentSnapshot& snapshot)
{
    // A cached absence says nothing about the server.
    if (snapshot.metadata().isFromCache && !snapshot.exists())
        return;
    const docdb::Value* ids = snapshot.get(QStringLiteral("messageIds"));
    const QStringList stored = ids ? ids->asStringList().value_or(QStringList()) : QStringList();
    // The document's list replaces the held ids, but ids whose write is still running are added
    // back. With a stored and b pending, the result is a and b; without the union b would reappear
    // until its write is done.
    m_hiddenMessageIds = QSet<QString>(stored.begin(), stored.end()) | m_pendingHiddenMessageIds;
    HiddenChatMessagesStore::save(m_hiddenMessageIds, m_currentUid(), *m_currentGroupId);
    republishMessages();
}

void ChatViewModel::republishMessages()
{
    m_messages = HiddenChatMessagesStore::visible(m_allMessages, m_hiddenMessageIds);
    emit messagesChanged();
}

void ChatViewModel::stopListening()
{
    m_messageListener.remove();
    m_messageListener = {};
    m_visibilityListener.remove();
    m_visibilityListener = {};
    m_pendingHiddenMessageIds.clear();
    m_currentGroupId.reset();
}

void ChatViewModel::deleteMessagesForMe(const QSet<QString>& ids)
{
    const QString uid = m_currentUid();
    if (!m_currentGroupId || uid.isEmpty() || ids.isEmpty())
        return;
    const QString groupId = *m_currentGroupId;
    // Only ids this call really hides may be undone later. With a already hidden and a and b
    // requested, this is just b, so a failed write brings back b and leaves a hidden.
    const QSet<QString> newlyHidden = ids - m_hiddenMessageIds;
    m_pendingHiddenMessageIds |= newlyHidden;
    m_hiddenMessageIds |= ids;
    HiddenChatMessagesStore::save(m_hiddenMessageIds, uid, groupId);
    republishMessages();

    docdb::Array union_;
    for (const QString& id : ids)
        union_.push_back(id);
    QPointer<ChatViewModel> self(this);
    hiddenChatRef(uid, groupId)
        .setData({{QStringLiteral("messageIds"), docdb::Value::arrayUnion(union_)},
                  {QStringLiteral("updatedAt"), docdb::Value::serverTimestamp()}},
                 true, [self, uid, groupId, newlyHidden](const std::optional<docdb::Error>& error) {
                     // Pending ids belong to the open room, so they are touched only while it is
                     // still shown. They are released on success and on failure alike.
                     const bool showing = self && self->m_currentGroupId == groupId;
                     if (showing)
                         self->m_pendingHiddenMessageIds -= newlyHidden;
                     if (!error)
                         return;
                     // The rollback starts from the store rather than from the model, so it also
                     // works when the room was closed or the model destroyed before the write
                     // failed.
                     const QSet<QString> kept = HiddenChatMessagesStore::hiddenIds(uid, groupId) - newlyHidden;
                     HiddenChatMessagesStore::save(kept, uid, groupId);
                     if (!showing || self->m_currentUid() != uid)
                         return;
                     self->m_hiddenMessageIds = kept;
                     self->republishMessages();
                     self->setErrorMessage(QStringLiteral("Nachrichten konnten nicht für dich gelöscht werden: ")
                                           + DatabaseService::databaseError(*error).localizedDescription());
                 });
}

void ChatViewModel::sendMessage(const QString& groupId, const QString& senderId, const QString& senderName,
                                const QString& content, const std::optional<QStringList>& mentionedUserIds,
                                const std::optional<QString>& channelId, const std::optional<MessageReply>& replyTo)
{
    Message message;
    message.senderId = senderId;
    message.senderName = senderName;
    message.text = content;
    message.mediaUrls = QStringList();
    message.attachmentUrls = QStringList();
    message.createdAt = docdb::Timestamp::now();
    message.groupId = groupId;
    message.deliveredTo = QStringList();
    message.readBy = QStringList();
    message.mentionedUserIds = mentionedUserIds;
    message.replyTo = replyTo;
    QPointer<ChatViewModel> self(this);
    // Nothing is added to m_messages here; a sent message becomes visible through the listener of
    // the open conversation. Only a failure is reported back.
    dbService().sendMessage(groupId, message, channelId, [self](const std::optional<AppError>& error) {
        if (self && error)
            self->setErrorMessage(QStringLiteral("Fehler beim Senden: ") + error->localizedDescription());
    });
}

void ChatViewModel::setErrorMessage(const QString& message)
{
    m_errorMessage = message;
    emit errorMessageChanged();
}

void ChatViewModel::clearErrorMessage()
{
    // Without a stored error no signal is sent, so clearing repeatedly causes no needless updates.
    if (!m_errorMessage)
        return;
    m_errorMessage.reset();
    emit errorMessageChanged();
}
