#pragma once

// The sheet that creates a group of the member's congregation: a name and
// at least one other member; the creator joins as the group's only admin.
// The new group reaches the lists through their own listeners.

#include "models/UserProfile.h"
#include "viewmodels/conversations/MacConversationsState.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QObject>
#include <QSet>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

class CreateGroupState : public QObject {
    Q_OBJECT
public:
    static inline const QString alertTitle = QStringLiteral("Gruppe konnte nicht erstellt werden");

    explicit CreateGroupState(ConversationEnvironment environment, QObject* parent = nullptr);

    const QString& groupName() const { return m_groupName; }
    void setGroupName(const QString& name);
    const QList<UserProfile>& members() const { return m_members; }
    const QSet<QString>& selectedMemberIds() const { return m_selected; }
    bool isSelected(const UserProfile& member) const;
    // Adds or removes the member; a member without id is ignored.
    void toggle(const UserProfile& member);
    bool isLoading() const { return m_loading; }
    bool isCreating() const { return m_creating; }
    const std::optional<QString>& errorMessage() const { return m_error; }
    void clearErrorMessage();
    // "Erstellen" is enabled: a name, a member, no write running.
    bool canCreate() const;
    bool isFinished() const { return m_finished; }
    // The id of the conversation created (empty before).
    const QString& createdId() const { return m_createdId; }

    // Each time the sheet comes on screen.
    void loadCommunityMembers();
    void createGroup();

signals:
    void changed();
    void finished();

private:
    ConversationEnvironment m_env;
    QString m_groupName;
    QString m_createdId;
    QList<UserProfile> m_members;
    QSet<QString> m_selected;
    bool m_loading = true;
    bool m_creating = false;
    bool m_finished = false;
    std::optional<QString> m_error;
};

class CreateGroupMemberModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CreateGroupMemberModel(CreateGroupState& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const UserProfile& member(int row) const { return m_rows[row]; }
    void reload();

private:
    CreateGroupState& m_state;
    QList<UserProfile> m_rows;
};

class CreateGroupView : public QDialog {
    Q_OBJECT
public:
    explicit CreateGroupView(ConversationEnvironment environment, QWidget* parent = nullptr);

    CreateGroupState& state() { return *m_state; }
    QLineEdit* nameField() const { return m_name; }
    QPushButton* createButton() const { return m_create; }
    QListView* memberList() const { return m_list; }
    // Whether alerts open (off for pictures of the screen).
    void setShowsAlerts(bool shows) { m_showsAlerts = shows; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    CreateGroupState* m_state;
    CreateGroupMemberModel* m_model;
    QLineEdit* m_name = nullptr;
    QPushButton* m_create = nullptr;
    QStackedWidget* m_stack = nullptr;
    QStackedWidget* m_memberStack = nullptr;
    QListView* m_list = nullptr;
    bool m_alertOpen = false;
    bool m_showsAlerts = true;
};
