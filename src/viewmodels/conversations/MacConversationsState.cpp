/*
 * Holds what the desktop conversation list shows for one kind and works out rows, names and the
 * detail target on demand from the view model's groups and the loaded channels. startListening
 * fills both, and accountChanged calls it again when the account or congregation differs. Database
 * callbacks are queued to the main thread before they touch members, and they check that the
 * object still exists. The selection lives in Settings, whose change signal comes back as
 * selectionChanged.
 */
#include "viewmodels/conversations/MacConversationsState.h"

#include "cache/GroupChannelCacheStore.h"
#include "cache/HiddenChatMessagesStore.h"
#include "core/Settings.h"
#include "services/DatabaseService.h"
#include "viewmodels/chat/ChatViewModel.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace {

bool containsText(const QString& haystack, const QString& needle)
{
    return haystack.contains(needle, Qt::CaseInsensitive);
}

} // namespace

QString MacConversationsState::composerText(Composer composer)
{
    switch (composer) {
    case Composer::chat: return QStringLiteral("chat");
    case Composer::group: return QStringLiteral("group");
    case Composer::channel: return QStringLiteral("channel");
    case Composer::discovery: return QStringLiteral("discovery");
    }
    return {};
}

// Inverts composerText by trying each value, so the two cannot disagree on a spelling. A new
// Composer has to be added to this list as well as to the switch.
std::optional<MacConversationsState::Composer> MacConversationsState::composerFromText(const QString& text)
{
    for (Composer c : {Composer::chat, Composer::group, Composer::channel, Composer::discovery}) {
        if (composerText(c) == text)
            return c;
    }
    return std::nullopt;
}

// Each kind has its own key, so choosing a group does not disturb the remembered direct chat.
QString MacConversationsState::selectionKey(Kind kind)
{
    return kind == Kind::communities ? QStringLiteral("mac.communityConversation")
                                     : QStringLiteral("mac.directConversation");
}

