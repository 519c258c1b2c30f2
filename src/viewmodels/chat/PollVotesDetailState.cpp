/*
 * Supplies the details of a poll's votes: the poll itself and the names and pictures of the
 * voters. load() reads the message afresh, and until that succeeds shownPoll() falls back to the
 * poll given at construction. resolveProfileIfNeeded() fetches voter profiles on demand and stores
 * them for displayName() and avatarUrl(). Database access goes through replaceable functions, and
 * replies are dropped if the object no longer exists.
 */
#include "viewmodels/chat/PollVotesDetailState.h"

#include "services/DatabaseService.h"

#include <QPointer>

namespace {

// Ids that name one document: no path separators, not blank.
bool isPlainId(const QString& id)
{
    // The ids are placed into document paths, where a slash would add a level: "a/b" would name a
    // different place than one document.
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/'));
}

} // namespace

PollVotesDetailState::PollVotesDetailState(QString groupId, QString messageId, std::optional<Poll> originalPoll,
                                           std::optional<QMap<QString, QString>> memberNames, QObject* parent)
    : QObject(parent)
    , m_groupId(std::move(groupId))
    , m_messageId(std::move(messageId))
    , m_original(std::move(originalPoll))
    , m_memberNames(std::move(memberNames))
{
    // Default readers go to the shared database. They use nothing of this object, so a reply
    // arriving late touches it only through the guarded completion.
    m_readMessage = [](const QString& g, const QString& m, auto completion) {
        // Both values are filled in with one arg() call, so a "%2" inside the group id is not
        // taken for a placeholder.
        DatabaseService::shared().db().document(QStringLiteral("groups/%1/messages/%2").arg(g, m))
            .getDocument([completion, m](const docdb::DocumentSnapshot& snap, const std::optional<docdb::Error>& error) {
                if (error) {
                    completion(std::nullopt, error->message);
                    return;
                }
                // A missing document is no error: both values are empty then, and the original
                // poll stays in view.
                completion(snap.exists() ? Message::fromDocument(m, snap.data()) : std::nullopt, std::nullopt);
            });
    };
    m_readProfile = [](const QString& uid, auto completion) {
        DatabaseService::shared().db().document(QStringLiteral("profiles/") + uid)
            .getDocument([completion](const docdb::DocumentSnapshot& snap, const std::optional<docdb::Error>& error) {
                // The completion is not called at all on failure; resolveProfileIfNeeded() has
                // nothing waiting on it, so the voter keeps the name shown so far.
                if (error || !snap.exists())
                    return;
                // Yields nothing if the field is absent, so a missing name does not keep an
                // existing picture from being delivered.
                auto text = [&](const char* key) -> std::optional<QString> {
                    const docdb::Value* v = snap.get(QString::fromUtf8(key));
                    return v ? v->asString() : std::nullopt;
                };
                completion(text("fullName"), text("avatarUrl"));
            });
    };
    m_currentUserId = [] { return DatabaseService::shared().currentUserId(); };
}

// Takes effect for reads started afterwards; it has to be called before load() to replace the
// first read.
void PollVotesDetailState::setReaders(MessageReader messages, ProfileReader profiles)
{
    m_readMessage = std::move(messages);
    m_readProfile = std::move(profiles);
}

void PollVotesDetailState::setCurrentUserIdProvider(std::function<QString()> provider)
{
    m_currentUserId = std::move(provider);
}

void PollVotesDetailState::load()
{
    m_loading = true;
    m_error.reset();
    emit changed();
    // Blank ids end the loading quietly, while ids with a slash are also logged below. Neither
    // sets an error message.
    if (m_groupId.trimmed().isEmpty() || m_messageId.trimmed().isEmpty()) {
        m_loading = false;
        emit changed();
        return;
    }
    if (!isPlainId(m_groupId) || !isPlainId(m_messageId)) {
        qWarning().noquote() << QStringLiteral("⚠️ Umfrage nicht geladen: ungültige Kennung");
        m_loading = false;
        emit changed();
        return;
    }
    // Becomes null when the object is deleted, which the reply checks before touching any member.
    QPointer<PollVotesDetailState> self(this);
    m_readMessage(m_groupId, m_messageId,
                  [self](const std::optional<Message>& message, const std::optional<QString>& error) {
                      if (!self)
                          return;
                      if (error)
                          self->m_error = *error;
                      else if (message)
                          self->m_message = message;
                      self->m_loading = false;
                      emit self->changed();
                  });
}

// The freshly read poll wins over the original. Without either, a default Poll is returned, so
// callers check hasPoll() first to tell the cases apart.
Poll PollVotesDetailState::shownPoll() const
{
    if (m_message && m_message->poll)
        return *m_message->poll;
    return m_original.value_or(Poll {});
}

bool PollVotesDetailState::isCurrentUser(const QString& userId) const
{
    const QString me = m_currentUserId ? m_currentUserId() : QString();
    // With nobody signed in the id is empty, and an empty userId must not count as a match.
    return !me.isEmpty() && userId == me;
}

// Names are tried in order: "Du" for the user, the given member names, then the names read from
// profiles. Failing all, the first four characters of the id are shown, so "abcdef" becomes
// "Mitglied abcd…".
QString PollVotesDetailState::displayName(const QString& userId) const
{
    if (isCurrentUser(userId))
        return QStringLiteral("Du");
    if (m_memberNames && !m_memberNames->value(userId).trimmed().isEmpty())
        return m_memberNames->value(userId);
    if (!m_names.value(userId).trimmed().isEmpty())
        return m_names.value(userId);
    return QStringLiteral("Mitglied ") + userId.left(4) + QChar(0x2026);
}

std::optional<QString> PollVotesDetailState::avatarUrl(const QString& userId) const
{
    if (m_avatars.contains(userId))
        return m_avatars.value(userId);
    return std::nullopt;
}

void PollVotesDetailState::resolveProfileIfNeeded(const QString& userId)
{
    // In an anonymous poll no voter profile is read at all.
    if (isAnonymous() || !isPlainId(userId))
        return;
    // A name from either source is enough, but the profile is still read while the picture is
    // missing.
    const bool named = m_names.contains(userId)
        || (m_memberNames && !m_memberNames->value(userId).trimmed().isEmpty());
    if (m_avatars.contains(userId) && named)
        return;
    // Each profile is read once per sheet: one without a picture or name
    // (or that failed) is not asked again when the rows are rebuilt.
    if (m_profilesAsked.contains(userId))
        return;
    // Marked before the read starts, so a rebuild of the rows during the read does not start a
    // second one.
    m_profilesAsked.insert(userId);
    QPointer<PollVotesDetailState> self(this);
    m_readProfile(userId, [self, userId](const std::optional<QString>& name, const std::optional<QString>& avatar) {
        if (!self)
            return;
        const bool newName = name && !name->trimmed().isEmpty() && self->m_names.value(userId) != *name;
        const bool newAvatar = avatar && !avatar->isEmpty() && self->m_avatars.value(userId) != *avatar;
        if (newName)
            self->m_names.insert(userId, *name);
        if (newAvatar)
            self->m_avatars.insert(userId, *avatar);
        // Announced only when something new was stored, which spares the view a rebuild for an
        // empty or unchanged profile.
        if (newName || newAvatar)
            emit self->changed();
    });
}

QString PollVotesDetailState::countText(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" Stimme") : QStringLiteral(" Stimmen"));
}
