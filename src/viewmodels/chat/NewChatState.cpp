/*
 * Lets the user pick a member and opens a direct chat with them. fetchAvailableUsers() fills the
 * list once a user id and a churchId are known, and filteredUsers() narrows it by the search text.
 * startDirectChat() then creates the chat and leaves its id in m_createdId before finished() is
 * emitted.
 */
#include "viewmodels/chat/NewChatState.h"

#include "services/AuthInputValidation.h"

NewChatState::NewChatState(DatabaseService& database, ProfileProvider profile, QObject* parent)
    : QObject(parent)
    , m_db(database)
    , m_profile(std::move(profile))
{
}

NewChatState::~NewChatState()
{
    *m_alive = false;
}

QList<UserProfileWrapper> NewChatState::filteredUsers() const
{
    if (m_search.isEmpty())
        return m_users;
    QList<UserProfileWrapper> out;
    for (const UserProfileWrapper& u : m_users) {
        // The handle is optional; a member without one can still be found by full name.
        const std::optional<QString> handle = AuthInputValidation::publicUsername(u.profile.username);
        if (u.profile.fullName.contains(m_search, Qt::CaseInsensitive)
            || (handle && handle->contains(m_search, Qt::CaseInsensitive)))
            out.append(u);
    }
    return out;
}

void NewChatState::setSearchText(const QString& text)
{
    m_search = text;
    emit changed();
}

std::optional<QString> NewChatState::emptyText() const
{
    // Judged on the unfiltered list, so a search without hits does not produce this text.
    if (!m_users.isEmpty() || !m_settled)
        return std::nullopt;
    return QStringLiteral("Keine weiteren Mitglieder gefunden.");
}

// First letters of the first and last piece: "Anna Maria Berg" gives "AB", "Anna" gives "A". A
// trailing space leaves an empty last piece, which is skipped, and an empty name gives an empty
// text.
QString NewChatState::initials(const QString& fullName)
{
    const QStringList pieces = fullName.split(QLatin1Char(' '));
    QString out;
    if (!pieces.isEmpty() && !pieces.first().isEmpty())
        out += pieces.first().left(1);
    if (pieces.size() >= 2 && !pieces.last().isEmpty())
        out += pieces.last().left(1);
    return out.toUpper();
}

void NewChatState::fetchAvailableUsers()
{
    const QString uid = m_db.currentUserId();
    const std::optional<UserProfile> own = m_profile ? m_profile() : std::nullopt;
    if (uid.isEmpty() || !own || !own->churchId) {
        // Settling here lets emptyText() answer instead of leaving the view waiting for a request
        // that is not made.
        m_settled = true;
        emit changed();
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    m_db.fetchMembers(*own->churchId, uid, [this, alive](const QList<UserProfile>& members) {
        // The reply may come after this object is gone; the pointer has then expired and no member
        // is touched.
        if (alive.expired())
            return;
        m_users.clear();
        for (const UserProfile& p : members)
            m_users.append({p});
        m_settled = true;
        emit changed();
    });
}

void NewChatState::startDirectChat(const UserProfile& member)
{
    // A second tap while the first request is running would otherwise ask for the chat twice.
    if (m_creating)
        return;
    const QString uid = m_db.currentUserId();
    if (uid.isEmpty())
        return;
    m_creating = true;
    emit changed();
    std::weak_ptr<bool> alive = m_alive;
    m_db.createDirectChat(uid, member, [this, alive](const std::optional<QString>& chatId,
                                                     const std::optional<AppError>& error) {
        if (alive.expired())
            return;
        m_creating = false;
        if (error) {
            m_error = error->localizedDescription();
            emit changed();
            return;
        }
        // Set before the signals go out, so that a listener of finished() can read createdId().
        m_createdId = chatId.value_or(QString());
        m_finished = true;
        emit changed();
        emit finished();
    });
}