MacConversationsState::MacConversationsState(Kind kind, ConversationEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_kind(kind)
    , m_env(std::move(environment))
{
    // Missing functions get defaults so that later calls need no check; calling an empty
    // std::function would throw. With this default, currentUid() on m_env also answers an empty id
    // instead of asking the service. `now` stays empty and is handled where it is read.
    if (!m_env.uid)
        m_env.uid = [] { return QString(); };
    if (!m_env.profile)
        m_env.profile = [] { return std::optional<UserProfile>(); };
    if (!m_env.canCreateChannels)
        m_env.canCreateChannels = [] { return false; };
    // Has to follow the defaults above, as the view model receives m_env.uid.
    m_viewModel = std::make_unique<ChatViewModel>(m_env.dbService, m_env.db, m_env.uid);
    connect(m_viewModel.get(), &ChatViewModel::groupsChanged, this, &MacConversationsState::changed);
    // Hiding a message elsewhere redraws the previews.
    connect(&Settings::shared(), &Settings::changed, this, [this](const QString& key) {
        if (key == hiddenRevisionKey)
            emit changed();
        else if (key == selectionKey(m_kind))
            emit selectionChanged();
    });
}

MacConversationsState::~MacConversationsState()
{
    stopListening();
}

QString MacConversationsState::uid() const
{
    return m_env.uid();
}

std::optional<UserProfile> MacConversationsState::profile() const
{
    return m_env.profile();
}

std::optional<QString> MacConversationsState::churchId() const
{
    const auto p = profile();
    return p ? p->churchId : std::nullopt;
}

DatabaseService& ConversationEnvironment::service() const
{
    return dbService ? *dbService : DatabaseService::shared();
}

// Without a database of its own the environment uses that of its service, so a supplied service
// brings its database along.
docdb::Database& ConversationEnvironment::database() const
{
    return db ? *db : service().db();
}

QString ConversationEnvironment::currentUid() const
{
    return uid ? uid() : service().currentUserId();
}

DatabaseService& MacConversationsState::database() const
{
    return m_env.service();
}

docdb::Database& MacConversationsState::db() const
{
    return m_env.database();
}

QDateTime MacConversationsState::now() const
{
    return m_env.now ? m_env.now() : QDateTime::currentDateTime();
}

std::optional<QString> MacConversationsState::selection() const
{
    const QString stored = Settings::shared().value(selectionKey(m_kind)).toString();
    return stored.isEmpty() ? std::nullopt : std::optional<QString>(stored);
}

void MacConversationsState::setSelection(const std::optional<QString>& id)
{
    // Choosing the selected row again writes nothing and so causes no redraw.
    if (selection() == id)
        return;
    // Settings announce the change, which emits selectionChanged.
    Settings::shared().setValue(selectionKey(m_kind), id.value_or(QString()));
}

void MacConversationsState::setSearch(const QString& text)
{
    if (m_search == text)
        return;
    m_search = text;
    emit changed();
}

QList<ChatGroup> MacConversationsState::memberGroups() const
{
    const QString me = uid();
    QList<ChatGroup> result;
    for (const ChatGroup& group : m_viewModel->groups()) {
        if (group.memberIds.contains(me))
            result.append(group);
    }
    return result;
}

// Filters in two steps, first by kind and then by search, and keeps the view model's order.
QList<ChatGroup> MacConversationsState::groups() const
{
    const QString me = uid();
    QList<ChatGroup> result;
    for (const ChatGroup& group : memberGroups()) {
        // Communities leave out the chats that belong to channels, because channels have rows of
        // their own. A missing isChannel counts as false.
        const bool fits = m_kind == Kind::direct ? group.isDirect : !group.isDirect && !group.isChannel.value_or(false);
        if (!fits)
            continue;
        // The search looks at what the row displays: the resolved partner name and the preview
        // text, not the stored last message that the member may have hidden.
        if (!m_search.isEmpty() && !containsText(name(group), m_search)
            && !containsText(HiddenChatMessagesStore::preview(group, me).lastMessageText.value_or(QString()), m_search))
            continue;
        result.append(group);
    }
    return result;
}

std::optional<ChatGroup> MacConversationsState::channelGroup(const Channel& channel) const
{
    if (!channel.id)
        return std::nullopt;
    for (const ChatGroup& group : memberGroups()) {
        if (group.channelId && *group.channelId == *channel.id)
            return group;
    }
    return std::nullopt;
}

QList<Channel> MacConversationsState::visibleChannels() const
{
    QList<Channel> result;
    for (const Channel& channel : m_channels) {
        if (m_search.isEmpty() || containsText(channel.name, m_search) || containsText(channel.description, m_search))
            result.append(channel);
    }
    // Fetched once for the whole sort, since memberGroups() filters and copies on each call.
    const QList<ChatGroup> own = memberGroups();
    // The date of the channel's chat wins over the channel record, matching the time its row
    // shows. If the chat is dated 12:00 and the record 09:00, the channel sorts as 12:00.
    const auto dateOf = [&own](const Channel& channel) {
        for (const ChatGroup& group : own) {
            if (group.channelId && channel.id && *group.channelId == *channel.id)
                return group.lastMessageAt;
        }
        return channel.lastMessageAt.value_or(channel.createdAt);
    };
    std::stable_sort(result.begin(), result.end(),
                     [&dateOf](const Channel& a, const Channel& b) { return dateOf(a) > dateOf(b); });
    return result;
}

QList<Channel> MacConversationsState::ownChannels(const QList<Channel>& all, const QString& me) const
{
    QList<Channel> result;
    for (const Channel& channel : all) {
        if (channel.memberIds.contains(me))
            result.append(channel);
    }
    return result;
}

// Gives nothing when the member is the only one listed; name() then keeps the chat's own name.
std::optional<QString> MacConversationsState::partnerId(const ChatGroup& group) const
{
    const QString me = uid();
    for (const QString& id : group.memberIds) {
        if (id != me)
            return id;
    }
    return std::nullopt;
}

QString MacConversationsState::name(const ChatGroup& group) const
{
    if (!group.isDirect)
        return group.name;
    const auto partner = partnerId(group);
    if (!partner)
        return group.name;
    // Names stored in the chat come first, so a fetched name is used only where the chat has none
    // for this partner.
    if (group.memberNames && !group.memberNames->isEmpty() && group.memberNames->contains(*partner))
        return group.memberNames->value(*partner);
    if (m_resolvedNames.contains(*partner))
        return m_resolvedNames.value(*partner);
    const auto own = profile();
    // A chat that carries the member's own name would look like a chat with oneself, so a neutral
    // word replaces it.
    if (own && own->fullName == group.name)
        return QStringLiteral("Kontakt");
    return group.name;
}

// Uses a fixed German locale, so month names do not follow the system language: 5 May reads "5.
// Mai". The year is not shown.
QString MacConversationsState::timestamp(const QDateTime& date, const QDateTime& now)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const QDateTime local = date.toLocalTime();
    const QDate today = now.toLocalTime().date();
    if (local.date() == today)
        return german.toString(local.time(), QStringLiteral("HH:mm"));
    if (local.date() == today.addDays(-1))
        return QStringLiteral("Gestern");
    return german.toString(local.date(), QStringLiteral("d. MMM"));
}

