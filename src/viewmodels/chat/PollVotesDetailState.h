/*
 * Declares the state object for the list of votes in one poll message. Voter rows ask it for names
 * and pictures and call resolveProfileIfNeeded() for what is still unknown; changed() tells them
 * to read again. The reader types let the same logic run on data from elsewhere than the shared
 * database.
 */
#pragma once

#include "models/Message.h"

#include <QMap>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

class PollVotesDetailState : public QObject {
    Q_OBJECT
public:
    using MessageReader = std::function<void(const QString& groupId, const QString& messageId,
                                             std::function<void(const std::optional<Message>&,
                                                                const std::optional<QString>& error)>)>;
    using ProfileReader = std::function<void(const QString& userId,
                                             std::function<void(const std::optional<QString>& fullName,
                                                                const std::optional<QString>& avatarUrl)>)>;

    // memberNames maps user ids to names and takes precedence over names read from profiles. Both
    // optional arguments may be absent.
    PollVotesDetailState(QString groupId, QString messageId, std::optional<Poll> originalPoll,
                         std::optional<QMap<QString, QString>> memberNames, QObject* parent = nullptr);

    // Reads through the given functions instead of the shared database.
    void setReaders(MessageReader messages, ProfileReader profiles);
    void setCurrentUserIdProvider(std::function<QString()> provider);

    void load();
    bool isLoading() const { return m_loading; }
    const std::optional<QString>& errorMessage() const { return m_error; }
    // True as soon as one source has a poll, so the original can be shown while the message is
    // still being read.
    bool hasPoll() const { return m_original.has_value() || (m_message && m_message->poll); }
    Poll shownPoll() const;
    // Follows the poll currently shown, so the answer can change once load() has brought a newer
    // state.
    bool isAnonymous() const { return shownPoll().hideVoters; }
    QString displayName(const QString& userId) const;
    bool isCurrentUser(const QString& userId) const;
    // Has a value only after resolveProfileIfNeeded() has stored a picture for this user.
    std::optional<QString> avatarUrl(const QString& userId) const;
    void resolveProfileIfNeeded(const QString& userId);

    static QString countText(int count); // "1 Stimme", "2 Stimmen"

signals:
    void changed();

private:
    QString m_groupId;
    QString m_messageId;
    std::optional<Poll> m_original;
    std::optional<QMap<QString, QString>> m_memberNames;
    std::optional<Message> m_message;
    bool m_loading = true;
    std::optional<QString> m_error;
    // Holds only non-blank names read from profiles; the names passed in at construction stay in
    // m_memberNames.
    QMap<QString, QString> m_names;
    QMap<QString, QString> m_avatars;
    // Entries are not removed, so asking for the same user again starts no second read during this
    // object's life.
    QSet<QString> m_profilesAsked;
    MessageReader m_readMessage;
    ProfileReader m_readProfile;
    std::function<QString()> m_currentUserId;
};
