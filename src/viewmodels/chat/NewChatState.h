#pragma once

#include "models/UserProfile.h"
#include "services/DatabaseService.h"

#include <QObject>

#include <functional>
#include <optional>

// A member row; told apart by the profile's id, else its full name.
struct UserProfileWrapper {
    UserProfile profile;
    QString identity() const { return profile.id.value_or(profile.fullName); }
};

class NewChatState : public QObject {
    Q_OBJECT
public:
    using ProfileProvider = std::function<std::optional<UserProfile>()>;
    NewChatState(DatabaseService& database, ProfileProvider profile, QObject* parent = nullptr);
    ~NewChatState() override;

    const QList<UserProfileWrapper>& wrappedUsers() const { return m_users; }
    QList<UserProfileWrapper> filteredUsers() const;
    const QString& searchText() const { return m_search; }
    void setSearchText(const QString& text);
    const std::optional<QString>& errorMessage() const { return m_error; }
    bool isCreatingChat() const { return m_creating; }
    // True once the member list can no longer change by itself: the members
    // arrived, or there is no account, profile or congregation to ask for.
    bool hasSettled() const { return m_settled; }
    bool isFinished() const { return m_finished; }
    // The id of the chat opened (empty before).
    const QString& createdId() const { return m_createdId; }
    // What shows instead of the rows: a spinner while waiting, then this text.
    std::optional<QString> emptyText() const;

    static QString initials(const QString& fullName);

    void fetchAvailableUsers();
    void startDirectChat(const UserProfile& member);

signals:
    void changed();
    void finished();

private:
    DatabaseService& m_db;
    ProfileProvider m_profile;
    QList<UserProfileWrapper> m_users;
    QString m_search;
    QString m_createdId;
    std::optional<QString> m_error;
    bool m_creating = false;
    bool m_settled = false;
    bool m_finished = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