ConversationRowContent MacConversationsState::directRow(const ChatGroup& group) const
{
    const QString me = uid();
    const ChatGroup preview = HiddenChatMessagesStore::preview(group, me);
    ConversationRowContent row;
    row.name = name(preview);
    row.time = timestamp(preview.lastMessageAt.toDateTime(), now());
    row.preview = preview.lastMessageText.value_or(QStringLiteral("Keine Nachrichten"));
    // Unlike the group and channel rows, a message without a sender id shows no dot here.
    row.showsDot = preview.lastMessageSenderId && *preview.lastMessageSenderId != me
        && !preview.lastMessageReadBy.value_or(QStringList{}).contains(me);
    return row;
}

// Meant to be called repeatedly as rows are shown: it returns early when the name is stored,
// already fetched or on its way. A found name reaches the row through changed(), after which
// name() reads it from m_resolvedNames.
void MacConversationsState::requestName(const ChatGroup& group)
{
    const ChatGroup preview = HiddenChatMessagesStore::preview(group, uid());
    const auto partner = partnerId(preview);
    if (!partner)
        return;
    if (preview.memberNames && !preview.memberNames->isEmpty() && preview.memberNames->contains(*partner))
        return;
    if (m_resolvedNames.contains(*partner) || m_loadingNames.contains(*partner))
        return;
    // Marked before the fetch starts, so that a second row or a redraw does not ask for the same
    // partner again.
    m_loadingNames.insert(*partner);
    QPointer<MacConversationsState> self(this);
    const QString id = *partner;
    database().fetchUserName(id, [self, id](const std::optional<QString>& fetched) {
        // Queued on qApp and not on this object, which may be gone by then; the guard is tested on
        // the main thread, just before use.
        QMetaObject::invokeMethod(
            qApp,
            [self, id, fetched] {
                if (!self)
                    return;
                // Cleared before the check for a result, so a failed lookup can be tried again by
                // a later request.
                self->m_loadingNames.remove(id);
                // Nothing found changes nothing shown; announcing it would
                // refresh the list, which asks for the name again at once.
                if (!fetched)
                    return;
                self->m_resolvedNames.insert(id, *fetched);
                emit self->changed();
            },
            Qt::QueuedConnection);
    });
}

