#pragma once

// The shared to-do list of a group chat: tabs "Offen", "Erledigt" and
// "Überfällig", the queued drafts above the open tasks, the new-task bar and
// the assignment and settings sheets. All state lives in SharedTodoListState.

#include "viewmodels/chat/SharedTodoListState.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QStyledItemDelegate>
#include <QWidget>

class AnimatedSegmentedPicker;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

// The rows of the shown tab: a drafts header, the drafts (open tab only),
// then the tab's tasks; a single empty-text row when both are empty.
class TodoListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { Header, Pending, Task, Empty };
    explicit TodoListModel(SharedTodoListState& state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    Kind kind(int row) const;
    const TodoItem* task(int row) const; // pending or sent task of the row
    QString headerText() const;
    void reload();

private:
    SharedTodoListState& m_state;
    QList<TodoItem> m_pending;
    QList<TodoItem> m_tasks;
};

// Paints one row and reports taps on its check circle and volunteer hand.
class TodoRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TodoRowDelegate(SharedTodoListState& state, TodoListModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The lines of a task row below its title, as shown.
    struct Line {
        QString symbol;
        QString text;
        QColor color;
        bool small = false;
        bool volunteerButton = false;
    };
    QList<Line> lines(const TodoItem& task, bool pending) const;

private:
    SharedTodoListState& m_state;
    TodoListModel& m_model;
};

class TodoAssignmentSheet : public QDialog {
    Q_OBJECT
public:
    TodoAssignmentSheet(SharedTodoListState& state, TodoItem task, QWidget* parent = nullptr);

private:
    void refresh();
    SharedTodoListState& m_state;
    TodoItem m_task;
    QWidget* m_editor = nullptr;
    AnimatedSegmentedPicker* m_mode = nullptr;
    QLabel* m_explanation = nullptr;
    QWidget* m_personSection = nullptr;
    QComboBox* m_person = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_save = nullptr;
};

class TodoSettingsSheet : public QDialog {
    Q_OBJECT
public:
    explicit TodoSettingsSheet(SharedTodoListState& state, QWidget* parent = nullptr);

private:
    SharedTodoListState& m_state;
    QLabel* m_error = nullptr;
};

class SharedTodoListView : public QWidget {
    Q_OBJECT
public:
    // `closeAction` runs on "Fertig", then closeRequested() is emitted.
    SharedTodoListView(SharedTodoListState& state, std::function<void()> closeAction = {},
                       QWidget* parent = nullptr);

    SharedTodoListState& state() { return m_state; }
    // Starts listening and loads names; `hideEvent` stops listening.
    void appear();

signals:
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void showContextMenu(const QPoint& pos);
    void presentSheets();

    SharedTodoListState& m_state;
    std::function<void()> m_close;
    TodoListModel* m_model = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_dismiss = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_gear = nullptr;
    QStackedWidget* m_stack = nullptr;
    AnimatedSegmentedPicker* m_tabs = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_bar = nullptr;
    QLineEdit* m_titleField = nullptr;
    QPushButton* m_add = nullptr;
    AnimatedSegmentedPicker* m_modePicker = nullptr;
    QComboBox* m_person = nullptr;
    QLabel* m_noMembers = nullptr;
    QCheckBox* m_deadlineSwitch = nullptr;
    QWidget* m_deadlineRow = nullptr;
    QDateTimeEdit* m_deadline = nullptr;
    QDialog* m_openSheet = nullptr;
    bool m_refreshing = false;
};
