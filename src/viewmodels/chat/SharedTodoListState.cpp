/*
 * Keeps a group's to-do list in memory and turns user actions into database writes. Tasks arrive
 * through the listener set up by startListening(), replace m_todos as a whole and are filtered per
 * tab on request. New tasks wait in m_pending until sendPendingTodos() writes them as one batch
 * and announces the stored ones in a single chat message. Row actions log a failed write, while
 * the assignment and settings sheets keep it as their own error. State changes are announced
 * through changed(), and callbacks that touch the object first check m_alive.
 */
#include "viewmodels/chat/SharedTodoListState.h"

#include <QCollator>
#include <QDebug>
#include <QLocale>
#include <QUuid>

#include <algorithm>
#include <memory>

QString rawValue(TodoTab tab)
{
    switch (tab) {
    case TodoTab::open:
        return QStringLiteral("Offen");
    case TodoTab::completed:
        return QStringLiteral("Erledigt");
    case TodoTab::overdue:
        return QStringLiteral("Überfällig");
    }
    // Reached just for a value outside the enum. The switch has no default, so a compiler can warn
    // when a new tab is left out.
    return {};
}

SharedTodoListState::SharedTodoListState(DatabaseService& database, Inputs inputs, Account account, Clock clock,
                                         QObject* parent)
    : QObject(parent)
    , m_db(database)
    , m_inputs(std::move(inputs))
    , m_account(std::move(account))
    , m_clock(std::move(clock))
{
    // 86,400 seconds are 24 hours, so the picker starts one day ahead. The value reaches a task
    // only when m_hasNewTaskDeadline is on. now() reads m_clock, which the initializer list has
    // already set.
    m_newTaskDeadline = now().addSecs(86'400);
}

// The flag goes down before the listener is removed, so a delivery or write answer that arrives
// from here on returns without touching members.
SharedTodoListState::~SharedTodoListState()
{
    *m_alive = false;
    m_listener.remove();
}

QDateTime SharedTodoListState::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

QString SharedTodoListState::currentUserId() const
{
    return m_db.currentUserId();
}

QString SharedTodoListState::accountName() const
{
    // Both account functions are optional, and calling an empty std::function throws, hence the
    // test before each call. Trimming makes a name of blanks count as missing, so the profile name
    // gets its turn.
    const QString display = m_account.displayName ? m_account.displayName().trimmed() : QString();
    if (!display.isEmpty())
        return display;
    return m_account.profileFullName ? m_account.profileFullName().trimmed() : QString();
}

void SharedTodoListState::setSelectedTab(TodoTab tab)
{
    m_selectedTab = tab;
    emit changed();
}

void SharedTodoListState::clearError()
{
    m_errorMessage.reset();
    emit changed();
}

// --- Lists and names ---------------------------------------------------------------

QList<TodoItem> SharedTodoListState::openTodos() const
{
    // Every open task, however old: a cutoff by creation date would leave
    // older open tasks in no tab at all.
    QList<TodoItem> out;
    for (const TodoItem& t : m_todos) {
        if (!t.isCompleted)
            out.append(t);
    }
    return out;
}

QList<TodoItem> SharedTodoListState::completedTodos() const
{
    QList<TodoItem> out;
    for (const TodoItem& t : m_todos) {
        if (t.isCompleted)
            out.append(t);
    }
    return out;
}

QList<TodoItem> SharedTodoListState::overdueTodos() const
{
    // The time is taken once, so the whole list is measured against the same instant. The
    // comparison is strict: with a deadline of 12:00 a task is not overdue at 12:00 sharp, but is
    // a moment later. Such a task is also still in openTodos().
    const docdb::Timestamp current = docdb::Timestamp::fromDateTime(now());
    QList<TodoItem> out;
    for (const TodoItem& t : m_todos) {
        if (!t.isCompleted && t.deadline && *t.deadline < current)
            out.append(t);
    }
    return out;
}

QList<TodoItem> SharedTodoListState::todosOf(TodoTab tab) const
{
    switch (tab) {
    case TodoTab::open:
        return openTodos();
    case TodoTab::completed:
        return completedTodos();
    case TodoTab::overdue:
        return overdueTodos();
    }
    return {};
}

QMap<QString, QString> SharedTodoListState::nameTable() const
{
    // insert() overwrites, so a profile name wins over the opener's name for the same id.
    // loadMemberProfiles() stores no blank names, so a known name is not replaced by an empty one.
    QMap<QString, QString> names = m_inputs.memberNames;
    for (auto it = m_loadedNames.cbegin(); it != m_loadedNames.cend(); ++it)
        names.insert(it.key(), it.value());
    return names;
}

QString SharedTodoListState::displayName(const QString& userId) const
{
    // Gives the same precedence as nameTable() without building the merged map, which matters
    // because the sort below calls it twice per comparison.
    const QString loaded = m_loadedNames.value(userId);
    return loaded.isEmpty() ? m_inputs.memberNames.value(userId) : loaded;
}

QStringList SharedTodoListState::sortedMemberIds() const
{
    // Compares by German rules and ignores case, where a plain string comparison would go by
    // character codes. The stable sort keeps members with equal names, or with none, in the order
    // of memberIds.
    QCollator collator{QLocale(QLocale::German, QLocale::Germany)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QStringList ids = m_inputs.memberIds;
    std::stable_sort(ids.begin(), ids.end(), [&](const QString& a, const QString& b) {
        return collator.compare(displayName(a), displayName(b)) < 0;
    });
    return ids;
}

QString SharedTodoListState::volunteerNames(const QStringList& ids) const
{
    QStringList parts;
    for (const QString& id : ids) {
        const QString name = displayName(id);
        // An unknown volunteer shows up as the raw id, so the number of entries still matches the
        // number of ids.
        parts.append(name.isEmpty() ? id : name);
    }
    return parts.join(QStringLiteral(", "));
}

QString SharedTodoListState::formatDateTime(const QDateTime& date)
{
    return QLocale(QLocale::German, QLocale::Germany).toString(date.toLocalTime(), QStringLiteral("dd.MM.yy, HH:mm"));
}

bool SharedTodoListState::canModify(const TodoItem& todo) const
{
    const QString uid = currentUserId();
    // Without the empty check, a signed-out user would match a task whose createdBy is empty. An
    // admin passes even when signed out, which is why the writing methods test isSignedIn() as
    // well.
    return m_inputs.isAdmin || (!uid.isEmpty() && todo.createdBy == uid);
}

bool SharedTodoListState::isCompletedLate(const TodoItem& todo)
{
    // Needs both timestamps: a task without a deadline or without a completion time is not late.
    // Finishing exactly at the deadline still counts as on time.
    return todo.isCompleted && todo.deadline && todo.completedAt && *todo.completedAt > *todo.deadline;
}

bool SharedTodoListState::isPastDeadline(const TodoItem& todo) const
{
    // Looks at the deadline alone, so it is also true for a completed task, unlike membership in
    // overdueTodos().
    return todo.deadline && *todo.deadline < docdb::Timestamp::fromDateTime(now());
}

// --- Row actions --------------------------------------------------------------------

void SharedTodoListState::writeCompletion(const TodoItem& todo, bool complete,
                                          std::function<void(const std::optional<AppError>&)> done)
{
    if (complete)
        m_db.completeTodo(m_inputs.groupId, *todo.id, currentUserId(), std::move(done));
    else
        m_db.uncompleteTodo(m_inputs.groupId, *todo.id, std::move(done));
}

void SharedTodoListState::toggleComplete(const TodoItem& todo)
{
    if (!todo.id || !isSignedIn())
        return;
    const bool complete = !todo.isCompleted;
    for (TodoItem& t : m_todos) {
        if (t.id != todo.id)
            continue;
        // The row changes at once instead of waiting for the database. Time and user are set or
        // cleared together with the flag, so isCompletedLate() sees no leftover completion time on
        // a reopened task.
        t.isCompleted = !t.isCompleted;
        if (t.isCompleted) {
            t.completedAt = docdb::Timestamp::fromDateTime(now());
            t.completedBy = currentUserId();
        } else {
            t.completedAt.reset();
            t.completedBy.reset();
        }
        break;
    }
    emit changed();
    // The listener's next delivery brings the stored state either way.
    writeCompletion(todo, complete, [](const std::optional<AppError>& error) {
        if (error)
            qInfo().noquote() << QStringLiteral("⚠ Aufgabe konnte nicht geändert werden: ") + error->localizedDescription();
    });
}

void SharedTodoListState::toggleVolunteer(const TodoItem& todo)
{
    const QString uid = currentUserId();
    if (!todo.id || uid.isEmpty())
        return;
    // A missing volunteer list counts as empty, so the first tap signs the user up. m_todos is
    // left alone here, so the row changes with a later delivery.
    const bool volunteering = !todo.volunteerUserIds.value_or(QStringList{}).contains(uid);
    m_db.setTodoVolunteer(m_inputs.groupId, *todo.id, uid, volunteering, [](const std::optional<AppError>& error) {
        if (error)
            qInfo().noquote() << QStringLiteral("⚠ Meldung konnte nicht gespeichert werden: ") + error->localizedDescription();
    });
}

void SharedTodoListState::deleteTodo(const TodoItem& todo)
{
    if (!todo.id || !isSignedIn() || !canModify(todo))
        return;
    // The row disappears before the write is answered. A failed delete is only logged: nothing
    // here puts the row back, that is left to a later delivery.
    m_todos.erase(std::remove_if(m_todos.begin(), m_todos.end(), [&](const TodoItem& t) { return t.id == todo.id; }),
                  m_todos.end());
    emit changed();
    m_db.deleteTodo(m_inputs.groupId, *todo.id, [](const std::optional<AppError>& error) {
        if (error)
            qInfo().noquote() << QStringLiteral("🔥 Fehler beim Löschen des To-Dos: ") + error->localizedDescription();
    });
}

// --- Loading ------------------------------------------------------------------------

void SharedTodoListState::startListening()
{
    m_listener.remove();
    // Callbacks hold a weak pointer and test two things: the flag is false once the destructor has
    // begun, and the pointer has expired once the member itself is destroyed.
    std::weak_ptr<bool> alive = m_alive;
    m_listener = m_db.listenToTodosReportingErrors(
        m_inputs.groupId, [this, alive](const QList<TodoItem>& todos, const std::optional<AppError>& error) {
            if (alive.lock() && *alive.lock())
                applyDelivery(todos, error);
        });
    m_db.fetchTodoSettings(m_inputs.groupId, [this, alive](const TodoListSettings& settings) {
        if (!alive.lock() || !*alive.lock())
            return;
        m_settings = settings;
        // Values other than "direct", an empty one included, fall back to volunteer.
        m_newTaskMode = settings.defaultAssignmentMode == QStringLiteral("direct") ? TodoAssignmentMode::direct
                                                                                   : TodoAssignmentMode::volunteer;
        emit changed();
    });
}

void SharedTodoListState::applyDelivery(const QList<TodoItem>& todos, const std::optional<AppError>& error)
{
    // Loading ends on an error too, so the screen does not wait forever. In that case m_todos
    // keeps the last good list beside the message.
    m_isLoading = false;
    if (error)
        m_errorMessage = QStringLiteral("Aufgaben konnten nicht geladen werden: ") + error->localizedDescription();
    else
        m_todos = todos;
    emit changed();
}

void SharedTodoListState::stopListening()
{
    m_listener.remove();
    // Drops the old handle after removing it. The tasks already delivered stay in m_todos and
    // remain visible.
    m_listener = {};
}

void SharedTodoListState::loadMemberProfiles()
{
    // With no ids there would be no callback to publish a result, so the empty table is set right
    // here.
    if (m_inputs.memberIds.isEmpty()) {
        m_loadedNames.clear();
        emit changed();
        return;
    }
    // Shared by the callbacks of one load. Names gather here first, so the screen gets one update
    // instead of one per member.
    struct Collect {
        int remaining = 0;
        QMap<QString, QString> names;
    };
    auto collect = std::make_shared<Collect>();
    collect->remaining = int(m_inputs.memberIds.size());
    std::weak_ptr<bool> alive = m_alive;
    for (const QString& id : m_inputs.memberIds) {
        m_db.db().document(QStringLiteral("profiles/") + id)
            .getDocument([this, alive, collect, id](const docdb::DocumentSnapshot& doc,
                                                    const std::optional<docdb::Error>& error) {
                // A failed read, a missing profile and a blank name are skipped alike;
                // displayName() then falls back to the opener's name.
                if (!error && doc.exists()) {
                    const docdb::Value* value = doc.get(QStringLiteral("fullName"));
                    const QString name = value ? value->asString().value_or(QString()).trimmed() : QString();
                    if (!name.isEmpty())
                        collect->names.insert(id, name);
                }
                // The countdown has to stand first in the condition: behind a true operand it
                // would be short-circuited and the count would never reach zero. With three
                // members the first two answers leave 2 and 1 and return, the third leaves 0 and
                // publishes.
                if (--collect->remaining > 0 || !alive.lock() || !*alive.lock())
                    return;
                // Replaces the table instead of merging, so names from an earlier load do not
                // linger.
                m_loadedNames = collect->names;
                emit changed();
            });
    }
}

// --- New tasks ------------------------------------------------------------------------

void SharedTodoListState::setNewTaskTitle(const QString& title)
{
    m_newTaskTitle = title;
    emit changed();
}

void SharedTodoListState::setNewTaskMode(TodoAssignmentMode mode)
{
    m_newTaskMode = mode;
    emit changed();
}

void SharedTodoListState::setNewTaskAssigneeId(const QString& id)
{
    m_newTaskAssigneeId = id;
    emit changed();
}

void SharedTodoListState::setNewTaskDeadline(const QDateTime& deadline)
{
    m_newTaskDeadline = deadline;
    emit changed();
}

void SharedTodoListState::setHasNewTaskDeadline(bool on)
{
    m_hasNewTaskDeadline = on;
    emit changed();
}

bool SharedTodoListState::canAddTask() const
{
    if (m_newTaskTitle.trimmed().isEmpty() || !isSignedIn() || !canCreateTasks())
        return false;
    // Direct mode needs a chosen person; in volunteer mode a leftover assignee id does not matter.
    return !(m_newTaskMode == TodoAssignmentMode::direct && m_newTaskAssigneeId.isEmpty());
}

QString SharedTodoListState::addButtonTitle() const
{
    return m_pending.isEmpty() ? QStringLiteral("Hinzufügen") : QStringLiteral("+");
}

QString SharedTodoListState::dismissButtonTitle() const
{
    return m_pending.isEmpty() ? QStringLiteral("Fertig") : QStringLiteral("Abbrechen");
}

void SharedTodoListState::addTask()
{
    const QString title = m_newTaskTitle.trimmed();
    const QString uid = currentUserId();
    // Checks title, sign-in and permission again, so a call that did not go through canAddTask()
    // still queues no untitled or unauthorised task.
    if (title.isEmpty() || uid.isEmpty() || !canCreateTasks())
        return;
    const QMap<QString, QString> names = nameTable();

    TodoItem task;
    // A local id that lets removePendingTodo() find the task in the queue. It is not stored:
    // sendPendingTodos() clears it before the write.
    task.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    task.title = title;
    task.createdBy = uid;
    // The creator's name is tried in order: merged member table, account name, then a fixed word,
    // so the field is not left empty.
    task.createdByName = names.value(uid);
    if (task.createdByName.isEmpty())
        task.createdByName = accountName();
    if (task.createdByName.isEmpty())
        task.createdByName = QStringLiteral("Unbekannt");
    // This is the moment of queueing; sending later does not change it.
    task.createdAt = docdb::Timestamp::fromDateTime(now());
    task.assignmentMode = rawValue(m_newTaskMode);
    if (m_newTaskMode == TodoAssignmentMode::direct && !m_newTaskAssigneeId.isEmpty()) {
        task.assignedUserId = m_newTaskAssigneeId;
        const QString name = names.value(m_newTaskAssigneeId);
        if (!name.isEmpty())
            task.assignedUserName = name;
    }
    task.volunteerUserIds = QStringList{};
    task.isCompleted = false;
    task.groupId = m_inputs.groupId;
    if (m_hasNewTaskDeadline)
        task.deadline = docdb::Timestamp::fromDateTime(m_newTaskDeadline);

    m_pending.append(task);
    // Just the title is cleared. Mode, assignee and deadline stay, so several similar tasks can be
    // entered in a row.
    m_newTaskTitle.clear();
    emit changed();
}

void SharedTodoListState::removePendingTodo(const QString& id)
{
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending[i].id == id) {
            m_pending.removeAt(i);
            break;
        }
    }
    emit changed();
}

