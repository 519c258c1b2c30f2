#pragma once

// The sheet that starts (or reopens) a direct chat with another member of
// the congregation: the members with a search, a tap creates the chat and
// closes the sheet; the conversation list picks the chat up by itself.

#include "models/UserProfile.h"
#include "services/DatabaseService.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QObject>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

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

class NewChatListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit NewChatListModel(NewChatState& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const UserProfile& profile(int row) const { return m_rows[row].profile; }
    void reload();

private:
    NewChatState& m_state;
    QList<UserProfileWrapper> m_rows;
};

class NewChatView : public QDialog {
    Q_OBJECT
public:
    explicit NewChatView(NewChatState& state, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    NewChatState& m_state;
    NewChatListModel* m_model = nullptr;
    QLabel* m_error = nullptr;
    QLineEdit* m_search = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_empty = nullptr;
    QListView* m_list = nullptr;
};
