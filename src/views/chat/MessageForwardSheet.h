#pragma once

// The sheet that forwards chat messages into one of the member's chats or
// into a new direct chat with another member of the congregation. It loads
// the recipients once, filters them by the search text and reports success
// only through `onForwarded`.

#include "models/ChatGroup.h"
#include "models/Message.h"
#include "models/UserProfile.h"
#include "services/DatabaseService.h"
#include "viewmodels/chat/MessageForwardState.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QObject>

#include <functional>
#include <optional>

class QLineEdit;
class QListView;
class QPushButton;
class QLabel;
class QMessageBox;

// The rows of the sheet's list.
class ForwardListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { Section, Preview, More, Loading, Group, Contact, Empty };
    struct Row {
        Kind kind;
        QString text;
        QString symbol;
        std::optional<QString> groupId;
        std::optional<UserProfile> contact;
    };
    explicit ForwardListModel(MessageForwardState& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    const Row& row(int i) const { return m_rows[i]; }
    void reload();

private:
    MessageForwardState& m_state;
    QList<Row> m_rows;
};

class MessageForwardSheet : public QDialog {
    Q_OBJECT
public:
    MessageForwardSheet(MessageForwardState& state, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void refresh();
    MessageForwardState& m_state;
    ForwardListModel* m_model = nullptr;
    QPushButton* m_cancel = nullptr;
    QLineEdit* m_search = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_overlay = nullptr;
    QLabel* m_error = nullptr;
    QMessageBox* m_alert = nullptr;
    bool m_started = false;
};
