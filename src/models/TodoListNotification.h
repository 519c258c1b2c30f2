#pragma once

#include "platform/docdb/Value.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One to-do item of a batch as it was when the batch's notice was posted.
// Every field is optional; `id` is an ordinary stored field.
struct TodoNotificationTask {
    std::optional<QString> id;
    std::optional<QString> title;
    std::optional<QString> assignmentMode;
    std::optional<QString> assignedUserId;
    std::optional<QString> assignedUserName;
    std::optional<QStringList> volunteerUserIds;
    std::optional<docdb::Timestamp> deadline;
    std::optional<bool> isCompleted;

    // Assigned to one person: the mode (absent = "volunteer", lower-cased,
    // not trimmed) is "direct", or the trimmed assignee id is not empty.
    bool isDirectAssignment() const;
    // Open to volunteers: the mode is "volunteer" and there is no assignee.
    bool isVolunteerAssignment() const;

    docdb::Map toDocument() const;
    static std::optional<TodoNotificationTask> fromDocument(const docdb::Map& fields,
                                                            QString* error = nullptr);
    bool operator==(const TodoNotificationTask&) const = default;
};

// The notice that a chat message carries when a batch of shared to-do items
// was created (key "todoListNotification" of the message). Every field is
// optional.
struct TodoListNotification {
    std::optional<QString> title;
    std::optional<QString> createdBy;
    std::optional<QString> createdByName;
    std::optional<docdb::Timestamp> createdAt;
    std::optional<int64_t> todoCount;
    std::optional<QString> assignedTo;
    std::optional<QString> assignedToName;
    std::optional<QStringList> volunteerIds;
    std::optional<bool> completed;
    std::optional<docdb::Timestamp> completedAt;
    std::optional<QString> preview;
    std::optional<docdb::Timestamp> deadline;
    std::optional<QString> assignmentMode; // "direct", "volunteer" or "mixed"
    std::optional<QStringList> todoIds;
    std::optional<QList<TodoNotificationTask>> tasks;

    docdb::Map toDocument() const;
    static std::optional<TodoListNotification> fromDocument(const docdb::Map& fields,
                                                            QString* error = nullptr);
    bool operator==(const TodoListNotification&) const = default;
};
