/*
 * Runs one open chat room on top of a ChatViewModel that holds the messages, groups and error
 * text. The view model's signals come in through messagesArrived, groupsArrived and a forwarded
 * error signal, which refresh the selection, member names and channel before widgets are told.
 * User actions go the other way, to the DatabaseService or the view model, and failures return as
 * error text. start() attaches the listeners, while appear() and disappear() switch the visibility
 * flag that read receipts depend on. Receipts are tried again whenever messages, visible rows,
 * window focus or the tab change, so markIncoming must stay cheap and repeatable.
 */
#include "viewmodels/chat/ChatRoomState.h"

#include "cache/FeedMediaCacheStore.h"
#include "core/utilities/Mentions.h"
#include "platform/docdb/Client.h"
#include "services/AuthBackend.h"
#include "services/AvatarPreloadService.h"
#include "services/DatabaseService.h"
#include "services/StorageService.h"
#include "viewmodels/chat/ChatViewModel.h"

#include <QCollator>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

QString chatRoomTabTitle(ChatRoomTab tab)
{
    return tab == ChatRoomTab::chat ? QStringLiteral("Chat") : QStringLiteral("Dateien");
}

namespace {

// Accepted ids are passed to document() as a document name, so an empty id or one holding a slash
// is turned away first: "u1" passes, "a/b" does not.
bool isUsableId(const QString& id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/'));
}

QStringList usableIds(const QStringList& ids)
{
    // Bad ids are logged and dropped one by one, so a single broken entry doesn't keep the other
    // members from loading. Order and duplicates stay as given.
    QStringList out;
    for (const QString& id : ids) {
        if (isUsableId(id))
            out << id;
        else
            qWarning().noquote() << QStringLiteral("⚠️ Mitglieds-ID übersprungen: ") + id;
    }
    return out;
}

} // namespace

ChatRoomState::ChatRoomState(QString groupId, QString groupName, bool isDirect, ChatRoomContext context,
                             QObject* parent)
    : QObject(parent)
    , m_groupId(std::move(groupId))
    , m_groupName(std::move(groupName))
    , m_isDirect(isDirect)
    , m_context(std::move(context))
{
    // A room without the account would store every message under a made-up
    // sender name.
    if (!m_context.hasAccount())
        throw std::invalid_argument("chat room opened without the signed-in account");
    // Empty callbacks are replaced here because calling an empty std::function throws
    // std::bad_function_call. The defaults also end up in context(), which other rooms take over.
    if (!m_context.profileChurchId)
        m_context.profileChurchId = [] { return std::optional<QString>(); };
    if (!m_context.prefetch) {
        // Photos and videos into the media cache; attachment copies into the
        // same app cache, named by the address's hash, where the document
        // viewer finds them.
        m_context.prefetch = [](const QList<QUrl>& images, const QList<QUrl>& videos, const QList<QUrl>& documents) {
            FeedMediaCacheStore::shared().prefetchImages(images);
            FeedMediaCacheStore::shared().prefetchFiles(videos, QStringLiteral("mp4"));
            if (!documents.isEmpty())
                FeedMediaCacheStore::shared().prefetchFiles(documents, QStringLiteral("bin"));
        };
    }
    if (!m_context.preloadAvatars)
        m_context.preloadAvatars = [](const QStringList& ids) { AvatarPreloadService::shared().loadProfilesAndAvatars(ids); };
    // A view model handed in is only borrowed and has to outlive this room. Otherwise the room
    // creates its own and keeps it in m_ownViewModel; m_viewModel points at the one in use either
    // way, so the other methods needn't know the difference.
    if (m_context.viewModel) {
        m_viewModel = m_context.viewModel;
    } else {
        m_ownViewModel = std::make_unique<ChatViewModel>(m_context.dbService, m_context.db, m_context.currentUid);
        m_viewModel = m_ownViewModel.get();
    }
    // Connected in the constructor, before start() attaches any listener, so the first batch of
    // messages or groups is not missed.
    connect(m_viewModel, &ChatViewModel::messagesChanged, this, &ChatRoomState::messagesArrived);
    connect(m_viewModel, &ChatViewModel::groupsChanged, this, &ChatRoomState::groupsArrived);
    connect(m_viewModel, &ChatViewModel::errorMessageChanged, this, &ChatRoomState::errorChanged);
}

// Defined here and not in the header because the unique_ptr to ChatViewModel needs the complete
// type to delete it, and the header only forward-declares it.
ChatRoomState::~ChatRoomState() = default;

