// The chat actions for the gallery: the shared to-do list on each tab with
// drafts, its assignment and settings sheets, in light and dark, on an
// in-process database filled like the demo's "Lobpreisteam".
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"
#include "views/chat/ChatSenderProfileSheet.h"
#include "views/chat/MessageForwardSheet.h"
#include "views/chat/NewChatView.h"
#include "views/chat/SendChatEventView.h"
#include "views/chat/ShareLocationSheet.h"
#include "views/chat/SharedTodoListView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>
#include <tuple>

namespace {

// Resizes and shows the widget, gives the event loop 700 ms to deliver data and lay it out, then
// writes the image. False means that the file could not be written; late data is not noticed.
bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size)
{
    widget.resize(size);
    widget.show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 700)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    // Only hidden, because several callers save the same widget again after switching a tab or
    // typing a search.
    widget.hide();
    return ok;
}

// A database of one group with its to-do list, signed in as its admin.
struct DemoDatabase {
    // The members are destroyed in reverse order: service, then db, then this reference to the
    // engine. The service holds a plain pointer to db, so this order must stay.
    std::shared_ptr<docdb::Engine> engine = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
    std::unique_ptr<docdb::Database> db;
    std::unique_ptr<DatabaseService> service;

    // Collects all documents in one list, commits them on the engine and only then opens the
    // database, so the first listener already finds the complete data.
    DemoDatabase()
    {
        // The real date, not a fixed one: deadlines are set relative to today, so an overdue task
        // stays overdue whenever the gallery runs. The dates in the pictures change accordingly.
        const QDateTime now = QDateTime::currentDateTime();
        const auto at = [&now](int days, int hour) {
            // Negative days lie in the past; at(-1, 19) is yesterday at 19:00.
            return docdb::Timestamp::fromDateTime(QDateTime(now.date().addDays(days), QTime(hour, 0)));
        };
        std::vector<docdb::Mutation> writes;
        // Only queues a write; nothing reaches the engine before the commit at the end.
        const auto set = [&writes](const QString& path, docdb::Map fields) {
            docdb::Mutation m;
            m.kind = docdb::Mutation::Kind::Set;
            m.path = path;
            m.fields = std::move(fields);
            writes.push_back(m);
        };
        set("groups/g1", {{"churchId", "c1"}, {"name", "Lobpreisteam"}, {"memberIds", QStringList{"miriam", "daniel", "johanna"}},
                          {"isDirect", false}, {"lastMessageAt", at(0, 9)}});
        // Miriam, Daniel and Johanna are members of g1. Thomas and Ruth are not, but have profiles
        // in the same church, so there are people outside the group to choose from.
        for (const auto& [id, name, role] : {std::tuple{"miriam", "Miriam Schulz", "member"},
                                             std::tuple{"daniel", "Daniel Hoffmann", "member"},
                                             std::tuple{"johanna", "Johanna Weber", "admin"},
                                             std::tuple{"thomas", "Thomas Keller", "admin"},
                                             std::tuple{"ruth", "Ruth Becker", "member"}})
            set(QStringLiteral("profiles/") + id,
                {{"username", QString::fromUtf8(id)}, {"fullName", QString::fromUtf8(name)}, {"role", role},
                 {"churchId", "c1"}, {"createdAt", at(-90, 9)}});
        set("groups/ankuendigungen", {{"churchId", "c1"}, {"name", "Ankündigungen"}, {"memberIds", QStringList{"miriam", "johanna"}},
                                      {"isDirect", false}, {"lastMessageAt", at(0, 8)}});
        set("groups/direct_johanna_miriam", {{"churchId", "c1"}, {"name", "Johanna Weber"},
                                             {"memberIds", QStringList{"johanna", "miriam"}}, {"isDirect", true},
                                             {"memberNames", docdb::Map{{"johanna", "Johanna Weber"}, {"miriam", "Miriam Schulz"}}},
                                             {"lastMessageAt", at(-1, 20)}});
        set("groups/jugend", {{"churchId", "c1"}, {"name", "Jugendkreis"}, {"memberIds", QStringList{"miriam", "ruth"}},
                              {"isDirect", false}, {"lastMessageAt", at(-3, 19)}});
        // Counts the tasks and spreads their creation dates. It is read for createdAt before it is
        // raised for the id: the first task is t1, created six days ago, the second t2, created
        // five days ago.
        int n = 0;
        // Queues one task. The optional arguments decide which keys exist: no assignee, deadline
        // or completion time means that the key is missing, and isCompleted follows from whether
        // completedAt is given.
        const auto todo = [&](const QString& title, const QString& creator, bool direct, const QString& assignee,
                              QStringList volunteers, std::optional<docdb::Timestamp> deadline,
                              std::optional<docdb::Timestamp> completedAt) {
            docdb::Map f{{"title", title}, {"createdBy", creator},
                         {"createdByName", creator == "miriam" ? "Miriam Schulz" : "Daniel Hoffmann"},
                         {"createdAt", at(-6 + n, 10)}, {"assignmentMode", direct ? "direct" : "volunteer"},
                         {"volunteerUserIds", volunteers}, {"isCompleted", completedAt.has_value()}, {"groupId", "g1"}};
            if (!assignee.isEmpty()) {
                f["assignedUserId"] = assignee;
                f["assignedUserName"] = assignee == "daniel" ? "Daniel Hoffmann" : "Johanna Weber";
            }
            if (deadline)
                f["deadline"] = *deadline;
            if (completedAt) {
                f["completedAt"] = *completedAt;
                f["completedBy"] = "daniel";
            }
            set(QStringLiteral("groups/g1/todos/t%1").arg(++n), f);
        };
        // Due in two days and assigned directly; the next has two volunteers, and the third has
        // neither volunteers nor a deadline.
        todo("Liedauswahl für Sonntag", "miriam", true, "daniel", {}, at(2, 18), std::nullopt);
        todo("Beamer-Folien vorbereiten", "miriam", false, {}, {"johanna", "daniel"}, at(4, 20), std::nullopt);
        todo("Gitarrensaiten besorgen", "daniel", false, {}, {}, std::nullopt, std::nullopt);
        // The only seeded task that is past its deadline and not completed, due yesterday at
        // 19:00.
        todo("Notenmappen sortieren", "miriam", true, "miriam", {}, at(-1, 19), std::nullopt);
        // Finished a day before its deadline, 25 hours to be exact, while the next one was
        // finished 21 hours late. Both are completed, so their past deadlines are no longer
        // pending.
        todo("Mikrofone testen", "miriam", false, {}, {"daniel"}, at(-2, 18), at(-3, 17));
        todo("Probenplan verschicken", "miriam", true, "johanna", {}, at(-5, 12), at(-4, 9));
        set("groups/g1/settings/todos", {{"defaultAssignmentMode", "volunteer"}, {"allowMembersToCreate", true}});
        // Waits for the commit, so the documents exist before any state or sheet asks for them.
        engine->applyCommitAndWait(writes);

        db = std::make_unique<docdb::Database>(std::make_shared<docdb::InProcessTransport>(engine),
                                               docdb::Database::Options{});
        // Miriam's seeded profile has the role "member"; whether the to-do list treats her as an
        // admin is passed separately, in Inputs::isAdmin.
        db->setAuthUid(QStringLiteral("miriam"));
        service = std::make_unique<DatabaseService>(db.get());
    }
};