// Resolves the stored selection against current data on every call. A selection whose group or
// channel is not loaded yet, or has vanished, yields the placeholder without being erased, so it
// can take effect once the data arrives.
MacConversationsState::Detail MacConversationsState::selectedConversation() const
{
    Detail detail;
    detail.identity = QStringLiteral("empty");
    const auto selected = selection();
    if (!selected)
        return detail;
    for (const ChatGroup& group : memberGroups()) {
        // The group with id "g1" matches the stored text "group:g1"; groups without an id cannot
        // be selected.
        if (!group.id || QStringLiteral("group:") + *group.id != *selected)
            continue;
        // The id was found but belongs to the other kind, so looking at further groups is
        // pointless and the placeholder remains.
        if (group.isDirect != (m_kind == Kind::direct))
            break;
        detail.type = Detail::Type::room;
        detail.group = group;
        detail.name = name(group);
        detail.identity = *group.id;
        return detail;
    }
    if (m_kind == Kind::communities) {
        // Goes through all loaded channels, not the searched ones, so typing a search does not
        // close the open channel.
        for (const Channel& channel : m_channels) {
            if (QStringLiteral("channel:") + channel.id.value_or(QString()) != *selected)
                continue;
            detail.type = Detail::Type::channel;
            detail.channel = channel;
            detail.identity = channel.id.value_or(QString());
            return detail;
        }
    }
    return detail;
}

// Counts rows after the search, so a search without matches also leads to emptyText().
bool MacConversationsState::hasRows() const
{
    return !groups().isEmpty() || (m_kind == Kind::communities && !visibleChannels().isEmpty());
}

MacConversationsState::EmptyText MacConversationsState::emptyText() const
{
    const QString symbol = m_kind == Kind::communities ? QStringLiteral("person.3")
                                                       : QStringLiteral("bubble.left.and.bubble.right");
    if (!m_search.isEmpty())
        return {QStringLiteral("Keine Treffer"), symbol, QStringLiteral("Versuche einen anderen Suchbegriff.")};
    return {QStringLiteral("Noch keine Unterhaltungen"), symbol,
            QStringLiteral("Starte einen Chat oder füge eine Gruppe hinzu.")};
}

bool MacConversationsState::canCreateChannels() const
{
    return m_env.canCreateChannels();
}

void MacConversationsState::setComposer(const std::optional<Composer>& composer)
{
    if (m_composer == composer)
        return;
    m_composer = composer;
    emit composerChanged();
}

// For account "u1" in congregation "c1" this is "u1:c1"; without a congregation it is "u1:".
QString MacConversationsState::listeningKey() const
{
    return uid() + QLatin1Char(':') + churchId().value_or(QString());
}

void MacConversationsState::accountChanged()
{
    // Before the first start m_listeningKey is unset and differs from any text, so the first call
    // does start listening.
    if (m_listeningKey != listeningKey())
        startListening();
}

// Ends the channel listener only. The groups listener is left to the view model, and
// m_listeningKey stays, so accountChanged() does not start again for the same account.
void MacConversationsState::stopListening()
{
    m_channelListener.remove();
    m_channelListener = {};
}

void MacConversationsState::startListening()
{
    m_listeningKey = listeningKey();
    stopListening();
    // The previous account's channels go before anything is announced, so they are not shown to
    // the next one.
    m_channels.clear();
    const QString me = uid();
    if (me.isEmpty()) {
        emit changed();
        return;
    }
    m_viewModel->listenToGroups(me);
    const auto church = churchId();
    // Direct chats need no channels, and without a congregation there are none to ask for; the
    // groups listener is already running.
    if (m_kind == Kind::direct || !church) {
        emit changed();
        return;
    }
    const QString churchIdValue = *church;
    // Shows the cached channels at once, so the list is not empty while the first live delivery is
    // pending.
    m_channels = ownChannels(GroupChannelCacheStore::shared().loadChannels(churchIdValue), me);
    emit changed();
    QPointer<MacConversationsState> self(this);
    m_channelListener = database().listenToChannels(churchIdValue, [self, me, churchIdValue](const QList<Channel>& all) {
        QMetaObject::invokeMethod(
            qApp,
            [self, me, churchIdValue, all] {
                if (!self)
                    return;
                // A delivery for an earlier account or congregation is dropped.
                if (self->uid() != me || self->churchId() != std::optional<QString>(churchIdValue))
                    return;
                self->m_channels = self->ownChannels(all, me);
                // Saves the full list, not just the member's part. The cache is keyed by
                // congregation, and loading filters it again for whoever is signed in.
                GroupChannelCacheStore::shared().saveChannels(all, churchIdValue);
                emit self->changed();
            },
            Qt::QueuedConnection);
    });
}
