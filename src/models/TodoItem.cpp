#include "models/TodoItem.h"

#include "models/Coding.h"

namespace {

// The stored fields of TodoItem, in declaration order.
const auto todoItemFields = [](auto& c, auto& m) {
    c.required("title", m.title)
        .required("createdBy", m.createdBy)
        .required("createdByName", m.createdByName)
        .optional("createdAt", m.createdAt)
        .required("assignmentMode", m.assignmentMode)
        .optional("assignedUserId", m.assignedUserId)
        .optional("assignedUserName", m.assignedUserName)
        .optional("volunteerUserIds", m.volunteerUserIds)
        .required("isCompleted", m.isCompleted)
        .optional("completedBy", m.completedBy)
        .optional("completedAt", m.completedAt)
        .optional("groupId", m.groupId)
        .optional("deadline", m.deadline);
};

} // namespace

QString rawValue(TodoAssignmentMode mode)
{
    // Whatever is not direct gives "volunteer", and label works the same way, so a further mode
    // needs its own branch in both and an entry in allTodoAssignmentModes.
    return mode == TodoAssignmentMode::direct ? QStringLiteral("direct")
                                              : QStringLiteral("volunteer");
}

std::optional<TodoAssignmentMode> todoAssignmentModeFromRawValue(const QString& raw)
{
    return coding::caseForRawValue(allTodoAssignmentModes, raw);
}

QString label(TodoAssignmentMode mode)
{
    return mode == TodoAssignmentMode::direct ? QStringLiteral("Direkt zuweisen")
                                              : QStringLiteral("Freiwillige Meldung");
}

docdb::Map TodoItem::toDocument() const
{
    return coding::write(*this, todoItemFields);
}

std::optional<TodoItem> TodoItem::fromDocument(const QString& id, const docdb::Map& fields,
                                               QString* error)
{
    return coding::read(coding::withId<TodoItem>(id), fields, todoItemFields, error);
}
