#pragma once

// The member picker of an existing conversation: a searchable list of the
// congregation's members, a tick per picked member, "Abbrechen" and
// "Hinzufügen" in the title bar. Closes itself once the members were added.

#include "viewmodels/groups/AddMembersState.h"
#include "views/groups/MemberChoiceModel.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

class AddMembersView : public QDialog {
    Q_OBJECT
public:
    // The picker for the conversation `groupId`; `profile` gives the signed-in
    // user's profile (for the congregation).
    AddMembersView(const QString& groupId, DatabaseService& database, AddMembersState::ProfileProvider profile,
                   QWidget* parent = nullptr);

    AddMembersState& state() { return *m_state; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AddMembersState* m_state;
    MemberChoiceModel* m_model = nullptr;
    QPushButton* m_add = nullptr;
    QLineEdit* m_search = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_message = nullptr;
    QListView* m_list = nullptr;
};