// The ids must match the memberIds of groups/g1 and the seeded profiles, as the names shown are
// looked up by them.
SharedTodoListState::Inputs inputs()
{
    return {QStringLiteral("g1"), QStringLiteral("Lobpreisteam"),
            {{"miriam", "Miriam"}, {"daniel", "Daniel"}, {"johanna", "Johanna"}},
            {QStringLiteral("miriam"), QStringLiteral("daniel"), QStringLiteral("johanna")},
            true};
}

// All scenes of one appearance share a single DemoDatabase, so a change of the signed-in user
// carries over to later scenes unless it is undone. The next appearance starts with fresh data.
bool renderAppearance(const QDir& dir, const QString& suffix)
{
    bool ok = true;
    DemoDatabase demo;
    const QSize window(560, 820);
    {
        SharedTodoListState state(*demo.service, inputs());
        SharedTodoListView view(state);
        // addTask() works on the values set so far, so the title has to come first. This task goes
        // in with the mode the state starts with.
        state.setNewTaskTitle(QStringLiteral("Kabeltrommel mitbringen"));
        state.addTask();
        // Mode, assignee and deadline are set before the second addTask(), so they apply to that
        // task and not to the first.
        state.setNewTaskMode(TodoAssignmentMode::direct);
        state.setNewTaskAssigneeId(QStringLiteral("daniel"));
        state.setHasNewTaskDeadline(true);
        state.setNewTaskTitle(QStringLiteral("Ablauf drucken"));
        state.addTask();
        // Not followed by addTask(), so this title stays in the entry field and the picture shows
        // a task still being typed.
        state.setNewTaskTitle(QStringLiteral("Kaffee für die Probe"));
        ok &= save(view, dir, QStringLiteral("chatactions-todo-open") + suffix, window);
        state.setSelectedTab(TodoTab::completed);
        ok &= save(view, dir, QStringLiteral("chatactions-todo-completed") + suffix, window);
        state.setSelectedTab(TodoTab::overdue);
        ok &= save(view, dir, QStringLiteral("chatactions-todo-overdue") + suffix, window);

        // Back from the overdue tab, so the assignment sheet is opened from the list that holds
        // its task.
        state.setSelectedTab(TodoTab::open);
        QList<TodoItem> open = state.openTodos();
        // first() must not be called on an empty list. If no task has arrived, this picture is
        // skipped and ok stays as it was.
        if (!open.isEmpty()) {
            state.openAssignment(open.first());
            TodoAssignmentSheet sheet(state, open.first());
            ok &= save(sheet, dir, QStringLiteral("chatactions-todo-assignment") + suffix, QSize(460, 520));
            state.closeAssignment();
        }
    }
    {
        // A member who may not change someone else's task.
        SharedTodoListState::Inputs member = inputs();
        member.isAdmin = false;
        // The user changes before the state is built and starts to listen. Johanna created none of
        // the seeded tasks, so whichever comes first belongs to someone else.
        demo.db->setAuthUid(QStringLiteral("johanna"));
        SharedTodoListState state(*demo.service, member);
        // No list view exists in this scene, so listening is started by hand, and the loop below
        // waits up to three seconds for the first result.
        state.startListening();
        QElapsedTimer timer;
        timer.start();
        while (state.isLoading() && timer.elapsed() < 3000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!state.todos().isEmpty()) {
            state.openAssignment(state.todos().first());
            TodoAssignmentSheet sheet(state, state.todos().first());
            ok &= save(sheet, dir, QStringLiteral("chatactions-todo-assignment-member") + suffix, QSize(460, 360));
        }
        // The later scenes use Miriam as their own profile, so the signed-in user has to be her
        // again.
        demo.db->setAuthUid(QStringLiteral("miriam"));
    }
    {
        SharedTodoListState state(*demo.service, inputs());
        // Opened on the state before the sheet is built, as openAssignment() is for the assignment
        // sheets.
        state.openSettings();
        TodoSettingsSheet sheet(state);
        ok &= save(sheet, dir, QStringLiteral("chatactions-todo-settings") + suffix, QSize(440, 260));
    }
    {
        Message text;
        text.id = "m1";
        text.text = QStringLiteral("Probe am Donnerstag um 19 Uhr im Gemeindesaal?");
        Message photo;
        photo.id = "m2";
        photo.mediaUrls = QStringList{QStringLiteral("https://example.org/p.jpg")};
        // Four entries made of two messages, one with only text and one with only a picture, so
        // the selection is mixed. The ids m1 and m2 therefore occur twice.
        QList<Message> four{text, photo, text, photo};
        UserProfile own;
        own.id = "miriam";
        own.churchId = "c1";
        // The callback holds its own copy of the profile, so it does not depend on the local
        // variable.
        MessageForwardState state(*demo.service, four, "g1", {}, [own] { return own; });
        MessageForwardSheet sheet(state);
        ok &= save(sheet, dir, QStringLiteral("chatactions-forward") + suffix, QSize(460, 640));
        // Among the seeded people and groups only Ruth Becker contains "ru" when case is ignored,
        // so the search has one name to find.
        state.setSearch(QStringLiteral("ru"));
        ok &= save(sheet, dir, QStringLiteral("chatactions-forward-search") + suffix, QSize(460, 640));
    }
    {
        // Daniel has a seeded profile under this id, so there is stored data behind the contact
        // sheet.
        ChatSenderProfileState state(*demo.service, "daniel", "Daniel", std::nullopt);
        ChatSenderProfileSheet sheet(state);
        ok &= save(sheet, dir, QStringLiteral("chatactions-contact") + suffix, QSize(400, 460));
    }
    {
        UserProfile own;
        own.id = "miriam";
        own.churchId = "c1";
        NewChatState state(*demo.service, [own] { return own; });
        NewChatView sheet(state);
        ok &= save(sheet, dir, QStringLiteral("chatactions-newchat") + suffix, QSize(420, 560));
    }
    {
        SendChatEventState state(*demo.service, {"g1", "c1", std::nullopt, false, false});
        state.setTitle(QStringLiteral("Lobpreisabend"));
        state.setLocation(QStringLiteral("Gemeindesaal"));
        SendChatEventView sheet(state);
        ok &= save(sheet, dir, QStringLiteral("chatactions-eventshare") + suffix, QSize(480, 620));
    }
    {
        // The one sheet here that gets neither the demo service nor a state object, so its picture
        // does not depend on the seeded data.
        ShareLocationSheet sheet("g1", {});
        ok &= save(sheet, dir, QStringLiteral("chatactions-location") + suffix, QSize(380, 220));
    }
    return ok;
}

} // namespace

// Makes the full set once in light and once in dark. The result is false if any image could not be
// written, but no failure stops the run.
bool renderChatActionsScreens(const QDir& dir)
{
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        // Handles the events caused by the new setting first, so the widgets are created in the
        // appearance that their file name states.
        QApplication::processEvents();
        // The suffix is the appearance after a hyphen, which gives names such as
        // chatactions-forward-dark.png.
        ok &= renderAppearance(dir, QLatin1Char('-') + appearance);
    }
    return ok;
}
