/*
 * Holds the state behind forwarding messages to a chat. loadRecipients() first reads the chats of
 * the signed-in user, then the profiles that share the user's churchId; matchingGroups() and
 * contacts() filter these two lists by the search text when they are called. forward() sends the
 * message ids to an existing chat, while startChat() opens a direct chat first and passes its id
 * on to forward(). Views follow along through changed(), and finished() is emitted after a
 * successful forwarding.
 */
#include "viewmodels/chat/MessageForwardState.h"

#include "services/AuthInputValidation.h"

#include <QCollator>

#include <algorithm>

MessageForwardState::MessageForwardState(DatabaseService& database, QList<Message> messages, QString sourceGroupId,
                                         std::function<void()> onForwarded, ProfileProvider profile, QObject* parent)
    : QObject(parent)
    , m_db(database)
    , m_messages(std::move(messages))
    , m_sourceGroupId(std::move(sourceGroupId))
    , m_onForwarded(std::move(onForwarded))
    , m_profile(std::move(profile))
{
}

MessageForwardState::~MessageForwardState()
{
    *m_alive = false;
}

QString MessageForwardState::previewHeader() const
{
    return m_messages.size() == 1 ? QStringLiteral("Nachricht")
                                  : QString::number(m_messages.size()) + QStringLiteral(" Nachrichten");
}

QStringList MessageForwardState::previewRows() const
{
    QStringList rows;
    // The bound is the smaller of 3 and the list size, so two messages give two rows and an empty
    // list gives none.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, m_messages.size()); ++i)
        rows.append(m_messages[i].actionPreview());
    return rows;
}

std::optional<QString> MessageForwardState::moreRow() const
{
    // Three messages already fit into previewRows(). The fourth is the first one left over, so 4
    // messages give "und 1 weitere …".
    if (m_messages.size() < 4)
        return std::nullopt;
    return QStringLiteral("und ") + QString::number(m_messages.size() - 3) + QStringLiteral(" weitere …");
}

void MessageForwardState::setSearch(const QString& search)
{
    m_search = search;
    emit changed();
}

void MessageForwardState::clearError()
{
    m_errorText.reset();
    emit changed();
}

// A direct chat is titled with the other member's name. If memberNames lacks that member, or
// nobody else is in the chat, the group's own name is used.
QString MessageForwardState::title(const ChatGroup& group) const
{
    if (group.isDirect) {
        const QString uid = m_db.currentUserId();
        for (const QString& id : group.memberIds) {
            if (id == uid)
                continue;
            if (group.memberNames && group.memberNames->contains(id))
                return group.memberNames->value(id);
            // The search ends at the first member who is not the user, even when no name is known
            // for that id.
            break;
        }
    }
    return group.name;
}

bool MessageForwardState::matches(const QString& text) const
{
    return m_search.isEmpty() || text.contains(m_search, Qt::CaseInsensitive);
}

QList<ChatGroup> MessageForwardState::matchingGroups() const
{
    QList<ChatGroup> out;
    for (const ChatGroup& g : m_groups) {
        // The search runs over the title as displayed, so a direct chat is found by the other
        // member's name.
        if (matches(title(g)))
            out.append(g);
    }
    return out;
}

// Members who already share a direct chat with the user are left out, whatever the search says,
// because that chat is offered by matchingGroups().
QList<UserProfile> MessageForwardState::contacts() const
{
    QList<UserProfile> out;
    for (const UserProfile& p : m_members) {
        const QString id = p.id.value_or(QString());
        const bool hasDirect = std::any_of(m_groups.cbegin(), m_groups.cend(), [&id](const ChatGroup& g) {
            return g.isDirect && g.memberIds.contains(id);
        });
        if (hasDirect)
            continue;
        if (!m_search.isEmpty()) {
            const QString handle = AuthInputValidation::publicUsername(p.username).value_or(QString());
            // Name and handle are joined by a space and searched as one text. With "Anna Berg" and
            // the handle "annab", the search "berg anna" matches across the gap.
            if (!matches(p.fullName + QLatin1Char(' ') + handle))
                continue;
        }
        out.append(p);
    }
    return out;
}

// While loading, empty lists mean only that nothing has arrived yet, so the answer stays false
// until m_loading is cleared.
bool MessageForwardState::showsNoRecipients() const
{
    return !m_loading && matchingGroups().isEmpty() && contacts().isEmpty();
}

void MessageForwardState::loadRecipients()
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    loadRecipientsTask();
}