QString ChatRoomState::uid() const
{
    // Asked anew on each call instead of being stored, so a change of account shows up at the next
    // use. Methods that continue in a callback take one copy first and work with that.
    return m_context.currentUid();
}

DatabaseService& ChatRoomState::db()
{
    return m_context.dbService ? *m_context.dbService : DatabaseService::shared();
}

docdb::Database& ChatRoomState::database()
{
    // An explicit database wins, then the one belonging to the injected service, then the global
    // instance. This keeps direct reads and service calls on the same database when only a service
    // was injected.
    if (m_context.db)
        return *m_context.db;
    return m_context.dbService ? m_context.dbService->db() : docdb::Database::instance();
}

StorageService& ChatRoomState::storage()
{
    return m_context.storage ? *m_context.storage : StorageService::shared();
}

QString ChatRoomState::senderName() const
{
    return m_context.profileName().value_or(QStringLiteral("Unbekannt"));
}

QString ChatRoomState::accountDisplayName() const
{
    return m_context.accountDisplayName ? m_context.accountDisplayName() : QString();
}

// --- Lifecycle -------------------------------------------------------------------

void ChatRoomState::start()
{
    const QString user = uid();
    // The pair of room and user decides whether listening starts again. With "g1:u1" stored, a
    // second start() for u1 does nothing, while a switch to u2 gives "g1:u2" and attaches both
    // listeners anew.
    const QString identity = m_groupId + QLatin1Char(':') + user;
    if (identity == m_listenIdentity)
        return;
    m_listenIdentity = identity;
    m_viewModel->listenToMessages(m_groupId);
    // Without a user only the messages are listened to. Once somebody signs in, the identity
    // differs and the next start() adds the groups.
    if (!user.isEmpty())
        m_viewModel->listenToGroups(user);
}

void ChatRoomState::appear()
{
    m_roomIsVisible = true;
    loadMemberProfiles();
    if (!uid().isEmpty()) {
        // Passing this as the context object cancels the timer if the room is destroyed within the
        // half second. If the room was merely left, markIncoming sees the cleared visibility flag
        // and writes nothing.
        QTimer::singleShot(500, this, [this] {
            markIncoming();
            prefetchMediaForCurrentMessages();
        });
    }
    loadChannelIfNeeded();
}

void ChatRoomState::disappear()
{
    m_roomIsVisible = false;
    // Besides stopping receipts, the empty set makes the next report count as a change. If the old
    // ids stayed, setVisibleMessageIds would ignore the same rows after a return and leave them
    // unmarked.
    m_visibleMessageIds.clear();
}

void ChatRoomState::setWindowActive(bool active)
{
    if (m_windowActive == active)
        return;
    m_windowActive = active;
    // Rows that arrived while the window was in the background were held back by markIncoming, so
    // they are marked now.
    if (active)
        markIncoming();
}

void ChatRoomState::setReduceTransparency(bool on)
{
    if (m_reduceTransparency == on)
        return;
    m_reduceTransparency = on;
    emit changed();
}

// Drops selected ids whose messages are no longer loaded, then announces the new list and tries
// the receipts. The selection is corrected before messagesChanged goes out, so listeners redrawing
// on that signal don't see ids without a message.
void ChatRoomState::messagesArrived()
{
    // Looks up the selected ids (at most 100) rather than walking the list.
    QSet<QString> kept;
    for (const QString& id : std::as_const(m_selectedMessageIds)) {
        if (m_viewModel->indexOfMessage(id) >= 0)
            kept.insert(id);
    }
    if (kept != m_selectedMessageIds) {
        m_selectedMessageIds = kept;
        emit selectionChanged();
    }
    emit messagesChanged();
    markIncoming();
}

void ChatRoomState::groupsArrived()
{
    const qsizetype count = m_viewModel->groups().size();
    emit changed();
    // m_groupCount starts at -1, so even a first delivery of zero groups counts as a change and
    // loads the members. Later deliveries with the same number of groups only emit changed(),
    // which avoids reading every profile again for each small group update.
    if (count != m_groupCount) {
        m_groupCount = count;
        loadMemberProfiles();
        // A channel's chat opened before the conversations arrived learns
        // its channel now, so its write rule is the channel's.
        if (m_roomIsVisible && !m_relatedChannel)
            loadChannelIfNeeded();
    }
}

// --- The conversation ---------------------------------------------------------------

std::optional<ChatGroup> ChatRoomState::currentGroup() const
{
    // Returns a copy, so callers may keep it across callbacks even if the view model replaces its
    // list. It is empty until the groups have arrived, and callers have to cope with that.
    for (const ChatGroup& group : m_viewModel->groups()) {
        if (group.id == m_groupId)
            return group;
    }
    return std::nullopt;
}

