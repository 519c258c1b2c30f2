// The shared to-do list of the group "Lobpreisteam": open, done and overdue
// tasks, assigned ones and ones open to volunteers, the list's settings and
// the chat notice that announced the first tasks.
#include "platform/docdb/Client.h"
#include "platform/host/DemoData.h"

namespace host {

// Queues its documents through `demo.set` and stores no files, so it has no failure path and
// always returns nullopt. One pass over a task table writes the to-do documents and also gathers
// the ids and copies that the chat notice needs, so the notice has to be built after the loop.
std::optional<QString> demoChatActions(DemoContext& demo)
{
    using docdb::Map;
    const QString group = demo.worshipGroupId;
    const QString todos = QStringLiteral("groups/") + group + QStringLiteral("/todos/");
    const QString miriam = demo.miriam->uid;
    const QString daniel = demo.daniel->uid;
    const QString founder = demo.founder->uid;

    // One row of the table below. A null `assignee` or an empty `deadline` means the field is left
    // out of the document. `completedBy` and `completedAt` belong together: the loop reads
    // `completedAt` without a check once `completedBy` is set, so a row must fill both or neither.
    struct Task {
        const char* title;
        DemoMember* creator;
        int createdDaysAgo;
        bool direct;
        DemoMember* assignee;
        // Holds uids, while the people in the other fields are member pointers.
        QStringList volunteers;
        std::optional<docdb::Timestamp> deadline;
        DemoMember* completedBy;
        std::optional<docdb::Timestamp> completedAt;
    };
    // Times are offsets from the day of the load, so the list keeps its mix of states whenever the
    // demo is made. `demo.at(-1, 19)` with a null `completedBy` is a task that was due yesterday
    // at 19:00 and is still open, which makes it overdue; `demo.at(2, 18)` is due in two days.
    const Task tasks[] = {
        {"Liedauswahl für Sonntag", demo.miriam, 3, true, demo.daniel, {}, demo.at(2, 18), nullptr, {}},
        {"Beamer-Folien vorbereiten", demo.miriam, 3, false, nullptr, {founder}, demo.at(4, 20), nullptr, {}},
        {"Gitarrensaiten besorgen", demo.daniel, 10, false, nullptr, {}, std::nullopt, nullptr, {}},
        {"Notenmappen sortieren", demo.miriam, 6, true, demo.founder, {}, demo.at(-1, 19), nullptr, {}},
        {"Mikrofone testen", demo.miriam, 5, false, nullptr, {daniel}, demo.at(-2, 18), demo.daniel, demo.at(-3, 17)},
        {"Probenplan verschicken", demo.miriam, 8, true, demo.miriam, {}, demo.at(-5, 12), demo.miriam,
         demo.at(-4, 9)},
    };
    QStringList noticeIds;
    docdb::Array noticeTasks;
    for (const Task& t : tasks) {
        // The id is made here rather than inside the path, because the notice refers to the same
        // task by this id.
        const QString id = docdb::Database::generateId();
        Map fields{{QStringLiteral("title"), QString::fromUtf8(t.title)},
                   {QStringLiteral("createdBy"), t.creator->uid},
                   {QStringLiteral("createdByName"), t.creator->displayName()},
                   {QStringLiteral("createdAt"), demo.at(-t.createdDaysAgo, 10)},
                   {QStringLiteral("assignmentMode"), t.direct ? QStringLiteral("direct") : QStringLiteral("volunteer")},
                   {QStringLiteral("volunteerUserIds"), t.volunteers},
                   {QStringLiteral("isCompleted"), t.completedBy != nullptr},
                   {QStringLiteral("groupId"), group}};
        // Optional fields are added only when they have a value, so an unassigned task has no
        // `assignedUserId` at all instead of an empty one.
        if (t.assignee) {
            fields[QStringLiteral("assignedUserId")] = t.assignee->uid;
            fields[QStringLiteral("assignedUserName")] = t.assignee->displayName();
        }
        if (t.deadline)
            fields[QStringLiteral("deadline")] = *t.deadline;
        if (t.completedBy) {
            fields[QStringLiteral("completedBy")] = t.completedBy->uid;
            // Relies on the table rule that a row with `completedBy` also has `completedAt`.
            fields[QStringLiteral("completedAt")] = *t.completedAt;
        }
        demo.set(todos + id, fields);
        if (t.createdDaysAgo == 3) {
            noticeIds.append(id);
            // The notice carries its own copy of each task, which later changes to the task
            // document do not reach. The copy has no volunteers and is not completed, although the
            // document of the second task already lists the founder as a volunteer.
            Map task{{QStringLiteral("id"), id},
                     {QStringLiteral("title"), QString::fromUtf8(t.title)},
                     {QStringLiteral("assignmentMode"), fields.at(QStringLiteral("assignmentMode"))},
                     {QStringLiteral("volunteerUserIds"), QStringList{}},
                     {QStringLiteral("isCompleted"), false}};
            if (t.deadline)
                task[QStringLiteral("deadline")] = *t.deadline;
            if (t.assignee) {
                task[QStringLiteral("assignedUserId")] = t.assignee->uid;
                task[QStringLiteral("assignedUserName")] = t.assignee->displayName();
            }
            noticeTasks.push_back(task);
        }
    }
    demo.set(QStringLiteral("groups/") + group + QStringLiteral("/settings/todos"),
             {{QStringLiteral("defaultAssignmentMode"), QStringLiteral("volunteer")},
              {QStringLiteral("allowMembersToCreate"), true}});

    // The notice of the two tasks Miriam created three days ago.
    const docdb::Timestamp sent = demo.at(-3, 10, 5);
    const Map notice{{QStringLiteral("title"), QStringLiteral("To-Do: Lobpreisteam")},
                     {QStringLiteral("createdBy"), miriam},
                     {QStringLiteral("createdByName"), demo.miriam->displayName()},
                     {QStringLiteral("createdAt"), sent},
                     {QStringLiteral("todoCount"), int64_t(noticeIds.size())},
                     {QStringLiteral("assignedTo"), daniel},
                     {QStringLiteral("assignedToName"), demo.daniel->displayName()},
                     {QStringLiteral("volunteerIds"), QStringList{}},
                     {QStringLiteral("completed"), false},
                     {QStringLiteral("preview"), QStringLiteral("Liedauswahl für Sonntag, Beamer-Folien vorbereiten")},
                     {QStringLiteral("deadline"), demo.at(2, 18)},
                     {QStringLiteral("assignmentMode"), QStringLiteral("mixed")},
                     {QStringLiteral("todoIds"), noticeIds},
                     {QStringLiteral("tasks"), noticeTasks}};
    // The message is dated 10:05, five minutes after the tasks it announces. Only its sender has
    // read it and `deliveredTo` is empty, so it is still unread for both recipients. The
    // `lastMessage` fields of the group are not touched here.
    demo.set(QStringLiteral("groups/") + group + QStringLiteral("/messages/") + docdb::Database::generateId(),
             {{QStringLiteral("senderId"), miriam},
              {QStringLiteral("senderName"), demo.miriam->displayName()},
              {QStringLiteral("text"), QStringLiteral("📋 Neue Aufgabenliste erstellt")},
              {QStringLiteral("mediaUrls"), docdb::Array{}},
              {QStringLiteral("attachmentUrls"), docdb::Array{}},
              {QStringLiteral("createdAt"), sent},
              {QStringLiteral("sentAt"), sent},
              {QStringLiteral("groupId"), group},
              {QStringLiteral("deliveredTo"), QStringList{}},
              {QStringLiteral("readBy"), QStringList{miriam}},
              {QStringLiteral("recipientIds"), QStringList{daniel, founder}},
              {QStringLiteral("todoListNotification"), notice}});
    return std::nullopt;
}

} // namespace host
