/*
 * Backs the contact card of a message's sender: it reads the profile document and opens a direct
 * chat with that person. The name and picture handed to the constructor are shown until
 * loadProfile has stored a profile, and openChat does nothing before that. Both answers arrive
 * later, check m_alive first and report through changed(). A successful openChat sets m_chatId,
 * which closeChat clears again.
 */
#include "viewmodels/chat/ChatSenderProfileState.h"

#include "services/AuthInputValidation.h"

ChatSenderProfileState::ChatSenderProfileState(DatabaseService& database, QString userId, QString name,
                                               std::optional<QString> avatarURL, QObject* parent)
    : QObject(parent)
    , m_db(database)
    , m_userId(std::move(userId))
    , m_name(std::move(name))
    , m_avatarURL(std::move(avatarURL))
{
}

ChatSenderProfileState::~ChatSenderProfileState()
{
    *m_alive = false;
}

QString ChatSenderProfileState::displayName() const
{
    return m_profile ? m_profile->fullName : m_name;
}

// A loaded profile without a picture falls back to the address from the constructor.
std::optional<QString> ChatSenderProfileState::avatarAddress() const
{
    if (m_profile && m_profile->avatarUrl)
        return m_profile->avatarUrl;
    return m_avatarURL;
}

std::optional<QString> ChatSenderProfileState::publicHandle() const
{
    if (!m_profile)
        return std::nullopt;
    return AuthInputValidation::publicUsername(m_profile->username);
}

// Also true on one's own card. An empty uid does not disable the button; openChat returns early in
// that case.
bool ChatSenderProfileState::isButtonDisabled() const
{
    const QString uid = m_db.currentUserId();
    return !m_profile || m_opening || (!uid.isEmpty() && uid == m_userId);
}

QString ChatSenderProfileState::buttonTitle() const
{
    return m_opening ? QStringLiteral("Chat wird geöffnet …") : QStringLiteral("Nachricht schreiben");
}

void ChatSenderProfileState::loadProfile()
{
    const QString prefix = QStringLiteral("Kontakt konnte nicht geladen werden. ");
    std::weak_ptr<bool> alive = m_alive;
    m_db.db().document(QStringLiteral("profiles/") + m_userId)
        .getDocument([this, alive, prefix](const docdb::DocumentSnapshot& doc, const std::optional<docdb::Error>& error) {
            if (alive.expired())
                return;
            if (error) {
                m_errorText = prefix + DatabaseService::databaseError(*error).localizedDescription();
                emit changed();
                return;
            }
            // A missing document and one that cannot be decoded end alike: without a text from the
            // decoder, the error is built from the document's path.
            QString problem;
            std::optional<UserProfile> profile = doc.exists() ? UserProfile::fromDocument(doc.id(), doc.data(), &problem)
                                                              : std::nullopt;
            if (!profile) {
                m_errorText = prefix + DatabaseService::decodingError(problem.isEmpty() ? doc.path() : problem)
                                           .localizedDescription();
                emit changed();
                return;
            }
            m_profile = profile;
            emit changed();
        });
}

void ChatSenderProfileState::openChat()
{
    if (!m_profile || m_opening)
        return;
    const QString uid = m_db.currentUserId();
    if (uid.isEmpty() || uid == m_userId)
        return;
    // Set before the request and announced at once, so a second press is turned away by the guard
    // above until the answer comes.
    m_opening = true;
    m_errorText.reset();
    emit changed();
    std::weak_ptr<bool> alive = m_alive;
    m_db.createDirectChat(uid, *m_profile, [this, alive](const std::optional<QString>& chatId,
                                                         const std::optional<AppError>& error) {
        if (alive.expired())
            return;
        m_opening = false;
        if (error)
            m_errorText = error->localizedDescription();
        else if (chatId)
            m_chatId = chatId;
        emit changed();
    });
}

void ChatSenderProfileState::closeChat()
{
    m_chatId.reset();
    emit changed();
}