void SharedTodoListState::cancelPendingTodos()
{
    m_pending.clear();
    emit changed();
}

void SharedTodoListState::sendPendingTodos()
{
    if (m_pending.isEmpty() || !isSignedIn())
        return;
    // The queue is copied and emptied before the first write. A second tap then finds nothing to
    // send, and tasks added meanwhile belong to the next batch.
    const QList<TodoItem> queued = m_pending;
    m_pending.clear();
    m_errorMessage.reset();
    // A counter and not a flag, because a second batch can start while the first is still being
    // written; isSending() stays true until both are done.
    ++m_sendsInFlight;
    emit changed();

    struct Batch {
        int remaining = 0;
        QList<TodoItem> sent;   // in the order the writes completed
        QList<std::pair<int, TodoItem>> failed; // queue position, task as queued
        std::optional<AppError> error;
    };
    auto batch = std::make_shared<Batch>();
    // Set to the full count before the first write, so an answer that comes back from within
    // addTodo() cannot end the batch early.
    batch->remaining = int(queued.size());
    std::weak_ptr<bool> alive = m_alive;

    // Runs once per answered write, but goes past the first check only for the last one. The count
    // is lowered even when the object is gone.
    const auto finished = [this, alive, batch] {
        if (--batch->remaining > 0 || !alive.lock() || !*alive.lock())
            return;
        --m_sendsInFlight;
        if (!batch->failed.isEmpty()) {
            // Failed tasks go back to the front of the queue, in their order.
            std::sort(batch->failed.begin(), batch->failed.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            QList<TodoItem> back;
            for (const auto& [position, task] : batch->failed)
                back.append(task);
            // Puts retries ahead of tasks queued during the sending. With A, B and C sent, C
            // failing before A and D added meanwhile, the failures sort to A, C and the queue
            // becomes A, C, D.
            m_pending = back + m_pending;
            m_errorMessage = QStringLiteral("Nicht alle Aufgaben konnten gespeichert werden: ")
                + batch->error->localizedDescription();
        }
        emit changed();
        // Announces just the stored tasks, so a partly failed batch still gets its notice, and a
        // batch that failed completely sends none.
        if (!batch->sent.isEmpty())
            sendTodoListNotification(int(batch->sent.size()), batch->sent);
    };

    for (int i = 0; i < queued.size(); ++i) {
        TodoItem stored = queued[i];
        stored.id.reset();
        stored.groupId = m_inputs.groupId;
        m_db.addTodo(m_inputs.groupId, stored,
                     [batch, finished, stored, original = queued[i], i](const std::optional<QString>& id,
                                                                       const std::optional<AppError>& error) {
                         // Success needs both an id and no error. The stored copy then carries the
                         // database id, which the notice refers to.
                         if (id && !error) {
                             TodoItem sent = stored;
                             sent.id = *id;
                             batch->sent.append(sent);
                         } else {
                             // Keeps the task as it was queued, local id included, so it can still
                             // be removed from the queue by that id.
                             batch->failed.append(std::pair{i, original});
                             // The first error is kept for the message. An answer with neither id
                             // nor error gets a substitute, so batch->error is set whenever failed
                             // has an entry, and the closing step can dereference it.
                             if (!batch->error)
                                 batch->error = error.value_or(DatabaseService::error(
                                     QStringLiteral("DatabaseService"), 500,
                                     QStringLiteral("Todo konnte nicht gespeichert werden.")));
                         }
                         finished();
                     });
    }
}

TodoListNotification SharedTodoListState::makeNotification(const QString& groupName, const QString& userId,
                                                           const QString& userName, const docdb::Timestamp& now,
                                                           const QList<TodoItem>& sent)
{
    TodoListNotification notice;
    notice.title = QStringLiteral("To-Do: ") + groupName;
    notice.createdBy = userId;
    notice.createdByName = userName;
    notice.createdAt = now;
    notice.todoCount = sent.size();
    notice.completed = false;

    QStringList volunteers;
    std::optional<docdb::Timestamp> earliest;
    bool anyDirect = false;
    bool allDirect = true;
    QStringList titles;
    QStringList ids;
    QList<TodoNotificationTask> tasks;
    for (const TodoItem& t : sent) {
        // The first task with an assignee supplies the person named in the notice; later assignees
        // appear only in their own task entries.
        if (!notice.assignedTo && t.assignedUserId) {
            notice.assignedTo = t.assignedUserId;
            notice.assignedToName = t.assignedUserName;
        }
        volunteers += t.volunteerUserIds.value_or(QStringList{});
        // Finds the earliest deadline and skips tasks without one. For none, 18:00 and 09:00 on
        // one day the result is 09:00; if no task has a deadline, the notice has none either.
        if (t.deadline && (!earliest || *t.deadline < *earliest))
            earliest = t.deadline;
        const bool direct = t.assignmentMode == QStringLiteral("direct");
        // The two flags together give the mode below: two direct tasks yield "direct", one direct
        // and one volunteer "mixed", two volunteer tasks "volunteer".
        anyDirect = anyDirect || direct;
        allDirect = allDirect && direct;
        // Limits the preview to three titles. Five tasks A to E give "A, B, C", while ids and
        // tasks still hold all five.
        if (titles.size() < 3)
            titles.append(t.title);
        // A missing id becomes an empty string, so the id list stays the same length as the task
        // list and the positions match.
        ids.append(t.id.value_or(QString()));

        TodoNotificationTask task;
        task.id = t.id;
        task.title = t.title;
        task.assignmentMode = t.assignmentMode;
        task.assignedUserId = t.assignedUserId;
        task.assignedUserName = t.assignedUserName;
        task.volunteerUserIds = t.volunteerUserIds;
        task.deadline = t.deadline;
        task.isCompleted = t.isCompleted;
        tasks.append(task);
    }
    notice.volunteerIds = volunteers;
    const QString preview = titles.join(QStringLiteral(", "));
    if (!preview.isEmpty())
        notice.preview = preview;
    notice.deadline = earliest;
    notice.assignmentMode = allDirect ? QStringLiteral("direct")
        : anyDirect                   ? QStringLiteral("mixed")
                                      : QStringLiteral("volunteer");
    notice.todoIds = ids;
    notice.tasks = tasks;
    return notice;
}

Message SharedTodoListState::makeNotificationMessage(const QString& groupId, const TodoListNotification& notice,
                                                     const QString& userId, const docdb::Timestamp& now)
{
    Message message;
    message.senderId = userId;
    message.senderName = notice.createdByName.value_or(userId);
    message.text = QStringLiteral("📋 Neue Aufgabenliste erstellt");
    message.mediaUrls = QStringList{};
    message.attachmentUrls = QStringList{};
    message.createdAt = now;
    message.groupId = groupId;
    message.deliveredTo = QStringList{};
    message.readBy = QStringList{};
    message.todoListNotification = notice;
    return message;
}

void SharedTodoListState::sendTodoListNotification(int todoCount, const QList<TodoItem>& todos)
{
    const QString uid = currentUserId();
    // Without a user there is no sender, and an empty batch must not be announced.
    if (uid.isEmpty() || todoCount <= 0)
        return;
    // The notice is a message: it names its sender as the profile does.
    QString name = m_account.profileFullName ? m_account.profileFullName().trimmed() : QString();
    // The fallbacks run from the member table over the account name to the raw user id. addTask()
    // uses another order, asking the member table first.
    if (name.isEmpty())
        name = nameTable().value(uid);
    if (name.isEmpty())
        name = accountName();
    if (name.isEmpty())
        name = uid;
    // One timestamp serves both the notice and the message that carries it, so the two cannot
    // differ.
    const docdb::Timestamp stamp = docdb::Timestamp::fromDateTime(now());
    const TodoListNotification notice = makeNotification(m_inputs.groupName, uid, name, stamp, todos);
    m_db.sendMessage(m_inputs.groupId, makeNotificationMessage(m_inputs.groupId, notice, uid, stamp), std::nullopt,
                     [](const std::optional<AppError>& error) {
                         if (error)
                             qInfo().noquote() << QStringLiteral("⚠ Aufgaben-Hinweis konnte nicht gesendet werden: ")
                                     + error->localizedDescription();
                     });
}

// --- Assignment sheet ----------------------------------------------------------------------

QString SharedTodoListState::modeExplanation(TodoAssignmentMode mode)
{
    return mode == TodoAssignmentMode::direct ? QStringLiteral("Eine Person ist klar verantwortlich.")
                                              : QStringLiteral("Mitglieder können sich freiwillig melden.");
}

void SharedTodoListState::openAssignment(const TodoItem& todo)
{
    // Loads the sheet's fields from the task, so choices left over from a task opened earlier do
    // not carry over.
    m_assignmentMode = todo.assignmentMode == QStringLiteral("direct") ? TodoAssignmentMode::direct
                                                                       : TodoAssignmentMode::volunteer;
    m_assignmentUserId = todo.assignedUserId.value_or(QString());
    m_assignmentError.reset();
    // Holds a copy, so a new delivery to m_todos does not change the task under the open sheet.
    m_selectedForAssignment = todo;
    emit changed();
}

void SharedTodoListState::closeAssignment()
{
    m_selectedForAssignment.reset();
    m_assignmentError.reset();
    emit changed();
}

void SharedTodoListState::setAssignmentMode(TodoAssignmentMode mode)
{
    m_assignmentMode = mode;
    emit changed();
}

void SharedTodoListState::setAssignmentUserId(const QString& id)
{
    m_assignmentUserId = id;
    emit changed();
}

bool SharedTodoListState::canSaveAssignment() const
{
    if (!m_selectedForAssignment || !canModify(*m_selectedForAssignment))
        return false;
    return !(m_assignmentMode == TodoAssignmentMode::direct && m_assignmentUserId.isEmpty());
}

void SharedTodoListState::saveAssignment(const TodoItem& todo)
{
    if (!todo.id || !isSignedIn() || !canModify(todo))
        return;
    if (m_assignmentMode == TodoAssignmentMode::direct && m_assignmentUserId.isEmpty())
        return;
    // Both stay empty in volunteer mode, even if a person was picked before the switch. In direct
    // mode the name stays unset when the id is unknown, instead of being stored as an empty
    // string.
    std::optional<QString> person;
    std::optional<QString> name;
    if (m_assignmentMode == TodoAssignmentMode::direct) {
        person = m_assignmentUserId;
        const QString known = nameTable().value(m_assignmentUserId);
        if (!known.isEmpty())
            name = known;
    }
    m_db.updateTodoAssignment(m_inputs.groupId, *todo.id, m_assignmentMode, person, name, assignmentSheetDone());
}

// What the assignment sheet does when its write is answered: a failure stays
// in the sheet as its error, a success closes it.
std::function<void(const std::optional<AppError>&)> SharedTodoListState::assignmentSheetDone()
{
    std::weak_ptr<bool> alive = m_alive;
    return [this, alive](const std::optional<AppError>& error) {
        if (!alive.lock() || !*alive.lock())
            return;
        if (error) {
            m_assignmentError = error->localizedDescription();
            emit changed();
            return;
        }
        closeAssignment();
    };
}

void SharedTodoListState::markAsCompleted(const TodoItem& todo)
{
    if (!todo.id || !isSignedIn() || !canModify(todo))
        return;
    // Unlike toggleComplete(), this leaves m_todos untouched: the sheet closes when the write
    // succeeds, and the row follows with the delivery.
    writeCompletion(todo, true, assignmentSheetDone());
}

void SharedTodoListState::markAsUncompleted(const TodoItem& todo)
{
    if (!todo.id || !isSignedIn() || !canModify(todo))
        return;
    writeCompletion(todo, false, assignmentSheetDone());
}

// --- Settings sheet --------------------------------------------------------------------------

void SharedTodoListState::openSettings()
{
    if (!m_inputs.isAdmin)
        return;
    // Each opening starts from the settings in force, so edits abandoned in an earlier sheet are
    // dropped.
    m_settingsDraft = m_settings;
    m_settingsError.reset();
    m_showSettings = true;
    emit changed();
}

void SharedTodoListState::closeSettings()
{
    m_showSettings = false;
    m_settingsError.reset();
    emit changed();
}

void SharedTodoListState::setSettingsDraft(const TodoListSettings& draft)
{
    m_settingsDraft = draft;
    emit changed();
}

void SharedTodoListState::saveSettings()
{
    // The draft is filled by openSettings(), so saving is refused while the sheet is closed.
    if (!m_showSettings || !m_inputs.isAdmin || !isSignedIn())
        return;
    // The callback keeps this copy, so edits made while the write is running do not end up in
    // m_settings unsaved.
    const TodoListSettings saving = m_settingsDraft;
    std::weak_ptr<bool> alive = m_alive;
    m_db.saveTodoSettings(m_inputs.groupId, saving, [this, alive, saving](const std::optional<AppError>& error) {
        if (!alive.lock() || !*alive.lock())
            return;
        if (error) {
            m_settingsError = error->localizedDescription();
            emit changed();
            return;
        }
        // Taken over only after the write succeeded, and before closeSettings() emits changed(),
        // so the screen already reads the new settings in that update.
        m_settings = saving;
        closeSettings();
    });
}
