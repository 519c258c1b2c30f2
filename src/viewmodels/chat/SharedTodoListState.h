#pragma once

// State and actions of a group chat's shared to-do list: the live task list
// in three tabs, completing, reopening, volunteering and deleting from a row,
// the queue of new tasks and its sending with one notice message in the chat,
// the assignment sheet and the settings sheet. The screen and its sheets only
// bind to it. Main thread only.

#include "models/Message.h"
#include "models/TodoItem.h"
#include "models/TodoListSettings.h"
#include "services/DatabaseService.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

enum class TodoTab { open, completed, overdue };
QString rawValue(TodoTab tab); // "Offen", "Erledigt", "Überfällig"
inline constexpr std::array allTodoTabs { TodoTab::open, TodoTab::completed, TodoTab::overdue };

class SharedTodoListState : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        QString groupId;
        QString groupName;
        QMap<QString, QString> memberNames; // as the opener knows them
        QStringList memberIds;
        bool isAdmin = false;
    };
    // Names of the signed-in account, each empty when unknown.
    struct Account {
        std::function<QString()> displayName;
        std::function<QString()> profileFullName;
    };
    using Clock = std::function<QDateTime()>;

    SharedTodoListState(DatabaseService& database, Inputs inputs, Account account = {}, Clock clock = {},
                        QObject* parent = nullptr);
    ~SharedTodoListState() override;

    const Inputs& inputs() const { return m_inputs; }
    QString title() const { return QStringLiteral("To-Do: ") + m_inputs.groupName; }
    const QList<TodoItem>& todos() const { return m_todos; }
    const TodoListSettings& settings() const { return m_settings; }
    const QList<TodoItem>& pendingTodos() const { return m_pending; }
    bool isLoading() const { return m_isLoading; }
    TodoTab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(TodoTab tab);
    const QMap<QString, QString>& loadedMemberNames() const { return m_loadedNames; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    void clearError();

    // The task lists of the tabs, in the listener's order.
    QList<TodoItem> openTodos() const;
    QList<TodoItem> completedTodos() const;
    QList<TodoItem> overdueTodos() const;
    QList<TodoItem> todosOf(TodoTab tab) const;

    // Member names: the opener's names with the names read from the profiles
    // laid over them.
    QMap<QString, QString> nameTable() const;
    QString displayName(const QString& userId) const; // empty when unknown
    QStringList sortedMemberIds() const;
    QString volunteerNames(const QStringList& ids) const;
    // Short German date and time: "05.03.26, 14:30".
    static QString formatDateTime(const QDateTime& date);

    QString currentUserId() const;
    bool isSignedIn() const { return !currentUserId().isEmpty(); }
    // The creator or a group admin.
    bool canModify(const TodoItem& todo) const;
    // Whether the new-task bar is offered.
    bool canCreateTasks() const { return m_inputs.isAdmin || m_settings.allowMembersToCreate; }
    static bool isCompletedLate(const TodoItem& todo);
    bool isPastDeadline(const TodoItem& todo) const;

    // Row actions.
    void toggleComplete(const TodoItem& todo);
    void toggleVolunteer(const TodoItem& todo);
    void deleteTodo(const TodoItem& todo);

    // Loading; `startListening` first drops a previous listener.
    void startListening();
    void stopListening();
    void loadMemberProfiles();

    // The new-task bar.
    const QString& newTaskTitle() const { return m_newTaskTitle; }
    void setNewTaskTitle(const QString& title);
    TodoAssignmentMode newTaskMode() const { return m_newTaskMode; }
    void setNewTaskMode(TodoAssignmentMode mode);
    const QString& newTaskAssigneeId() const { return m_newTaskAssigneeId; }
    void setNewTaskAssigneeId(const QString& id);
    const QDateTime& newTaskDeadline() const { return m_newTaskDeadline; }
    void setNewTaskDeadline(const QDateTime& deadline);
    bool hasNewTaskDeadline() const { return m_hasNewTaskDeadline; }
    void setHasNewTaskDeadline(bool on);
    bool canAddTask() const;
    QString addButtonTitle() const;
    void addTask();
    void removePendingTodo(const QString& id);
    // "Abbrechen": drops the queue, sends nothing.
    void cancelPendingTodos();
    QString dismissButtonTitle() const; // "Fertig" or "Abbrechen"
    bool isSending() const { return m_sendsInFlight > 0; }
    void sendPendingTodos();

    // The notice of a batch of written tasks and its chat message.
    static TodoListNotification makeNotification(const QString& groupName, const QString& userId,
                                                 const QString& userName, const docdb::Timestamp& now,
                                                 const QList<TodoItem>& sent);
    static Message makeNotificationMessage(const QString& groupId, const TodoListNotification& notice,
                                           const QString& userId, const docdb::Timestamp& now);
    void sendTodoListNotification(int todoCount, const QList<TodoItem>& todos);

    // The assignment sheet.
    const std::optional<TodoItem>& selectedTodoForAssignment() const { return m_selectedForAssignment; }
    void openAssignment(const TodoItem& todo);
    void closeAssignment();
    TodoAssignmentMode assignmentMode() const { return m_assignmentMode; }
    void setAssignmentMode(TodoAssignmentMode mode);
    const QString& assignmentUserId() const { return m_assignmentUserId; }
    void setAssignmentUserId(const QString& id);
    bool canSaveAssignment() const;
    void saveAssignment(const TodoItem& todo);
    void markAsCompleted(const TodoItem& todo);
    void markAsUncompleted(const TodoItem& todo);
    const std::optional<QString>& assignmentError() const { return m_assignmentError; }
    static QString modeExplanation(TodoAssignmentMode mode);

    // The settings sheet edits a copy; the screen takes it over once saved.
    bool showSettings() const { return m_showSettings; }
    void openSettings();
    void closeSettings();
    const TodoListSettings& settingsDraft() const { return m_settingsDraft; }
    void setSettingsDraft(const TodoListSettings& draft);
    void saveSettings();
    const std::optional<QString>& settingsError() const { return m_settingsError; }

signals:
    void changed();

private:
    std::function<void(const std::optional<AppError>&)> assignmentSheetDone();
    QDateTime now() const;
    QString accountName() const; // display name, else the profile's full name; empty when neither
    void applyDelivery(const QList<TodoItem>& todos, const std::optional<AppError>& error);
    void writeCompletion(const TodoItem& todo, bool complete, std::function<void(const std::optional<AppError>&)> done);

    DatabaseService& m_db;
    Inputs m_inputs;
    Account m_account;
    Clock m_clock;

    QList<TodoItem> m_todos;
    TodoListSettings m_settings;
    QList<TodoItem> m_pending;
    QString m_newTaskTitle;
    TodoAssignmentMode m_newTaskMode = TodoAssignmentMode::volunteer;
    QString m_newTaskAssigneeId;
    QDateTime m_newTaskDeadline;
    bool m_hasNewTaskDeadline = false;
    bool m_isLoading = true;
    bool m_showSettings = false;
    TodoListSettings m_settingsDraft;
    std::optional<QString> m_settingsError;
    docdb::ListenerRegistration m_listener;
    std::optional<TodoItem> m_selectedForAssignment;
    TodoAssignmentMode m_assignmentMode = TodoAssignmentMode::volunteer;
    QString m_assignmentUserId;
    std::optional<QString> m_assignmentError;
    TodoTab m_selectedTab = TodoTab::open;
    QMap<QString, QString> m_loadedNames;
    std::optional<QString> m_errorMessage;
    int m_sendsInFlight = 0;
    // Guards callbacks that arrive after the state is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
