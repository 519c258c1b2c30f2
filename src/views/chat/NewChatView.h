#pragma once

// The sheet that starts (or reopens) a direct chat with another member of
// the congregation: the members with a search, a tap creates the chat and
// closes the sheet; the conversation list picks the chat up by itself.

#include "models/UserProfile.h"
#include "services/DatabaseService.h"
#include "viewmodels/chat/NewChatState.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QObject>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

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