// The first matching rule decides. Direct chats are open. A channel with loaded details admits its
// creator and its writers: with createdBy "u1" and writerIds ["u2"], u1 and u2 may write and u3 is
// locked out. Without loaded channel details the group's own read-only flag applies, which admits
// only admins. An unknown group counts as open.
bool ChatRoomState::isLocked(bool isDirect, const std::optional<ChatGroup>& group,
                             const std::optional<Channel>& channel, const QString& uid)
{
    if (isDirect)
        return false;
    if (group && group->isChannel.value_or(false) && channel)
        return !(channel->createdBy == uid || channel->writerIds.value_or(QStringList()).contains(uid));
    if (!group)
        return false;
    if (group->isReadOnlyForMembers.value_or(false))
        return !group->adminIds.value_or(QStringList()).contains(uid);
    return false;
}

bool ChatRoomState::isChatLocked() const
{
    return isLocked(m_isDirect, currentGroup(), m_relatedChannel, uid());
}

void ChatRoomState::loadMemberProfiles()
{
    // The already loaded group saves a read. Only when it is missing or lists no members is the
    // group document fetched, and then any error, missing document or empty list leaves the
    // current member data as it is.
    const std::optional<ChatGroup> group = currentGroup();
    if (group && !group->memberIds.isEmpty()) {
        processMemberIds(group->memberIds);
        return;
    }
    if (!isUsableId(m_groupId))
        return;
    // The answer may come after the room has been closed. A QPointer turns null when its object is
    // destroyed, which a captured this would not.
    QPointer<ChatRoomState> self(this);
    database().collection(QStringLiteral("groups")).document(m_groupId).getDocument(
        [self](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (!self || error || !snapshot.exists())
                return;
            const docdb::Value* value = snapshot.get(QStringLiteral("memberIds"));
            const std::optional<QStringList> ids = value ? value->asStringList() : std::nullopt;
            if (!ids || ids->isEmpty())
                return;
            self->processMemberIds(*ids);
        });
}

void ChatRoomState::processMemberIds(const QStringList& givenIds)
{
    const QStringList ids = usableIds(givenIds);
    if (ids.isEmpty())
        return;
    if (m_context.preloadAvatars)
        m_context.preloadAvatars(ids);

    // Gathers the results of all profile reads, which may finish in any order. The shared pointer
    // keeps it alive until the last callback is done, even if the room is gone by then.
    struct Collected {
        QMap<QString, QString> names;
        QMap<QString, QString> avatars;
        QList<MentionMember> mentions;
        int remaining = 0;
    };
    auto collected = std::make_shared<Collected>();
    // Set to the full number before the first read starts. Counting up inside the loop could reach
    // zero early if an answer came at once, and the result would be published incomplete.
    collected->remaining = int(ids.size());
    const QString user = uid();
    QPointer<ChatRoomState> self(this);
    auto finish = [self, collected] {
        // Every read ends here, whether it succeeded or not. With three ids and one failed read
        // the counter goes 3, 2, 1, 0, and the third call publishes the two names found.
        if (--collected->remaining > 0 || !self)
            return;
        // Compares by the rules of the user's locale and ignores case, so umlauts sort where
        // readers expect them and not by character code. Equal names keep their order of arrival.
        QCollator collator{QLocale()};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        QList<MentionMember> sorted = collected->mentions;
        std::stable_sort(sorted.begin(), sorted.end(), [&collator](const MentionMember& a, const MentionMember& b) {
            return collator.compare(a.fullName, b.fullName) < 0;
        });
        // All three collections are replaced together and announced once, so widgets don't show a
        // half-loaded member list.
        self->m_memberNameMap = collected->names;
        self->m_memberAvatars = collected->avatars;
        self->m_mentionMembers = sorted;
        emit self->membersChanged();
    };
    for (const QString& id : ids) {
        database().collection(QStringLiteral("profiles")).document(id).getDocument(
            [collected, finish, id, user](const docdb::DocumentSnapshot& snapshot,
                                          const std::optional<docdb::Error>& error) {
                if (!error && snapshot.exists()) {
                    const docdb::Value* nameValue = snapshot.get(QStringLiteral("fullName"));
                    const QString name = (nameValue ? nameValue->asString().value_or(QString()) : QString()).trimmed();
                    const docdb::Value* avatarValue = snapshot.get(QStringLiteral("avatarUrl"));
                    const std::optional<QString> avatar = avatarValue ? avatarValue->asString() : std::nullopt;
                    // A profile without a name after trimming is left out altogether, its avatar
                    // too. The signed-in user stays in the name and avatar maps but not among the
                    // mention suggestions.
                    if (!name.isEmpty()) {
                        collected->names.insert(id, name);
                        if (avatar)
                            collected->avatars.insert(id, *avatar);
                        if (id != user)
                            collected->mentions.append(MentionMember {id, name, avatar});
                    }
                }
                finish();
            });
    }
}

