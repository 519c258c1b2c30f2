#pragma once

#include "models/TodoItem.h"
#include "platform/docdb/Value.h"

#include <QString>

#include <optional>

// The to-do list settings of a conversation, the document
// groups/{groupId}/settings/todos. It has no id.
struct TodoListSettings {
    QString defaultAssignmentMode = QStringLiteral("volunteer");
    bool allowMembersToCreate = true;

    // The settings that stand wherever none are known: "volunteer", true.
    static TodoListSettings defaults() { return {}; }

    // The mode new entries start with; a text that is no mode counts as volunteer.
    TodoAssignmentMode effectiveDefaultAssignmentMode() const;

    docdb::Map toDocument() const;
    static std::optional<TodoListSettings> fromDocument(const docdb::Map& fields,
                                                        QString* error = nullptr);
    bool operator==(const TodoListSettings&) const = default;
};
