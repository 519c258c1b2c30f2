/*
 * Matches a to-do notice in the chat with the loaded to-do items and turns tasks into the German
 * texts and colours of its card. The functions are free and hold no state; those that depend on
 * the time take it as a parameter. displayedTasks converts live items into the task type the
 * notice itself stores, so the status, assignment and deadline functions work the same on either.
 * The assignment functions build on each other, from volunteer names and direct labels up to
 * assignmentLine.
 */
#include "viewmodels/chat/TodoCardRules.h"

#include <QLocale>
#include <QSet>

#include <algorithm>

namespace TodoCardRules {

QList<TodoItem> filterTodos(const QList<TodoItem>& items, const TodoListNotification& notice, const QDateTime& now)
{
    // Walks the items in their given order, so each stage's result keeps that order and includes
    // duplicates.
    auto pick = [&](auto&& keep) {
        QList<TodoItem> out;
        for (const TodoItem& item : items)
            if (keep(item))
                out.append(item);
        return out;
    };
    // A stage that finds nothing does not end the search: ids without a matching item fall through
    // to the next, weaker criterion.
    if (notice.todoIds && !notice.todoIds->isEmpty()) {
        const QSet<QString> ids(notice.todoIds->cbegin(), notice.todoIds->cend());
        const auto out = pick([&](const TodoItem& i) { return ids.contains(i.id.value_or(QString())); });
        if (!out.isEmpty())
            return out;
    }
    const bool hasTasks = notice.tasks && !notice.tasks->isEmpty();
    if (hasTasks) {
        QSet<QString> ids;
        for (const auto& t : *notice.tasks)
            if (t.id && !t.id->isEmpty())
                ids.insert(*t.id);
        // Empty ids were left out of the set. An item without an id is looked up as an empty
        // string and therefore cannot match here.
        if (!ids.isEmpty()) {
            const auto out = pick([&](const TodoItem& i) { return ids.contains(i.id.value_or(QString())); });
            if (!out.isEmpty())
                return out;
        }
        // Titles are compared exactly, including case, and two items with the same title both
        // match.
        QSet<QString> titles;
        for (const auto& t : *notice.tasks)
            if (t.title && !t.title->isEmpty())
                titles.insert(*t.title);
        const auto out = pick([&](const TodoItem& i) { return titles.contains(i.title); });
        if (!out.isEmpty())
            return out;
    }
    // The preview is read as a comma-separated list of titles: "Milch, Brot" gives "Milch" and
    // "Brot", since the space after the comma is trimmed.
    if (notice.preview) {
        QSet<QString> titles;
        for (const QString& piece : notice.preview->split(QLatin1Char(','), Qt::SkipEmptyParts))
            titles.insert(piece.trimmed());
        const auto out = pick([&](const TodoItem& i) { return titles.contains(i.title); });
        if (!out.isEmpty())
            return out;
    }
    const docdb::Timestamp nowTs = docdb::Timestamp::fromDateTime(now);
    // An undated notice counts as created now, and so does an undated item below. If both lack a
    // date, they lie 0 ms apart and match.
    const docdb::Timestamp ref = notice.createdAt.value_or(nowTs);
    const int64_t refMs = ref.toMSecsSinceEpoch();
    auto at = [&](const TodoItem& i) { return i.createdAt.value_or(nowTs).toMSecsSinceEpoch(); };
    QList<TodoItem> window = pick([&](const TodoItem& i) {
        const int64_t t = at(i);
        // Both ends are inclusive: an item created exactly 300,000 ms before the notice is in, one
        // at 300,001 ms is out.
        return t >= refMs - 300'000 && t <= refMs + 300'000;
    });
    // The order decides which items survive the cut below. The stable sort leaves items with equal
    // times in delivery order.
    std::stable_sort(window.begin(), window.end(), [&](const TodoItem& a, const TodoItem& b) { return at(a) < at(b); });
    // The stated count wins over the number of stored tasks; with neither, the result is empty.
    // With a count of 2 and five items in the window, the two oldest remain. The lower bound of 0
    // matters because QList::mid takes -1 as everything up to the end.
    const int n = notice.todoCount ? int(*notice.todoCount) : notice.tasks ? int(notice.tasks->size()) : 0;
    return window.mid(0, std::max(0, n));
}

QList<TodoNotificationTask> displayedTasks(const QList<TodoItem>& loaded, const TodoListNotification& notice)
{
    if (loaded.isEmpty())
        return notice.tasks.value_or(QList<TodoNotificationTask>());
    QList<TodoNotificationTask> tasks;
    // Live items replace the stored tasks as a whole; nothing is merged from the notice, so
    // completion and volunteers come from the items alone.
    for (const TodoItem& item : loaded) {
        TodoNotificationTask t;
        t.id = item.id;
        t.title = item.title;
        t.assignmentMode = item.assignmentMode;
        t.assignedUserId = item.assignedUserId;
        t.assignedUserName = item.assignedUserName;
        t.volunteerUserIds = item.volunteerUserIds;
        t.deadline = item.deadline;
        t.isCompleted = item.isCompleted;
        tasks.append(t);
    }
    return tasks;
}

int shownCount(const TodoListNotification& notice)
{
    // Counts by the notice, not by the matched items, so the number can differ from the tasks
    // displayed.
    if (notice.todoCount)
        return int(*notice.todoCount);
    return notice.tasks ? int(notice.tasks->size()) : 0;
}

QString countLabel(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" Aufgabe") : QStringLiteral(" Aufgaben"));
}