void ChatRoomState::loadChannelIfNeeded()
{
    // Does nothing until the group is known and marked as a channel with an id. groupsArrived
    // calls it again for that reason as long as no channel has been stored.
    const std::optional<ChatGroup> group = currentGroup();
    if (!group || !group->isChannel.value_or(false) || !group->channelId)
        return;
    if (!isUsableId(*group->channelId)) {
        qWarning().noquote() << QStringLiteral("⚠️ Kanal-ID übersprungen: ") + *group->channelId;
        return;
    }
    QPointer<ChatRoomState> self(this);
    db().fetchChannel(*group->channelId, [self](const std::optional<Channel>& channel) {
        if (!self)
            return;
        // An absent result is stored as well; isLocked then falls back to the group's read-only
        // flag.
        self->m_relatedChannel = channel;
        emit self->changed();
    });
}

QMap<QString, QString> ChatRoomState::effectiveMemberNames() const
{
    // One source or the other is used as a whole, they are never merged. As soon as a single
    // profile name is loaded, the group document's names no longer count.
    if (!m_memberNameMap.isEmpty())
        return m_memberNameMap;
    const std::optional<ChatGroup> group = currentGroup();
    return group ? group->memberNames.value_or(QMap<QString, QString>()) : QMap<QString, QString>();
}

QMap<QString, QString> ChatRoomState::effectiveMemberAvatars() const
{
    if (!m_memberAvatars.isEmpty())
        return m_memberAvatars;
    const std::optional<ChatGroup> group = currentGroup();
    return group ? group->memberAvatars.value_or(QMap<QString, QString>()) : QMap<QString, QString>();
}

// --- Tabs, quick actions, sheets ---------------------------------------------------------

void ChatRoomState::setSelectedRoomTab(ChatRoomTab tab)
{
    if (m_selectedRoomTab == tab)
        return;
    m_selectedRoomTab = tab;
    emit changed();
    // Receipts are held back while the files tab is open, so coming back to the chat has to catch
    // up on them.
    if (tab == ChatRoomTab::chat)
        markIncoming();
}

QList<ChatQuickAction> ChatRoomState::actionListForCurrentChat() const
{
    // Direct chats get these four actions, other rooms six, because mentioning somebody and polls
    // are added for groups. handleQuickAction also covers actions that are not offered here.
    QList<ChatQuickAction> actions {ChatQuickAction::photoVideo, ChatQuickAction::document, ChatQuickAction::todo,
                                    ChatQuickAction::event};
    if (!m_isDirect)
        actions << ChatQuickAction::mentionUser << ChatQuickAction::poll;
    return actions;
}

void ChatRoomState::handleQuickAction(ChatQuickAction action)
{
    switch (action) {
    case ChatQuickAction::photoVideo:
        openSheet(ChatRoomSheet::photoPicker);
        break;
    case ChatQuickAction::document:
        openSheet(ChatRoomSheet::filePicker);
        break;
    case ChatQuickAction::mentionUser:
        // Only one mention is started this way: a text that already has an "@" anywhere is left
        // alone. "Hallo" becomes "Hallo @", and an empty composer gets just "@".
        if (m_messageText.contains(QLatin1Char('@')))
            break;
        setMessageText(m_messageText.isEmpty() ? QStringLiteral("@") : m_messageText + QStringLiteral(" @"));
        break;
    case ChatQuickAction::linkChannel:
        break;
    case ChatQuickAction::poll:
        openSheet(ChatRoomSheet::poll);
        break;
    case ChatQuickAction::event:
        openSheet(ChatRoomSheet::eventCard);
        break;
    case ChatQuickAction::location:
        openSheet(ChatRoomSheet::location);
        break;
    case ChatQuickAction::todo:
        openSheet(ChatRoomSheet::todoList);
        break;
    }
}

void ChatRoomState::openSheet(ChatRoomSheet sheet)
{
    emit sheetRequested(sheet);
}

// --- Composer --------------------------------------------------------------------------------

