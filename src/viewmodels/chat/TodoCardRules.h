#pragma once

// Which of a group's to-dos belong to a to-do notice in the chat, and what
// its card shows.

#include "models/TodoItem.h"
#include "models/TodoListNotification.h"

#include <QDateTime>
#include <QList>
#include <QMap>

#include <optional>

namespace TodoCardRules {

// The items of `items` (in delivery order) that belong to `notice`: by its
// todoIds, else its tasks' ids, else its tasks' titles, else the titles in
// its preview, else those created within 300 s of the notice (at most its
// count). `now` stands in for absent dates.
QList<TodoItem> filterTodos(const QList<TodoItem>& items, const TodoListNotification& notice,
                            const QDateTime& now = QDateTime::currentDateTimeUtc());
// The live items when there are any, else the notice's stored tasks.
QList<TodoNotificationTask> displayedTasks(const QList<TodoItem>& loaded, const TodoListNotification& notice);
int shownCount(const TodoListNotification& notice);
QString countLabel(int count); // "1 Aufgabe", "3 Aufgaben"


// The document id of a task: its own, else that of the first live item with
// its title.
std::optional<QString> resolveTodoId(const TodoNotificationTask& task, const QList<TodoItem>& loaded);

enum class StatusColor { Green, Accent, Orange };
struct TaskStatus {
    QString text;
    StatusColor color;
};
TaskStatus taskStatus(const TodoNotificationTask& task);
QString directAssignmentLabel(const TodoNotificationTask& task, const QString& currentUserId);
QString volunteerNames(const QStringList& ids, const QString& currentUserId,
                       const std::optional<QMap<QString, QString>>& memberNames);
QString assignmentLine(const TodoNotificationTask& task, const QString& currentUserId,
                       const std::optional<QMap<QString, QString>>& memberNames);
bool isOverdue(const TodoNotificationTask& task, const QDateTime& now = QDateTime::currentDateTimeUtc());
QString deadlineLine(const TodoNotificationTask& task, const QDateTime& now = QDateTime::currentDateTimeUtc());
QString formatDateTime(const QDateTime& date);

} // namespace TodoCardRules