std::optional<QString> resolveTodoId(const TodoNotificationTask& task, const QList<TodoItem>& loaded)
{
    if (task.id && !task.id->isEmpty())
        return task.id;
    // A task without a title looks for an item with an empty one. The search stops at the first
    // match even if that item has no id, and the result is then empty.
    const QString title = task.title.value_or(QString());
    for (const TodoItem& item : loaded)
        if (item.title == title)
            return item.id;
    return std::nullopt;
}

TaskStatus taskStatus(const TodoNotificationTask& task)
{
    // Completion is tested first, so a finished task is green whatever its assignment.
    if (task.isCompleted.value_or(false))
        return { QStringLiteral("Erledigt"), StatusColor::Green };
    // A task of neither kind counts as assigned. Only one that is for volunteers and not direct
    // goes on to the volunteer count.
    if (task.isDirectAssignment() || !task.isVolunteerAssignment())
        return { QStringLiteral("Zugewiesen"), StatusColor::Accent };
    const int n = int(task.volunteerUserIds.value_or(QStringList()).size());
    if (n > 0)
        return { QString::number(n) + QStringLiteral(" gemeldet"), StatusColor::Green };
    return { QStringLiteral("Freiwillig · offen"), StatusColor::Orange };
}

QString directAssignmentLabel(const TodoNotificationTask& task, const QString& currentUserId)
{
    // The user's own id comes before the name, so the user reads "Dir" even when a name is stored.
    if (task.assignedUserId && *task.assignedUserId == currentUserId)
        return QStringLiteral("Dir zugewiesen");
    if (task.assignedUserName && !task.assignedUserName->isEmpty())
        return QStringLiteral("Zugewiesen an ") + *task.assignedUserName;
    return QStringLiteral("Zugewiesen");
}

QString volunteerNames(const QStringList& ids, const QString& currentUserId,
                       const std::optional<QMap<QString, QString>>& memberNames)
{
    QStringList names;
    // Ids without a known name are skipped here but still count in the size used below.
    for (const QString& id : ids) {
        if (id == currentUserId)
            names.append(QStringLiteral("Du"));
        else if (memberNames && !memberNames->value(id).isEmpty())
            names.append(memberNames->value(id));
    }
    // The dots follow the number of ids, not of names: five volunteers of whom two have names give
    // both names and "...".
    if (!names.isEmpty())
        return names.mid(0, 3).join(QStringLiteral(", ")) + (ids.size() >= 4 ? QStringLiteral("...") : QString());
    // Without a single name only the number is given: "1 Person", "4 Personen".
    return QString::number(ids.size()) + QStringLiteral(" Person") + (ids.size() == 1 ? QString() : QStringLiteral("en"));
}

QString assignmentLine(const TodoNotificationTask& task, const QString& currentUserId,
                       const std::optional<QMap<QString, QString>>& memberNames)
{
    // The exact opposite of the assigned case in taskStatus, so status and line agree on the kind
    // of task.
    if (!task.isDirectAssignment() && task.isVolunteerAssignment()) {
        const QStringList v = task.volunteerUserIds.value_or(QStringList());
        if (v.isEmpty())
            return QStringLiteral("Noch niemand hat sich gemeldet");
        return QStringLiteral("Gemeldet: ") + volunteerNames(v, currentUserId, memberNames);
    }
    return directAssignmentLabel(task, currentUserId);
}

bool isOverdue(const TodoNotificationTask& task, const QDateTime& now)
{
    // A deadline equal to `now` is not yet overdue, and a completed task never is.
    return !task.isCompleted.value_or(false) && task.deadline && task.deadline->toDateTime() < now;
}

QString formatDateTime(const QDateTime& date)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    // The locale is fixed to German to fit the surrounding texts, while the time is shown in the
    // device's zone.
    return german.toString(date.toLocalTime(), QLocale::ShortFormat);
}

QString deadlineLine(const TodoNotificationTask& task, const QDateTime& now)
{
    if (!task.deadline)
        return QStringLiteral("Keine Frist gesetzt");
    // A completed task with a past deadline is not overdue and therefore gets the "Fällig bis"
    // text.
    if (isOverdue(task, now))
        return QStringLiteral("Überfällig seit ") + formatDateTime(task.deadline->toDateTime());
    return QStringLiteral("Fällig bis ") + formatDateTime(task.deadline->toDateTime());
}

} // namespace TodoCardRules