void ChatRoomState::setMessageText(const QString& text)
{
    // Equal text emits nothing, so an input field that writes its content back on composerChanged
    // doesn't set off an endless round of signals.
    if (m_messageText == text)
        return;
    m_messageText = text;
    emit composerChanged();
}

void ChatRoomState::startReply(const MessageReply& reply)
{
    if (isChatLocked())
        return;
    m_replyTo = reply;
    // A fresh id makes two requests in a row distinguishable, even when the same message is
    // answered twice.
    m_composerFocusRequest = QUuid::createUuid();
    emit composerChanged();
    emit focusRequested();
}

void ChatRoomState::cancelReply()
{
    if (!m_replyTo)
        return;
    m_replyTo.reset();
    emit composerChanged();
}

void ChatRoomState::setComposerFocused(bool focused)
{
    m_composerFocused = focused;
}

// Sends the trimmed text and empties the composer without waiting for the answer. Text of only
// blanks, or a missing user, ends it early and leaves the composer untouched.
void ChatRoomState::sendTextMessage()
{
    const QString text = m_messageText.trimmed();
    if (text.isEmpty())
        return;
    const QString sender = uid();
    if (sender.isEmpty())
        return;
    const std::optional<ChatGroup> group = currentGroup();
    const QMap<QString, QString> names = effectiveMemberNames();
    const QStringList mentioned = extractMentionedUserIds(text, names);
    // No mentions are passed on as an absent value, not as an empty list.
    const std::optional<QStringList> mentions = mentioned.isEmpty() ? std::nullopt : std::optional(mentioned);
    const std::optional<QString> channelId = group ? group->channelId : std::nullopt;

    Message message;
    message.senderId = sender;
    message.senderName = senderName();
    message.text = text;
    message.mediaUrls = QStringList();
    message.attachmentUrls = QStringList();
    message.createdAt = docdb::Timestamp::now();
    message.groupId = m_groupId;
    message.deliveredTo = QStringList();
    message.readBy = QStringList();
    message.mentionedUserIds = mentions;
    message.replyTo = m_replyTo;

    // The untrimmed text and the reply are copied before the composer is cleared, since the
    // failure callback needs them to restore exactly what the user had. If "Hi" fails after the
    // user has begun typing "Wie", the new text stays and only the error is shown.
    const QString sentText = m_messageText;
    const std::optional<MessageReply> sentReply = m_replyTo;
    QPointer<ChatRoomState> self(this);
    db().sendMessage(m_groupId, message, channelId, [self, sentText, sentReply](const std::optional<AppError>& error) {
        if (!self || !error)
            return;
        self->setError(sendErrorPrefix + error->localizedDescription());
        // Nothing typed meanwhile: give the text back, and the reply unless
        // another one is pending.
        if (self->m_messageText.isEmpty()) {
            self->m_messageText = sentText;
            if (!self->m_replyTo)
                self->m_replyTo = sentReply;
            emit self->composerChanged();
        }
    });
    m_messageText.clear();
    m_replyTo.reset();
    emit composerChanged();
}

// Builds the same kind of message as sendTextMessage, but with a poll in place of text, mentions
// and reply. The composer is not touched, and a failure only sets the error text.
void ChatRoomState::sendPoll(const Poll& poll)
{
    const QString sender = uid();
    if (sender.isEmpty())
        return;
    const std::optional<ChatGroup> group = currentGroup();
    Message message;
    message.senderId = sender;
    message.senderName = senderName();
    message.mediaUrls = QStringList();
    message.attachmentUrls = QStringList();
    message.createdAt = docdb::Timestamp::now();
    message.groupId = m_groupId;
    message.deliveredTo = QStringList();
    message.readBy = QStringList();
    message.poll = poll;
    QPointer<ChatRoomState> self(this);
    db().sendMessage(m_groupId, message, group ? group->channelId : std::nullopt,
                     [self](const std::optional<AppError>& error) {
                         if (self && error)
                             self->setError(sendErrorPrefix + error->localizedDescription());
                     });
}

void ChatRoomState::voteInPoll(const Message& message, const QString& optionId)
{
    const QString voter = uid();
    // A message without an id can't be addressed in the database, so a vote on it is ignored.
    // Whether several answers are allowed comes from the poll in the message given, not from a new
    // read.
    if (!message.id || !message.poll || voter.isEmpty())
        return;
    QPointer<ChatRoomState> self(this);
    db().voteInPoll(m_groupId, *message.id, voter, optionId, message.poll->allowMultipleAnswers,
                    [self](const std::optional<AppError>& error) {
                        if (self && error)
                            self->setError(voteErrorPrefix + error->localizedDescription());
                    });
}

