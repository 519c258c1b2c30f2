/*
 * Converts the notice about a batch of to-do items, and a single task of such a batch, to and from
 * stored field maps. Each of the two records has its own field list, used for reading and writing
 * alike. Two predicates tell assigned tasks from open ones by looking at mode text and assignee
 * together.
 */
#include "models/TodoListNotification.h"

#include "models/Coding.h"

namespace {

// The stored fields of TodoNotificationTask, in declaration order.
const auto todoNotificationTaskFields = [](auto& c, auto& m) {
    // A task's "id" travels in the map like any other field, so fromDocument takes no id and
    // starts from an empty record.
    c.optional("id", m.id)
        .optional("title", m.title)
        .optional("assignmentMode", m.assignmentMode)
        .optional("assignedUserId", m.assignedUserId)
        .optional("assignedUserName", m.assignedUserName)
        .optional("volunteerUserIds", m.volunteerUserIds)
        .optional("deadline", m.deadline)
        .optional("isCompleted", m.isCompleted);
};

// The stored fields of TodoListNotification, in declaration order.
const auto todoListNotificationFields = [](auto& c, auto& m) {
    c.optional("title", m.title)
        .optional("createdBy", m.createdBy)
        .optional("createdByName", m.createdByName)
        .optional("createdAt", m.createdAt)
        .optional("todoCount", m.todoCount)
        .optional("assignedTo", m.assignedTo)
        .optional("assignedToName", m.assignedToName)
        .optional("volunteerIds", m.volunteerIds)
        .optional("completed", m.completed)
        .optional("completedAt", m.completedAt)
        .optional("preview", m.preview)
        .optional("deadline", m.deadline)
        .optional("assignmentMode", m.assignmentMode)
        .optional("todoIds", m.todoIds)
        .optional("tasks", m.tasks);
};

QString modeOf(const TodoNotificationTask& task)
{
    // Case is folded but blanks stay: "Direct" becomes "direct", while " direct" matches neither
    // mode.
    return task.assignmentMode.value_or(QStringLiteral("volunteer")).toLower();
}

bool hasAssignee(const TodoNotificationTask& task)
{
    // An id made of blanks only counts as no assignee, like an absent one.
    return !task.assignedUserId.value_or(QString()).trimmed().isEmpty();
}

} // namespace

bool TodoNotificationTask::isDirectAssignment() const
{
    // An assignee outweighs the mode: mode "volunteer" with assignee "u1" is direct.
    return modeOf(*this) == QLatin1String("direct") || hasAssignee(*this);
}

bool TodoNotificationTask::isVolunteerAssignment() const
{
    // Never true together with isDirectAssignment, but both can be false: mode "mixed" without an
    // assignee is neither.
    return modeOf(*this) == QLatin1String("volunteer") && !hasAssignee(*this);
}

docdb::Map TodoNotificationTask::toDocument() const
{
    return coding::write(*this, todoNotificationTaskFields);
}

std::optional<TodoNotificationTask> TodoNotificationTask::fromDocument(const docdb::Map& fields,
                                                                       QString* error)
{
    return coding::read(TodoNotificationTask(), fields, todoNotificationTaskFields, error);
}

docdb::Map TodoListNotification::toDocument() const
{
    return coding::write(*this, todoListNotificationFields);
}

std::optional<TodoListNotification> TodoListNotification::fromDocument(const docdb::Map& fields,
                                                                       QString* error)
{
    return coding::read(TodoListNotification(), fields, todoListNotificationFields, error);
}
