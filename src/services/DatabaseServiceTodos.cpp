/*
 * Reads and writes a group's to-dos and the settings of its list. The items are documents of one
 * collection, while the settings are a single document elsewhere under the group. A listener
 * delivers the complete list, oldest first, on each snapshot; the writing methods report just
 * their outcome, so a changed list reaches the screen through a listener. Completing, volunteering
 * and assigning update single fields, so that edits to different parts of an item do not overwrite
 * each other.
 */
#include "services/DatabaseService.h"

namespace {

QString todosPath(const QString& groupId)
{
    return QStringLiteral("groups/") + groupId + QStringLiteral("/todos");
}

QString todoPath(const QString& groupId, const QString& todoId)
{
    return todosPath(groupId) + QLatin1Char('/') + todoId;
}

QString settingsPath(const QString& groupId)
{
    return QStringLiteral("groups/") + groupId + QStringLiteral("/settings/todos");
}

} // namespace

// Drops the error, so a failed load arrives as an empty list and looks like a group without
// to-dos. Callers that must tell the two apart use listenToTodosReportingErrors.
docdb::ListenerRegistration DatabaseService::listenToTodos(const QString& groupId,
                                                           std::function<void(const QList<TodoItem>&)> completion)
{
    return listenToTodosReportingErrors(groupId, [completion](const QList<TodoItem>& todos,
                                                              const std::optional<AppError>&) { completion(todos); });
}

// Each call of the completion carries either a list and no error, or an empty list and the error.
// A caller that wants to keep its items on a failure has to look at the error before it takes over
// the list.
docdb::ListenerRegistration DatabaseService::listenToTodosReportingErrors(
    const QString& groupId, std::function<void(const QList<TodoItem>&, const std::optional<AppError>&)> completion)
{
    return db().collection(todosPath(groupId))
        .orderBy(QStringLiteral("createdAt"))
        .addSnapshotListener([completion](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (error) {
                const AppError appError = databaseError(*error);
                logFailure(QStringLiteral("🔥 Fehler beim Laden der To-Dos: "), appError);
                completion({}, appError);
                return;
            }
            completion(decodeAll<TodoItem>(snapshot), std::nullopt);
        });
}

// Has no way to report a failure: a failed read and a group that never saved settings both give
// the defaults.
void DatabaseService::fetchTodoSettings(const QString& groupId, std::function<void(const TodoListSettings&)> completion)
{
    db().document(settingsPath(groupId))
        .getDocument([completion](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            std::optional<TodoListSettings> settings;
            // The error is tested first, so the snapshot's data is used only after a successful
            // read.
            if (!error && snapshot.exists())
                settings = TodoListSettings::fromDocument(snapshot.data());
            completion(settings.value_or(TodoListSettings::defaults()));
        });
}

// Writes the complete settings object and not just what changed, so the caller has to fill in the
// values it wants to keep.
void DatabaseService::saveTodoSettings(const QString& groupId, const TodoListSettings& settings,
                                       ErrorCompletion completion)
{
    db().document(settingsPath(groupId)).setData(settings.toDocument(), forward(std::move(completion)));
}

// The completion receives either the new id or an error, never both.
void DatabaseService::addTodo(const QString& groupId, const TodoItem& item,
                              std::function<void(const std::optional<QString>&, const std::optional<AppError>&)> completion)
{
    // The reference exists before the write is sent, so a successful write
    // always has its document id at hand.
    const docdb::DocumentReference ref = db().collection(todosPath(groupId)).document();
    // The id is copied into the callback because ref is a local variable and is gone when the
    // write reports.
    ref.setData(item.toDocument(), [id = ref.id(), completion](const std::optional<docdb::Error>& error) {
        if (error)
            completion(std::nullopt, databaseError(*error));
        else
            completion(id, std::nullopt);
    });
}

// The three fields change in one update, so no snapshot shows a completed item without the person
// and the time.
void DatabaseService::completeTodo(const QString& groupId, const QString& todoId, const QString& userId,
                                   ErrorCompletion completion)
{
    db().document(todoPath(groupId, todoId))
        .updateData({{QStringLiteral("isCompleted"), true},
                     {QStringLiteral("completedBy"), userId},
                     {QStringLiteral("completedAt"), docdb::Value(docdb::Timestamp::fromDateTime(now()))}},
                    forward(std::move(completion)));
}

// Sets the person and the time to null in the same update, so that an open item does not keep the
// traces of its earlier completion.
void DatabaseService::uncompleteTodo(const QString& groupId, const QString& todoId, ErrorCompletion completion)
{
    db().document(todoPath(groupId, todoId))
        .updateData({{QStringLiteral("isCompleted"), false},
                     {QStringLiteral("completedBy"), docdb::Value()},
                     {QStringLiteral("completedAt"), docdb::Value()}},
                    forward(std::move(completion)));
}

// Changes only this user's entry in the list. Reading the list and writing it back would lose a
// member who volunteers at the same moment. Repeating a call is harmless: a union adds no second
// entry, and removing an absent one does nothing.
void DatabaseService::setTodoVolunteer(const QString& groupId, const QString& todoId, const QString& userId,
                                       bool volunteering, ErrorCompletion completion)
{
    docdb::Value change = volunteering ? docdb::Value::arrayUnion({userId}) : docdb::Value::arrayRemove({userId});
    db().document(todoPath(groupId, todoId))
        .updateData({{QStringLiteral("volunteerUserIds"), std::move(change)}}, forward(std::move(completion)));
}

// A new assignment starts without volunteers: the list is emptied on each call, even when the mode
// stays the same. Callers that only want to add or remove a volunteer use setTodoVolunteer.
void DatabaseService::updateTodoAssignment(const QString& groupId, const QString& todoId, TodoAssignmentMode mode,
                                           const std::optional<QString>& assignedUserId,
                                           const std::optional<QString>& assignedUserName,
                                           ErrorCompletion completion)
{
    // An update leaves unnamed fields alone, so a missing user is written as null; if the field
    // were skipped, the person assigned before would remain.
    const auto orNull = [](const std::optional<QString>& value) { return value ? docdb::Value(*value) : docdb::Value(); };
    db().document(todoPath(groupId, todoId))
        .updateData({{QStringLiteral("assignmentMode"), rawValue(mode)},
                     {QStringLiteral("assignedUserId"), orNull(assignedUserId)},
                     {QStringLiteral("assignedUserName"), orNull(assignedUserName)},
                     {QStringLiteral("volunteerUserIds"), docdb::Array{}}},
                    forward(std::move(completion)));
}

void DatabaseService::deleteTodo(const QString& groupId, const QString& todoId, ErrorCompletion completion)
{
    db().document(todoPath(groupId, todoId)).deleteDocument(forward(std::move(completion)));
}