QCoro::Task<void> MessageForwardState::loadRecipientsTask()
{
    // This weak pointer lives in the coroutine's frame, so it can still be asked after a co_await
    // even if the object was destroyed meanwhile. No member may be touched before that check.
    std::weak_ptr<bool> alive = m_alive;
    const QString uid = m_db.currentUserId();
    if (uid.isEmpty()) {
        // Nothing is read for nobody.
        m_loading = false;
        emit changed();
        co_return;
    }
    const auto chats = co_await m_db.getDocuments(
        m_db.db().collection(QStringLiteral("groups")).whereArrayContains(QStringLiteral("memberIds"), uid));
    if (alive.expired())
        co_return;
    if (chats.error) {
        m_errorText = chats.error->localizedDescription();
        m_loading = false;
        emit changed();
        co_return;
    }
    QList<ChatGroup> groups;
    for (const auto& doc : chats.value->documents()) {
        // A chat whose deletion has begun takes nothing new.
        if (DatabaseService::isBeingDeleted(doc.data()))
            continue;
        auto group = ChatGroup::fromDocument(doc.id(), doc.data());
        if (!group || group->isChannel.value_or(false))
            continue;
        // In a read-only group only admins can post, so it is a target only if adminIds lists the
        // user. A missing admin list counts as empty.
        if (group->isReadOnlyForMembers.value_or(false) && !group->adminIds.value_or(QStringList{}).contains(uid))
            continue;
        groups.append(std::move(*group));
    }
    // Newest chat first; chats with the same lastMessageAt keep the order in which they were read.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ChatGroup& a, const ChatGroup& b) { return a.lastMessageAt > b.lastMessageAt; });
    // The chats are published before the profiles are read, so they can be shown while m_loading
    // is still true.
    m_groups = groups;
    emit changed();

    const std::optional<UserProfile> own = m_profile ? m_profile() : std::nullopt;
    // Without a churchId there is nobody to look up, and loading ends with the chats alone.
    if (!own || !own->churchId) {
        m_loading = false;
        emit changed();
        co_return;
    }
    const auto profiles = co_await m_db.getDocuments(
        m_db.db().collection(QStringLiteral("profiles")).whereEqualTo(QStringLiteral("churchId"), *own->churchId));
    if (alive.expired())
        co_return;
    // The chats read earlier stay in m_groups; only the members are missing after this error.
    if (profiles.error) {
        m_errorText = profiles.error->localizedDescription();
        m_loading = false;
        emit changed();
        co_return;
    }
    QList<UserProfile> members;
    for (const auto& doc : profiles.value->documents()) {
        auto profile = UserProfile::fromDocument(doc.id(), doc.data());
        if (profile && profile->id != uid)
            members.append(std::move(*profile));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Numeric mode compares digit runs by value, so "Gruppe 2" sorts before "Gruppe 10".
    collator.setNumericMode(true);
    std::stable_sort(members.begin(), members.end(), [&collator](const UserProfile& a, const UserProfile& b) {
        return collator.compare(a.fullName, b.fullName) < 0;
    });
    m_members = members;
    m_loading = false;
    emit changed();
}

void MessageForwardState::forward(const QString& targetGroupId)
{
    QStringList ids;
    for (const Message& m : m_messages) {
        // Messages without an id are passed over, as the forwarding call names its messages by id.
        if (m.id)
            ids.append(*m.id);
    }
    if (ids.isEmpty()) {
        // startChat() may have set m_sending before calling here, so it has to be cleared on this
        // early exit too.
        m_sending = false;
        emit changed();
        return;
    }
    m_sending = true;
    emit changed();
    std::weak_ptr<bool> alive = m_alive;
    m_db.forwardMessages(m_sourceGroupId, ids, targetGroupId, [this, alive](const std::optional<AppError>& error) {
        if (alive.expired())
            return;
        m_sending = false;
        if (error) {
            m_errorText = error->localizedDescription();
            emit changed();
            return;
        }
        // The callback runs before m_finished is set and finished() is emitted, so its work is
        // done by the time listeners of finished() react.
        if (m_onForwarded)
            m_onForwarded();
        m_finished = true;
        emit changed();
        emit finished();
    });
}

void MessageForwardState::startChat(const UserProfile& member)
{
    const QString uid = m_db.currentUserId();
    if (uid.isEmpty()) {
        m_errorText = DatabaseService::urlError(-1013).localizedDescription();
        emit changed();
        return;
    }
    m_sending = true;
    emit changed();
    std::weak_ptr<bool> alive = m_alive;
    m_db.createDirectChat(uid, member, [this, alive](const std::optional<QString>& chatId,
                                                     const std::optional<AppError>& error) {
        if (alive.expired())
            return;
        if (chatId && !error) {
            // m_sending is left true here, so there is no idle moment between opening the chat and
            // forwarding into it; forward() clears it.
            forward(*chatId);
            return;
        }
        m_sending = false;
        // Reached on an error or when no chat id came back; the fixed text covers the second case,
        // which brings no error of its own.
        m_errorText = error ? error->localizedDescription() : QStringLiteral("Chat konnte nicht geöffnet werden.");
        emit changed();
    });
}
