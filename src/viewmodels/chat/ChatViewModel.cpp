/*
 * Keeps the conversation list and the messages of the one open room, fed by database listeners and
 * mirrored into local caches. listenToMessages opens a room with its newest messages; extendWindow
 * adds older pages, each with its own listener. Their deliveries meet in messagesDelivered, which
 * maintains m_allMessages, hidden messages included, and m_messages, the visible part.
 * m_createdAtById holds the createdAt under which a message stands in those lists, so it must
 * change in step with them. Views follow messagesChanged and read m_lastChange. stopListening ends
 * the room and raises m_openCount, which makes late answers for it drop out.
 */
#include "viewmodels/chat/ChatViewModel.h"

#include "cache/ChatCacheStore.h"
#include "cache/GroupChannelCacheStore.h"
#include "cache/HiddenChatMessagesStore.h"
#include "cache/SyncStateStore.h"
#include "services/AuthBackend.h"
#include "services/DatabaseService.h"

#include <QHash>

#include <algorithm>

// Both pointers may be null, which selects the shared instances at the time of use. The uid is
// asked for through a function on each use, so callbacks that compare it notice a change of
// account.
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
    // Ends the listeners of the room only, so the conversation listener is removed separately.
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
    QMetaObject::invokeMethod(this, [this, cached] {
        m_groups = cached;
        emit groupsChanged();
    }, Qt::QueuedConnection);

    dbService().fetchGroups(userId, [self, userId](const QList<ChatGroup>& fetched, const std::optional<AppError>&) {
        if (!self)
            return;
        // The fetched groups are laid over those already held: with a and b held and only b
        // fetched, a stays and b is taken from the fetch. Groups without an id drop out here.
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

    // Unlike the fetch, the listener's list replaces the whole one, so a conversation missing from
    // it disappears.
    m_groupsListener = dbService().listenToGroups(userId, [self, userId](const QList<ChatGroup>& groups) {
        if (self)
            self->publishGroups(sortedByActivity(groups), userId);
    });
}

void ChatViewModel::publishGroups(const QList<ChatGroup>& groups, const QString& userId)
{
    m_groups = groups;
    emit groupsChanged();
    GroupChannelCacheStore::shared().saveGroups(groups, userId);
    SyncStateStore::shared().markSynced(QStringLiteral("chat_groups_") + userId);
}

// --- Messages ----------------------------------------------------------------------

void ChatViewModel::listenToMessages(const QString& groupId)
{
    // Has to come first: it closes the previous room by m_currentGroupId and raises m_openCount,
    // which is read as opening below.
    stopListening();
    m_currentGroupId = groupId;
    const QString uid = m_currentUid();
    m_hiddenMessageIds = HiddenChatMessagesStore::hiddenIds(uid, groupId);
    m_allMessages.clear();
    m_createdAtById.clear();

    QPointer<ChatViewModel> self(this);
    if (!uid.isEmpty() && !docdb::Database::checkPath(QStringLiteral("profiles/%1/hiddenChats/%2").arg(uid, groupId), true)) {
        m_visibilityListener = hiddenChatRef(uid, groupId).addSnapshotListener(
            docdb::MetadataChanges::Include,
            [self, uid, groupId](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
                if (error || !self || self->m_currentGroupId != groupId || self->m_currentUid() != uid)
                    return;
                self->hiddenDocumentArrived(snapshot);
            });
    }

    m_messages.clear();
    m_lastChange = MessageListChange{};
    emit messagesChanged();

    // The room listens to its newest messages only: first where they begin,
    // then from there on. Without that start (a failed read) it listens to
    // every message.
    const quint64 opening = m_openCount;
    // Held until the newest messages have arrived, so that no page and no jump starts before them;
    // a jump asked for meanwhile can wait in m_wantedMessageId.
    m_loadingOlder = true;
    dbService().fetchMessageWindowStart(
        groupId, std::nullopt, firstWindow,
        [self, groupId, opening](const std::optional<docdb::Timestamp>& start, const std::optional<AppError>&) {
            // The group id alone would let an answer through that belongs to an earlier opening of
            // the same room; the count tells them apart.
            if (!self || self->m_openCount != opening || self->m_currentGroupId != groupId)
                return;
            self->m_windowStart = start;
            self->m_windowKnown = true;
            self->m_messageListener = self->dbService().listenToMessages(
                groupId, DatabaseService::MessageRange{start, std::nullopt},
                std::function<void(const MessageChanges&)>([self, groupId, opening](const MessageChanges& changes) {
                    if (!self || self->m_openCount != opening || self->m_currentGroupId != groupId)
                        return;
                    self->messagesDelivered(changes, groupId);
                    if (changes.initial && !self->m_newestArrived) {
                        self->m_newestArrived = true;
                        self->m_loadingOlder = false;
                        emit self->olderMessagesChanged();
                        self->continueWantedJump();
                    }
                }));
        });
}

void ChatViewModel::loadOlderMessages()
{
    // Does nothing while the start is unknown or when the window already has no lower end.
    if (m_windowStart)
        extendWindow(*m_windowStart, pageSize);
}

// Loads back as far as the given message and up to half a page beyond it. Nothing happens if the
// message is already loaded, even as a hidden one, or if there is nothing older.
void ChatViewModel::loadMessagesAround(const QString& messageId)
{
    if (!m_currentGroupId || messageId.isEmpty() || m_createdAtById.contains(messageId) || !hasOlderMessages())
        return;
    if (m_loadingOlder) {
        // Only the latest wish is kept; continueWantedJump takes it up when the running load has
        // delivered.
        m_wantedMessageId = messageId;
        return;
    }
    QPointer<ChatViewModel> self(this);
    const quint64 opening = m_openCount;
    dbService().fetchMessageCreatedAt(
        *m_currentGroupId, messageId,
        [self, opening](const std::optional<docdb::Timestamp>& createdAt, const std::optional<AppError>&) {
            if (!self || self->m_openCount != opening || !createdAt || !self->m_windowStart)
                return;
            if (*createdAt >= *self->m_windowStart)
                return; // loaded, or arriving with the pages that load now
            self->extendWindow(*createdAt, pageSize / 2);
        });
}

void ChatViewModel::continueWantedJump()
{
    // Emptied before the call, because loadMessagesAround may set it again.
    if (auto wanted = std::exchange(m_wantedMessageId, std::nullopt))
        loadMessagesAround(*wanted);
}

// Asks for a start up to count messages before the given time, then listens from there to the old
// start, so the loaded stretch has no gap. With a window from 12:00 and a jump to 9:00, the start
// may be found at 8:30: the page covers 8:30 to 12:00, and the window then begins at 8:30.
void ChatViewModel::extendWindow(const docdb::Timestamp& before, int count)
{
    // Pages wait for the newest messages because that first delivery replaces m_allMessages and
    // would wipe out a page already added.
    if (!m_currentGroupId || !m_newestArrived || !m_windowStart || m_loadingOlder)
        return;
    const QString groupId = *m_currentGroupId;
    const docdb::Timestamp until = *m_windowStart;
    const quint64 opening = m_openCount;
    m_loadingOlder = true;
    emit olderMessagesChanged();
    QPointer<ChatViewModel> self(this);
    dbService().fetchMessageWindowStart(
        groupId, std::min(before, until), count,
        [self, groupId, until, opening](const std::optional<docdb::Timestamp>& start,
                                        const std::optional<AppError>& error) {
            if (!self || self->m_openCount != opening)
                return;
            if (error) {
                self->m_loadingOlder = false;
                emit self->olderMessagesChanged();
                return;
            }
            // Lets only the first full delivery of this page end the loading; a repeated one must
            // not release the flag while a later page holds it.
            auto first = std::make_shared<bool>(true);
            self->m_pageListeners.push_back(self->dbService().listenToMessages(
                groupId, DatabaseService::MessageRange{start, until},
                std::function<void(const MessageChanges&)>([self, groupId, opening, first](const MessageChanges& changes) {
                    if (!self || self->m_openCount != opening || self->m_currentGroupId != groupId)
                        return;
                    if (!changes.initial) {
                        self->messagesDelivered(changes, groupId);
                        return;
                    }
                    // A page's first delivery adds to the loaded messages.
                    MessageChanges added;
                    // Passed on as upserts, since messagesDelivered takes an initial delivery for
                    // the whole list and would drop the other pages.
                    added.upserted = changes.messages;
                    self->messagesDelivered(added, groupId);
                    if (std::exchange(*first, false)) {
                        self->m_loadingOlder = false;
                        emit self->olderMessagesChanged();
                        self->continueWantedJump();
                    }
                })));
            // An empty start means the page has no lower end, and further calls return at the
            // guard.
            self->m_windowStart = start;
        });
}

namespace {

// Where the message with that id and createdAt stands in a list kept by
// createdAt, then id; -1 when it is not there.
qsizetype positionOf(const QList<Message>& messages, const docdb::Timestamp& createdAt, const QString& id)
{
    // messagePosition gives the place where such a message belongs, which can be the end of the
    // list or the place of another message, hence both checks.
    const qsizetype at = DatabaseService::messagePosition(messages, createdAt, id);
    return at < messages.size() && messages[at].id == id ? at : -1;
}

} // namespace

// An initial delivery replaces the whole list and makes the view start afresh. Any other is worked
// in row by row, removals before upserts, and m_lastChange then names the visible messages that
// were inserted, updated or removed.
void ChatViewModel::messagesDelivered(const MessageChanges& changes, const QString& groupId)
{
    if (changes.initial) {
        m_allMessages = changes.messages;
        m_createdAtById.clear();
        m_createdAtById.reserve(m_allMessages.size());
        for (const Message& message : std::as_const(m_allMessages)) {
            if (message.id)
                m_createdAtById.insert(*message.id, message.createdAt);
        }
        republishMessages();
        ChatCacheStore::shared().saveMessages(m_allMessages, groupId);
        SyncStateStore::shared().markSynced(QStringLiteral("chat_messages_") + groupId);
        m_syncMarked.start();
        return;
    }

    // The cache keeps the newest rows of the whole list: a row that leaves
    // them lets an older one in.
    const qsizetype window = ChatCacheStore::shared().maxMessagesPerChat;
    int leftWindow = 0;
    MessageListChange change;
    change.reset = false;
    // Finds the place by the createdAt noted in m_createdAtById, so the id must still be there
    // with its old time when this is called.
    auto take = [this](QList<Message>& list, const QString& id) -> std::optional<Message> {
        const auto known = m_createdAtById.constFind(id);
        if (known == m_createdAtById.constEnd())
            return std::nullopt;
        const qsizetype at = positionOf(list, *known, id);
        if (at < 0)
            return std::nullopt;
        return list.takeAt(at);
    };

    for (const QString& id : changes.removedIds) {
        const auto known = m_createdAtById.constFind(id);
        if (known == m_createdAtById.constEnd())
            continue;
        const qsizetype at = positionOf(m_allMessages, *known, id);
        if (at >= 0) {
            // Counts the rows lost from the newest ones. With a window of 3 and messages 0 to 4,
            // removing 3 counts, as 3 >= 5 - 3. Four remain, the window now begins at 1, and that
            // row is added to cacheRows below.
            if (at >= m_allMessages.size() - window)
                ++leftWindow;
            m_allMessages.removeAt(at);
        }
        if (take(m_messages, id))
            change.removed << id;
        // Comes last, because both lookups above need the old time.
        m_createdAtById.remove(id);
    }

    for (const Message& message : changes.upserted) {
        if (!message.id)
            continue;
        const QString& id = *message.id;
        const bool hidden = m_hiddenMessageIds.contains(id);
        const auto known = m_createdAtById.constFind(id);
        if (known != m_createdAtById.constEnd() && *known == message.createdAt) {
            // Changed where it stands: receipts, reactions, edits, a settled write.
            const qsizetype at = positionOf(m_allMessages, message.createdAt, id);
            if (at >= 0)
                m_allMessages[at] = message;
            if (!hidden) {
                const qsizetype shown = positionOf(m_messages, message.createdAt, id);
                // An unchanged row is not reported. std::as_const keeps the mere comparison from
                // detaching a shared list.
                if (shown >= 0 && !(std::as_const(m_messages)[shown] == message)) {
                    m_messages[shown] = message;
                    change.updated << id;
                }
            }
            continue;
        }
        bool wasShown = false;
        if (known != m_createdAtById.constEnd()) {
            // Its createdAt moved: it leaves its place for a new one.
            take(m_allMessages, id);
            wasShown = take(m_messages, id).has_value();
        }
        m_allMessages.insert(DatabaseService::messagePosition(m_allMessages, message.createdAt, id), message);
        m_createdAtById.insert(id, message.createdAt);
        if (hidden) {
            if (wasShown)
                change.removed << id;
            continue;
        }
        m_messages.insert(DatabaseService::messagePosition(m_messages, message.createdAt, id), message);
        if (wasShown) {
            // A moved message is named in both lists: it leaves its old row and enters a new one.
            change.removed << id;
            change.inserted << id;
        } else {
            change.inserted << id;
        }
    }

    QList<Message> cacheRows = changes.upserted;
    const qsizetype windowStart = std::max<qsizetype>(0, m_allMessages.size() - window);
    for (qsizetype i = windowStart; i < std::min(m_allMessages.size(), windowStart + leftWindow); ++i)
        cacheRows << m_allMessages[i];
    ChatCacheStore::shared().updateMessages(cacheRows, changes.removedIds, groupId);
    // Storing the date rewrites the settings file: once a minute is enough
    // for a chat that keeps receiving.
    if (!m_syncMarked.isValid() || m_syncMarked.hasExpired(60'000)) {
        SyncStateStore::shared().markSynced(QStringLiteral("chat_messages_") + groupId);
        m_syncMarked.start();
    }

    // Changes to hidden messages end here: m_allMessages and the cache have them, but the view has
    // nothing to redraw.
    if (change.inserted.isEmpty() && change.updated.isEmpty() && change.removed.isEmpty())
        return;
    m_lastChange = change;
    emit messagesChanged();
}

// Null for an unknown or hidden message. The pointer leads into m_messages, so it must not be kept
// past the next change of that list.
const Message* ChatViewModel::messageById(const QString& id) const
{
    const qsizetype at = indexOfMessage(id);
    return at < 0 ? nullptr : &m_messages[at];
}

qsizetype ChatViewModel::indexOfMessage(const QString& id) const
{
    if (m_hiddenMessageIds.contains(id))
        return -1;
    const auto known = m_createdAtById.constFind(id);
    if (known == m_createdAtById.constEnd())
        return -1;
    return positionOf(m_messages, *known, id);
}

void ChatViewModel::hiddenDocumentArrived(const docdb::DocumentSnapshot& snapshot)
{
    // A cached absence says nothing about the server.
    if (snapshot.metadata().isFromCache && !snapshot.exists())
        return;
    // Without a usable messageIds field only the ids still being written stay hidden. Those are
    // joined in because a snapshot may be older than their write.
    const docdb::Value* ids = snapshot.get(QStringLiteral("messageIds"));
    const QStringList stored = ids ? ids->asStringList().value_or(QStringList()) : QStringList();
    m_hiddenMessageIds = QSet<QString>(stored.begin(), stored.end()) | m_pendingHiddenMessageIds;
    HiddenChatMessagesStore::save(m_hiddenMessageIds, m_currentUid(), *m_currentGroupId);
    republishMessages();
}

// Rebuilds the visible list after a full delivery or a change of the hidden ids. No single rows
// can be named then, so a fresh MessageListChange goes out with it.
void ChatViewModel::republishMessages()
{
    m_messages = HiddenChatMessagesStore::visible(m_allMessages, m_hiddenMessageIds);
    m_lastChange = MessageListChange{};
    emit messagesChanged();
}

// Can be called with no room open. The messages themselves stay in the lists until
// listenToMessages clears them.
void ChatViewModel::stopListening()
{
    m_messageListener.remove();
    m_messageListener = {};
    for (docdb::ListenerRegistration& page : m_pageListeners)
        page.remove();
    m_pageListeners.clear();
    m_windowStart.reset();
    m_windowKnown = false;
    m_newestArrived = false;
    m_loadingOlder = false;
    m_wantedMessageId.reset();
    ++m_openCount;
    m_visibilityListener.remove();
    m_visibilityListener = {};
    m_pendingHiddenMessageIds.clear();
    // Needs the group id, hence before the reset.
    if (m_currentGroupId)
        ChatCacheStore::shared().close(*m_currentGroupId);
    m_currentGroupId.reset();
}

void ChatViewModel::deleteMessagesForMe(const QSet<QString>& ids)
{
    const QString uid = m_currentUid();
    if (!m_currentGroupId || uid.isEmpty() || ids.isEmpty())
        return;
    const QString groupId = *m_currentGroupId;
    // Only ids that were not hidden before are taken back on failure. With a hidden and a and b
    // deleted, this is b: a failed write brings b back and leaves a hidden.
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
                     // The answer may come after the room was left. The set in memory then belongs
                     // to no room or another one and stays as it is, while the local store is
                     // still corrected under uid and groupId.
                     const bool showing = self && self->m_currentGroupId == groupId;
                     if (showing)
                         self->m_pendingHiddenMessageIds -= newlyHidden;
                     if (!error)
                         return;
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
    // The message is not put into the lists here; it shows once a listener delivers it. An error
    // only sets the error message.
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
    if (!m_errorMessage)
        return;
    m_errorMessage.reset();
    emit errorMessageChanged();
}
