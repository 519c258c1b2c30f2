#pragma once

// The sheet that creates a group of the member's congregation: a name and
// at least one other member; the creator joins as the group's only admin.
// The new group reaches the lists through their own listeners.

#include "models/UserProfile.h"
#include "viewmodels/conversations/MacConversationsState.h"
#include "viewmodels/groups/CreateGroupState.h"
#include "views/groups/MemberChoiceModel.h"

#include <QDialog>
#include <QObject>
#include <QSet>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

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
    MemberChoiceModel* m_model;
    QLineEdit* m_name = nullptr;
    QPushButton* m_create = nullptr;
    QStackedWidget* m_stack = nullptr;
    QStackedWidget* m_memberStack = nullptr;
    QListView* m_list = nullptr;
    bool m_alertOpen = false;
    bool m_showsAlerts = true;
};
