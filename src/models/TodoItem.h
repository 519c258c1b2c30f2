#pragma once

#include "platform/docdb/Value.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

enum class TodoAssignmentMode { direct, volunteer };
inline constexpr std::array allTodoAssignmentModes { TodoAssignmentMode::direct,
                                                     TodoAssignmentMode::volunteer };
QString rawValue(TodoAssignmentMode mode); // "direct", "volunteer"
// Exact, case-sensitive; any other text gives nothing.
std::optional<TodoAssignmentMode> todoAssignmentModeFromRawValue(const QString& raw);
QString label(TodoAssignmentMode mode); // "Direkt zuweisen", "Freiwillige Meldung"

// One entry of a conversation's shared to-do list, a document of
// groups/{groupId}/todos.
struct TodoItem {
    std::optional<QString> id; // document id, never written
    QString title;
    QString createdBy;
    QString createdByName;
    std::optional<docdb::Timestamp> createdAt;
    QString assignmentMode; // raw value of TodoAssignmentMode, kept as stored
    std::optional<QString> assignedUserId;
    std::optional<QString> assignedUserName;
    std::optional<QStringList> volunteerUserIds;
    bool isCompleted = false;
    std::optional<QString> completedBy;
    std::optional<docdb::Timestamp> completedAt;
    std::optional<QString> groupId;
    std::optional<docdb::Timestamp> deadline;

    docdb::Map toDocument() const;
    static std::optional<TodoItem> fromDocument(const QString& id, const docdb::Map& fields,
                                                QString* error = nullptr);
    bool operator==(const TodoItem&) const = default;
};