// --- Receipts, visibility, prefetch ------------------------------------------------------------

void ChatRoomState::setVisibleMessageIds(const QSet<QString>& ids)
{
    if (ids == m_visibleMessageIds)
        return;
    m_visibleMessageIds = ids;
    markIncoming();
}

void ChatRoomState::markIncoming()
{
    const QString user = uid();
    // Reading counts only when the room is on screen, the window is active, the chat tab is open
    // and somebody is signed in. Whatever turns one of these on calls this method again, so
    // skipping here loses nothing.
    if (!m_roomIsVisible || !m_windowActive || m_selectedRoomTab != ChatRoomTab::chat || user.isEmpty())
        return;
    // Only the rows on screen can be candidates: they are looked up by id
    // and put in list order, so the cost follows the screen, not the room.
    QList<std::pair<qsizetype, const Message*>> found;
    // An id may be reported for a row that has since left the loaded list; its index is then
    // negative and it is skipped. The user's own messages and those already holding the user in
    // readBy drop out too, which ends the cycle when a stored receipt comes back as a message
    // update.
    for (const QString& id : std::as_const(m_visibleMessageIds)) {
        const qsizetype at = m_viewModel->indexOfMessage(id);
        const Message* message = m_viewModel->messageById(id);
        if (at < 0 || !message || message->senderId == user)
            continue;
        if (message->readBy.value_or(QStringList()).contains(user))
            continue;
        found.emplaceBack(at, message);
    }
    if (found.isEmpty())
        return;
    // The visible ids come from a set and have no order. Rows found at positions 7, 3 and 5 become
    // 3, 5, 7, so the last entry is the one furthest down the list.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<const Message*> candidates;
    for (const auto& entry : std::as_const(found))
        candidates << entry.second;
    QStringList ids;
    for (const Message* message : candidates) {
        if (message->id)
            ids << *message->id;
    }
    // Copied by value because the candidates are pointers into the view model's messages, which
    // may have changed by the time the callback runs.
    const Message last = *candidates.back();
    const std::optional<ChatGroup> group = currentGroup();
    const std::optional<QString> channelId = group ? group->channelId : std::nullopt;
    const QString groupId = m_groupId;
    QPointer<ChatRoomState> self(this);
    // The service is held directly and not through the room, so the group can still be marked as
    // read after the room has closed. Only the error text needs the room.
    DatabaseService* service = &db();
    service->markMessagesRead(groupId, user, ids,
                              [self, service, groupId, user, last, channelId](const std::optional<AppError>& error) {
                                  if (error) {
                                      if (self)
                                          self->setError(receiptErrorPrefix + error->localizedDescription());
                                      return;
                                  }
                                  // The group marker follows only after the receipts were stored.
                                  // If they fail, it stays where it was.
                                  service->markGroupAsRead(groupId, user, last, channelId);
                              });
}

void ChatRoomState::prefetchMediaForCurrentMessages()
{
    const QList<Message>& messages = m_viewModel->messages();
    if (messages.isEmpty())
        return;
    // Lets through absolute http or https addresses with a host, and when the context supplies a
    // storage check, only those that also pass it. This keeps an address written into a message
    // from being fetched automatically when it points elsewhere.
    auto allowed = [this](const QUrl& url) {
        if (!url.isValid() || url.isRelative() || url.host().isEmpty())
            return false;
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return false;
        return !m_context.isStorageAddress || m_context.isStorageAddress(url);
    };
    QList<QUrl> images, videos, documents;
    QSet<QUrl> seen;
    // Strict parsing rejects malformed addresses instead of repairing them. The seen set is shared
    // by all three lists, so an address used both as media and as an attachment is fetched once,
    // in the list it reached first.
    auto add = [&](QList<QUrl>& list, const QString& text) {
        const QUrl url(text, QUrl::StrictMode);
        if (!allowed(url) || seen.contains(url))
            return;
        seen.insert(url);
        list << url;
    };
    for (const Message& message : messages) {
        for (const QString& text : message.mediaUrls.value_or(QStringList())) {
            const QString lower = text.toLower();
            const bool video = lower.contains(QLatin1String(".mp4")) || lower.contains(QLatin1String(".mov"))
                || lower.contains(QLatin1String(".m4v")) || lower.contains(QLatin1String("video"));
            add(video ? videos : images, text);
        }
        for (const QString& text : message.attachmentUrls.value_or(QStringList()))
            add(documents, text);
    }
    if (m_context.prefetch)
        m_context.prefetch(images, videos, documents);
}

void ChatRoomState::loadOlderMessages()
{
    m_viewModel->loadOlderMessages();
}

void ChatRoomState::loadMessagesAround(const QString& messageId)
{
    m_viewModel->loadMessagesAround(messageId);
}

bool ChatRoomState::hasOlderMessages() const
{
    return m_viewModel->hasOlderMessages();
}

bool ChatRoomState::isLoadingOlderMessages() const
{
    return m_viewModel->isLoadingOlderMessages();
}

bool ChatRoomState::shouldFollowNewMessages() const
{
    // A reader near the end is carried along. One who has scrolled up stays put, unless the last
    // message is their own, as after sending.
    if (m_isNearLatestMessage)
        return true;
    const QList<Message>& messages = m_viewModel->messages();
    const QString user = uid();
    return !messages.isEmpty() && !user.isEmpty() && messages.back().senderId == user;
}

// --- Selection ---------------------------------------------------------------------------------

QList<Message> ChatRoomState::selectedMessages() const
{
    // Walks the message list and not the id set, so the result keeps the order of the
    // conversation, which a set doesn't have.
    QList<Message> out;
    for (const Message& message : m_viewModel->messages()) {
        if (m_selectedMessageIds.contains(message.id.value_or(QString())))
            out << message;
    }
    return out;
}

void ChatRoomState::selectMessage(const Message& message)
{
    // Asks for editing to end before the selection mode is announced. The message replaces any
    // earlier selection.
    emit endEditingRequested();
    m_isSelectingMessages = true;
    if (message.id)
        m_selectedMessageIds = {*message.id};
    emit selectionChanged();
}

void ChatRoomState::toggleMessageSelection(const Message& message)
{
    // A message still waiting to be written can't be picked, and neither can one without an id.
    if (!message.id || message.pendingWrites.value_or(false))
        return;
    // Removal is checked before the limit, so a full selection can still be reduced. With 100
    // selected, tapping another message shows the notice and changes nothing.
    if (m_selectedMessageIds.contains(*message.id)) {
        m_selectedMessageIds.remove(*message.id);
    } else if (m_selectedMessageIds.size() < selectionLimit) {
        m_selectedMessageIds.insert(*message.id);
    } else {
        setError(selectionLimitMessage);
        return;
    }
    emit selectionChanged();
}

void ChatRoomState::selectAll()
{
    QSet<QString> ids;
    int taken = 0;
    for (const Message& message : m_viewModel->messages()) {
        if (message.pendingWrites.value_or(false))
            continue;
        // Counts only messages that are already written. Of 130 loaded messages with 5 pending
        // ones, the first 100 of the remaining 125 in list order are taken.
        if (taken++ >= selectionLimit)
            break;
        if (message.id)
            ids.insert(*message.id);
    }
    m_selectedMessageIds = ids;
    emit selectionChanged();
}

void ChatRoomState::cancelSelection()
{
    m_isSelectingMessages = false;
    m_selectedMessageIds.clear();
    emit selectionChanged();
}

QString ChatRoomState::selectionTitle() const
{
    return QStringLiteral("%1 ausgewählt").arg(m_selectedMessageIds.size());
}

bool ChatRoomState::canForwardSelection() const
{
    // The empty case needs its own answer, because none_of is true for an empty list. One deleted
    // message among the selected ones is enough to block forwarding.
    if (m_selectedMessageIds.isEmpty())
        return false;
    const QList<Message> selected = selectedMessages();
    return std::none_of(selected.begin(), selected.end(),
                        [](const Message& message) { return message.isDeleted.value_or(false); });
}

void ChatRoomState::requestDeleteForMe()
{
    if (m_selectedMessageIds.isEmpty())
        return;
    // The ids are copied when the question is asked. If the selection changes while the sheet is
    // open, the confirmation still applies to the messages it was opened for.
    m_deleteForMeIds = m_selectedMessageIds;
    openSheet(ChatRoomSheet::deleteForMe);
}

void ChatRoomState::requestForward()
{
    if (!canForwardSelection())
        return;
    // Whole messages are kept, not ids, so the forward sheet doesn't depend on them staying
    // loaded.
    m_forwardingMessages = selectedMessages();
    openSheet(ChatRoomSheet::forward);
}

QString ChatRoomState::deleteForMeMessage() const
{
    return (m_deleteForMeIds.size() == 1 ? QStringLiteral("Diese Nachricht verschwindet")
                                         : QStringLiteral("Diese Nachrichten verschwinden"))
        + QStringLiteral(" nur für dich. Bei den anderen bleiben sie erhalten.");
}

void ChatRoomState::confirmDeleteForMe()
{
    // The waiting ids are taken over and cleared before the view model is called, so anything it
    // triggers finds no open request. Cancelling the sheet instead leaves selection mode and the
    // selected messages as they were.
    const QSet<QString> ids = m_deleteForMeIds;
    m_deleteForMeIds.clear();
    m_viewModel->deleteMessagesForMe(ids);
    cancelSelection();
}

void ChatRoomState::cancelDeleteForMe()
{
    m_deleteForMeIds.clear();
}

void ChatRoomState::forwardCompleted()
{
    cancelSelection();
}

void ChatRoomState::deleteForMe(const Message& message)
{
    if (message.id)
        m_viewModel->deleteMessagesForMe({*message.id});
}

void ChatRoomState::forwardMessage(const Message& message)
{
    if (!message.id || message.isDeleted.value_or(false))
        return;
    m_forwardingMessages = {message};
    openSheet(ChatRoomSheet::forward);
}

void ChatRoomState::openSenderProfile(const QString& userId, const QString& name,
                                      const std::optional<QString>& avatarUrl)
{
    // Uses the same rule as isUsableId and additionally refuses ids made only of blanks and the
    // user's own id. The target is stored before the sheet is requested, since the sheet reads it
    // from there.
    if (userId.trimmed().isEmpty() || userId.contains(QLatin1Char('/')) || userId == uid())
        return;
    m_profileTarget = ProfileTarget {userId, name, avatarUrl};
    openSheet(ChatRoomSheet::senderProfile);
}

bool ChatRoomState::isStorageAddress(const QUrl& url) const
{
    if (m_context.isStorageAddress)
        return m_context.isStorageAddress(url);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        && !url.host().isEmpty();
}

// --- Header -------------------------------------------------------------------------------------

std::optional<QString> ChatRoomState::headerAvatarUserId() const
{
    if (!m_isDirect)
        return std::nullopt;
    const std::optional<ChatGroup> group = currentGroup();
    if (!group || group->memberIds.isEmpty())
        return std::nullopt;
    // Picks the first member who isn't the user. With members ["u1", "u2"] and u1 signed in that
    // is u2; a chat holding only the user has no such member, and the header falls back to a
    // symbol.
    const QString user = uid();
    if (user.isEmpty())
        return group->memberIds.first();
    for (const QString& id : group->memberIds) {
        if (id != user)
            return id;
    }
    return std::nullopt;
}

QString ChatRoomState::headerPlaceholderSymbol() const
{
    // The person symbol depends on a partner being found, not on the room being direct. A direct
    // chat whose group hasn't arrived yet therefore shows the group symbol at first.
    if (headerAvatarUserId())
        return QStringLiteral("person.fill");
    const std::optional<ChatGroup> group = currentGroup();
    return group && group->isChannel.value_or(false) ? QStringLiteral("megaphone.fill")
                                                     : QStringLiteral("person.3.fill");
}

void ChatRoomState::setGroupName(const QString& name)
{
    if (name == m_groupName)
        return;
    m_groupName = name;
    emit changed();
}

QString ChatRoomState::headerSubtitle() const
{
    if (m_isDirect)
        return QStringLiteral("Kontakt und Chatdetails");
    const std::optional<ChatGroup> group = currentGroup();
    if (group && group->isChannel.value_or(false))
        return QStringLiteral("Kanaldetails und Einstellungen");
    return QStringLiteral("Gruppendetails und Einstellungen");
}

QString ChatRoomState::headerAccessibleName() const
{
    return QStringLiteral("Details zu ") + m_groupName + QStringLiteral(" öffnen");
}

bool ChatRoomState::showsMembersButton() const
{
    if (m_isDirect)
        return false;
    // A group that isn't loaded yet counts as an ordinary one, so the button is shown until the
    // room turns out to be a channel.
    const std::optional<ChatGroup> group = currentGroup();
    return !(group && group->isChannel.value_or(false));
}

// --- Errors ----------------------------------------------------------------------------------------

QString ChatRoomState::errorMessage() const
{
    // The view model holds the only copy of the error text, so its own failures and those of this
    // room share one place. A new error replaces the previous one.
    return m_viewModel->errorMessage();
}

void ChatRoomState::clearError()
{
    m_viewModel->clearErrorMessage();
}

void ChatRoomState::setError(const QString& text)
{
    // No signal is emitted here: the view model's errorMessageChanged is already forwarded as
    // errorChanged by the constructor.
    m_viewModel->setErrorMessage(text);
}
