/*
 * Drives SharedTodoListState against the document engine that the ServiceTest fixture supplies. A
 * test stores documents with put, gets a service for one signed-in user from client(uid), builds a
 * list state on it, and then checks both the state's getters and the stored fields. Writes and
 * listener deliveries arrive asynchronously, so results are awaited with waitUntil before they are
 * read or indexed. Failures are forced by installing RefusingRules on the shared engine, which has
 * to happen before the call that is meant to fail. Time is pinned to kNow, so deadlines and ages
 * are offsets from one fixed moment.
 */
#include "../../services/ServiceTestSupport.h"

#include "viewmodels/chat/SharedTodoListState.h"

using namespace service_test;
using testing_support::waitUntil;

namespace {

// Refuses reads or writes under a path prefix.
class RefusingRules : public docdb::Rules {
public:
    // An empty prefix refuses nothing, so a fresh RefusingRules blocks just the "FAIL" title. A
    // test keeps the shared pointer and can set a prefix later, while the rules are already
    // installed.
    QString readPrefix;
    QString writePrefix;
    std::optional<docdb::Error> checkRead(const QString&, const QString& path, const docdb::QuerySpec* query) override
    {
        // A query names its own collection, so the prefix is compared with that; the path counts
        // only when there is no query.
        const QString target = query ? query->collectionPath : path;
        if (!readPrefix.isEmpty() && target.startsWith(readPrefix))
            return docdb::Error{docdb::Error::Code::PermissionDenied, QStringLiteral("Lesen verweigert")};
        // nullopt means allowed. These rules look at neither membership nor sign-in, so whatever
        // they don't refuse passes them for any user.
        return std::nullopt;
    }
    std::optional<docdb::Error> checkWrite(const QString&, const QString& path, const std::optional<docdb::Map>&,
                                           const std::optional<docdb::Map>& after) override
    {
        if (!writePrefix.isEmpty() && path.startsWith(writePrefix))
            return docdb::Error{docdb::Error::Code::PermissionDenied, QStringLiteral("Schreiben verweigert")};
        // A title "FAIL" is refused, so that one task of a batch can fail.
        if (after && after->count("title") && after->at("title").asString() == QStringLiteral("FAIL"))
            return docdb::Error{docdb::Error::Code::PermissionDenied, QStringLiteral("Schreiben verweigert")};
        return std::nullopt;
    }
};

// The string carries no offset, so Qt reads it as local time. Deadlines are built from the same
// value, which keeps the results independent of the day and zone of the run.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-05-10T12:00:00"), Qt::ISODate);

class TodoListTest : public ServiceTest {
protected:
    // Builds a list for group g1 with the clock fixed at kNow. It does not start listening, so
    // tests that need stored tasks or settings call startListening or loaded themselves. isAdmin
    // is only what the state is told; the admin stored in the group document is set in SetUp.
    std::unique_ptr<SharedTodoListState> state(DatabaseService& service, bool isAdmin = false,
                                               SharedTodoListState::Account account = {})
    {
        SharedTodoListState::Inputs inputs;
        inputs.groupId = "g1";
        inputs.groupName = "Lobpreisteam";
        // Neither "admin" nor "x" has an entry here. CreatorNameFallsBack relies on that to get
        // past the member names.
        inputs.memberNames = {{"a", "Anna"}, {"b", "Ben"}, {"c", "Chris"}};
        inputs.memberIds = {"a", "b", "c"};
        inputs.isAdmin = isAdmin;
        return std::make_unique<SharedTodoListState>(service, inputs, std::move(account), [] { return kNow; });
    }
    // Gives a stored open volunteer task by "a", created one day before kNow. Entries in extra
    // replace defaults of the same key or add new ones, so {"deadline", past} adds a field while
    // {"createdBy", "b"} overrides one.
    docdb::Map todo(const QString& title, const docdb::Map& extra = {})
    {
        docdb::Map m{{"title", title}, {"createdBy", "a"}, {"createdByName", "Anna"},
                     {"createdAt", docdb::Timestamp::fromDateTime(kNow.addDays(-1))},
                     {"assignmentMode", "volunteer"}, {"volunteerUserIds", QStringList{}}, {"isCompleted", false}};
        for (const auto& [k, v] : extra)
            m[k] = v;
        return m;
    }
    static QStringList titles(const QList<TodoItem>& items)
    {
        QStringList out;
        for (const TodoItem& t : items)
            out.append(t.title);
        return out;
    }
    // A failed wait ends only this helper: callers wrap it in
    // ASSERT_NO_FATAL_FAILURE before they index the list.
    void loaded(SharedTodoListState& s, int count)
    {
        s.startListening();
        // Waits for the end of loading and for the exact count, so count must equal the number of
        // tasks stored beforehand or the wait fails.
        ASSERT_TRUE(waitUntil([&] { return !s.isLoading() && s.todos().size() == count; }));
    }
    // Reads the stored message documents from the engine, not through a state, so a test sees what
    // was really written.
    QList<docdb::Map> messages()
    {
        QList<docdb::Map> out;
        for (const auto& doc : collection("groups/g1/messages"))
            out.append(doc.fields);
        return out;
    }
    void SetUp() override
    {
        // Only "admin" is listed as admin; "a", "b" and "c" are plain members. Tests that put the
        // docdb::AccessRules back depend on this document for their writes to be accepted.
        put("groups/g1", groupDoc({"a", "b", "c", "admin"}, {{"adminIds", QStringList{"admin"}}}));
    }
    // The profiles whose names the host holds a to-do's copies of names to.
    void putProfiles()
    {
        // The names equal the memberNames given in state(), so a name copied into a task, such as
        // "Ben", agrees with the profile of "b".
        for (const auto& [uid, name] : {std::pair{"a", "Anna"}, std::pair{"b", "Ben"}, std::pair{"c", "Chris"}})
            put(QStringLiteral("profiles/") + uid, {{"fullName", name}, {"churchId", "c1"}});
    }
};

// Builds a task in memory for the notice tests. Without an id the title serves as id, so item("A",
// ...) has id "A". The assignee's name is the id in capitals, "p" giving "P", so expected names
// can be computed from expected ids.
TodoItem item(const QString& title, const QString& mode, std::optional<QString> assignee = std::nullopt,
              std::optional<docdb::Timestamp> deadline = std::nullopt, const QString& id = {})
{
    TodoItem t;
    t.id = id.isEmpty() ? title : id;
    t.title = title;
    t.createdBy = "a";
    t.createdByName = "Anna";
    t.assignmentMode = mode;
    t.assignedUserId = assignee;
    if (assignee)
        t.assignedUserName = assignee->toUpper();
    t.volunteerUserIds = QStringList{};
    t.deadline = deadline;
    return t;
}

} // namespace

// Five tasks cover the overlaps between tabs. An overdue task also stays in the open tab, a
// completed one leaves both even if its deadline has passed, and age alone makes nothing overdue:
// t1 is 30 days old but has no deadline.
TEST_F(TodoListTest, TabsSortTasks)
{
    const auto past = docdb::Timestamp::fromDateTime(kNow.addSecs(-3600));
    const auto future = docdb::Timestamp::fromDateTime(kNow.addDays(2));
    // Creation times set the expected order: t1 at 30 days, t5 at 8 days, then t2 and t3, which
    // share the default of one day and are expected in id order.
    put("groups/g1/todos/t1", todo("alt und offen", {{"createdAt", docdb::Timestamp::fromDateTime(kNow.addDays(-30))}}));
    put("groups/g1/todos/t2", todo("überfällig", {{"deadline", past}}));
    put("groups/g1/todos/t3", todo("mit Frist", {{"deadline", future}}));
    put("groups/g1/todos/t4", todo("erledigt", {{"isCompleted", true}, {"deadline", past}}));
    put("groups/g1/todos/t5", todo("alt überfällig", {{"createdAt", docdb::Timestamp::fromDateTime(kNow.addDays(-8))},
                                                        {"deadline", past}}));
    auto& service = client("a");
    auto s = state(service);
    // The state counts as loading from construction on, before startListening is called.
    EXPECT_TRUE(s->isLoading());
    ASSERT_NO_FATAL_FAILURE(loaded(*s, 5));

    // Every tab keeps the listener's order, oldest first.
    EXPECT_EQ(titles(s->openTodos()), (QStringList{"alt und offen", "alt überfällig", "überfällig", "mit Frist"}));
    EXPECT_EQ(titles(s->overdueTodos()), (QStringList{"alt überfällig", "überfällig"}));
    EXPECT_EQ(titles(s->completedTodos()), QStringList{"erledigt"});
    EXPECT_EQ(s->title(), "To-Do: Lobpreisteam");
    EXPECT_EQ(rawValue(TodoTab::overdue), "Überfällig");
}

TEST_F(TodoListTest, ListenerErrorKeepsLastListAndSaysSo)
{
    put("groups/g1/todos/t1", todo("Stühle"));
    auto& service = client("a");
    auto s = state(service);
    ASSERT_NO_FATAL_FAILURE(loaded(*s, 1));

    auto rules = std::make_shared<RefusingRules>();
    // The rules are swapped in after the first good delivery, so the second startListening is
    // refused while the state already holds "Stühle". The list must survive, with the error shown
    // beside it.
    rules->readPrefix = "groups/g1/todos";
    m_engine->setRules(rules);
    s->startListening();
    ASSERT_TRUE(waitUntil([&] { return s->errorMessage().has_value(); }));
    EXPECT_TRUE(s->errorMessage()->startsWith("Aufgaben konnten nicht geladen werden: "));
    EXPECT_FALSE(s->isLoading());
    EXPECT_EQ(titles(s->todos()), QStringList{"Stühle"});
    m_engine->setRules(nullptr);

    // A first delivery that fails still ends the loading state.
    m_engine->setRules(rules);
    // This state has no earlier list. If an error did not end loading, it would stay in the
    // loading state for good.
    auto fresh = state(service);
    fresh->startListening();
    ASSERT_TRUE(waitUntil([&] { return !fresh->isLoading(); }));
    EXPECT_TRUE(fresh->errorMessage().has_value());
}

// Shows the order of name sources: a loaded profile name, then the name given in the inputs, then
// the bare id.
TEST_F(TodoListTest, NamesMergeProfilesOverGivenNames)
{
    put("profiles/a", profileDoc("Anna Admin"));
    // A name of blanks counts as no name. It must not enter loadedMemberNames, or it would hide
    // "Ben".
    put("profiles/b", profileDoc("  "));
    auto& service = client("a");
    auto s = state(service);
    s->loadMemberProfiles();
    ASSERT_TRUE(waitUntil([&] { return !s->loadedMemberNames().isEmpty(); }));
    EXPECT_EQ(s->loadedMemberNames(), (QMap<QString, QString>{{"a", "Anna Admin"}}));
    EXPECT_EQ(s->displayName("a"), "Anna Admin");
    EXPECT_EQ(s->displayName("b"), "Ben"); // kept from the opener, not lost
    // The order of the argument is kept, not sorted: "c" has no profile and gives "Chris", "x" is
    // unknown and stays an id, and "a" takes the profile name.
    EXPECT_EQ(s->volunteerNames({"c", "x", "a"}), "Chris, x, Anna Admin");
    EXPECT_EQ(s->sortedMemberIds(), (QStringList{"a", "b", "c"}));
}

TEST_F(TodoListTest, SortedMembersIgnoreCaseAndUnknownComeFirst)
{
    auto& service = client("a");
    SharedTodoListState::Inputs inputs;
    inputs.groupId = "g1";
    inputs.memberIds = {"z", "u1", "u2", "u3"};
    // "Ärne" is the telling entry: by plain character codes it would come after "bernd", yet it is
    // expected between "Anna" and "bernd". "z" has no name and leads the list.
    inputs.memberNames = {{"u1", "bernd"}, {"u2", "Anna"}, {"u3", "Ärne"}};
    SharedTodoListState s(service, inputs);
    EXPECT_EQ(s.sortedMemberIds(), (QStringList{"z", "u2", "u3", "u1"}));
}

TEST_F(TodoListTest, RowWritesAndRights)
{
    // The two tasks differ in creator, which decides the rights of "a": t1 belongs to "b", t2 to
    // "a". They share createdAt, and the indexes below expect t1 first.
    put("groups/g1/todos/t1", todo("Stühle", {{"createdBy", "b"}}));
    put("groups/g1/todos/t2", todo("Kaffee", {{"createdBy", "a"}}));
    auto& service = client("a");
    auto s = state(service);
    ASSERT_NO_FATAL_FAILURE(loaded(*s, 2));
    // These are copies taken before any write. chairs goes on saying open and without volunteers,
    // so the second call of each toggle below passes the current list entry instead.
    const TodoItem chairs = s->todos()[0];
    const TodoItem coffee = s->todos()[1];
    EXPECT_FALSE(s->canModify(chairs));
    EXPECT_TRUE(s->canModify(coffee));

    // Completing writes the three fields; reopening clears them.
    s->toggleComplete(chairs);
    EXPECT_TRUE(s->todos()[0].isCompleted); // at once, before the listener
    ASSERT_TRUE(waitUntil([&] { return fields("groups/g1/todos/t1").at("isCompleted").asBool() == true; }));
    docdb::Map stored = fields("groups/g1/todos/t1");
    EXPECT_EQ(text(stored, "completedBy"), "a");
    EXPECT_TRUE(stored.at("completedAt").isTimestamp()); // the server's time
    // The stored field alone is not enough here: the next toggle passes the list's own entry, so
    // the list must show the completion first.
    ASSERT_TRUE(waitUntil([&] { return s->todos()[0].isCompleted && s->todos()[0].completedBy == "a"; }));
    s->toggleComplete(s->todos()[0]);
    ASSERT_TRUE(waitUntil([&] { return fields("groups/g1/todos/t1").at("isCompleted").asBool() == false; }));
    stored = fields("groups/g1/todos/t1");
    // Reopening leaves both keys in the document with null values; at() relies on the keys being
    // there.
    EXPECT_TRUE(stored.at("completedBy").isNull());
    EXPECT_TRUE(stored.at("completedAt").isNull());

    // Volunteering twice adds and removes.
    s->toggleVolunteer(chairs);
    ASSERT_TRUE(waitUntil([&] { return strings(fields("groups/g1/todos/t1"), "volunteerUserIds") == QStringList{"a"}; }));
    ASSERT_TRUE(waitUntil([&] { return s->todos()[0].volunteerUserIds == QStringList{"a"}; }));
    s->toggleVolunteer(s->todos()[0]);
    ASSERT_TRUE(waitUntil([&] { return strings(fields("groups/g1/todos/t1"), "volunteerUserIds").isEmpty(); }));

    // Only the creator or an admin deletes.
    s->deleteTodo(chairs);
    // The delete that should go through is issued second. Once t2 is gone, the earlier call for t1
    // has had its chance to take effect, which gives the check that t1 still exists its meaning.
    s->deleteTodo(coffee);
    ASSERT_TRUE(waitUntil([&] { return !exists("groups/g1/todos/t2"); }));
    EXPECT_TRUE(exists("groups/g1/todos/t1"));

    auto& admin = client("admin");
    // This state never listens; deleteTodo works from the item it is handed, with an empty list of
    // its own.
    auto adminState = state(admin, true);
    EXPECT_TRUE(adminState->canModify(chairs));
    adminState->deleteTodo(chairs);
    ASSERT_TRUE(waitUntil([&] { return !exists("groups/g1/todos/t1"); }));
}

TEST_F(TodoListTest, NothingIsQueuedOrWrittenWhileSignedOut)
{
    put("groups/g1/todos/t1", todo("Stühle"));
    auto& service = client("a");
    // Admin rights are given, and "a" is also the creator, so a lack of rights cannot be what
    // stops the calls below. Only the missing user can.
    auto s = state(service, true);
    ASSERT_NO_FATAL_FAILURE(loaded(*s, 1));
    signIn(service, ""); // the list stays open after signing out
    s->toggleComplete(s->todos()[0]);
    s->toggleVolunteer(s->todos()[0]);
    s->deleteTodo(s->todos()[0]);
    s->setNewTaskTitle("Neu");
    EXPECT_FALSE(s->canAddTask());
    s->addTask();
    EXPECT_TRUE(s->pendingTodos().isEmpty());
    EXPECT_FALSE(s->todos()[0].isCompleted);
    const docdb::Map stored = fields("groups/g1/todos/t1");
    EXPECT_EQ(stored.at("isCompleted").asBool(), false);
    EXPECT_TRUE(strings(stored, "volunteerUserIds").isEmpty());
}

TEST_F(TodoListTest, AddButtonRuleAndQueuedTask)
{
    auto& service = client("a");
    // The account holds two callbacks, the display name first and the profile name second. The
    // profile name differs from "Anna" so that the check of createdByName below can tell which
    // source won.
    auto s = state(service, false, {[] { return QString(); }, [] { return QStringLiteral("Anna Profil"); }});
    // The cases run on one state, and their order matters: the last one leaves mode direct and
    // assignee "b" set, which the queued task further down picks up.
    const struct {
        const char* name;
        QString title;
        TodoAssignmentMode mode;
        QString assignee;
        bool enabled;
    } cases[] = {
        {"blank title", " \n", TodoAssignmentMode::volunteer, "", false},
        {"volunteer needs only a title", "Stühle", TodoAssignmentMode::volunteer, "", true},
        {"direct without a person", "Stühle", TodoAssignmentMode::direct, "", false},
        {"direct with a person", "Stühle", TodoAssignmentMode::direct, "b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s->setNewTaskTitle(c.title);
        s->setNewTaskMode(c.mode);
        s->setNewTaskAssigneeId(c.assignee);
        EXPECT_EQ(s->canAddTask(), c.enabled);
    }
    EXPECT_EQ(s->addButtonTitle(), "Hinzufügen");
    EXPECT_EQ(s->dismissButtonTitle(), "Fertig");
    s->setHasNewTaskDeadline(true);
    const QDateTime deadline = kNow.addDays(3);
    s->setNewTaskDeadline(deadline);
    s->setNewTaskTitle("  Stühle stellen ");
    // addTask only puts the task in the local queue, so the result can be read at once, without a
    // wait. The title is trimmed on the way.
    s->addTask();
    ASSERT_EQ(s->pendingTodos().size(), 1);
    const TodoItem queued = s->pendingTodos()[0];
    EXPECT_EQ(queued.title, "Stühle stellen");
    EXPECT_EQ(queued.createdBy, "a");
    EXPECT_EQ(queued.createdByName, "Anna"); // the member-name entry first
    EXPECT_EQ(queued.assignmentMode, "direct");
    EXPECT_EQ(queued.assignedUserId, "b");
    EXPECT_EQ(queued.assignedUserName, "Ben");
    EXPECT_EQ(queued.deadline, docdb::Timestamp::fromDateTime(deadline));
    EXPECT_EQ(queued.groupId, "g1");
    // Only the title is reset.
    EXPECT_EQ(s->newTaskTitle(), "");
    EXPECT_EQ(s->newTaskMode(), TodoAssignmentMode::direct);
    EXPECT_EQ(s->newTaskAssigneeId(), "b");
    EXPECT_TRUE(s->hasNewTaskDeadline());
    // Both labels change with the queue: "Hinzufügen" and "Fertig" before the first task, "+" and
    // "Abbrechen" once one is waiting. Cancelling empties the queue and brings "Fertig" back.
    EXPECT_EQ(s->addButtonTitle(), "+");
    EXPECT_EQ(s->dismissButtonTitle(), "Abbrechen");
    s->cancelPendingTodos();
    EXPECT_TRUE(s->pendingTodos().isEmpty());
    EXPECT_EQ(s->dismissButtonTitle(), "Fertig");
}

TEST_F(TodoListTest, CreatorNameFallsBack)
{
    // "x" is missing from the member names, so the name has to come from the account callbacks:
    // the display name, then the profile name, then "Unbekannt". An empty string counts as not
    // known.
    auto& service = client("x");
    const struct {
        const char* name;
        QString display;
        QString profile;
        QString expected;
    } cases[] = {
        {"display name", "Xaver", "Xaver Profil", "Xaver"},
        {"profile name", "", "Xaver Profil", "Xaver Profil"},
        {"nothing known", "", "", "Unbekannt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString display = c.display;
        const QString profile = c.profile;
        auto s = state(service, true, {[display] { return display; }, [profile] { return profile; }});
        s->setNewTaskTitle("T");
        s->addTask();
        ASSERT_EQ(s->pendingTodos().size(), 1);
        EXPECT_EQ(s->pendingTodos()[0].createdByName, c.expected);
    }
}

// Checks the summary built from a list of tasks, without engine or waiting. Differing modes give
// "mixed", the assignee comes from the first direct task wherever it stands, the deadline is the
// earliest one set, and the preview takes at most three titles.
TEST_F(TodoListTest, NoticeSummarisesSentTasks)
{
    const auto d1 = docdb::Timestamp::fromDateTime(kNow.addDays(3));
    // d2 is the earlier deadline although it is named second. In the five-task case A has d1
    // (three days) and C has d2 (one day), so the notice must take d2 and not the first deadline
    // it meets.
    const auto d2 = docdb::Timestamp::fromDateTime(kNow.addDays(1));
    const docdb::Timestamp now = docdb::Timestamp::fromDateTime(kNow);
    const struct {
        const char* name;
        QList<TodoItem> tasks;
        QString mode;
        std::optional<QString> assignedTo;
        std::optional<docdb::Timestamp> deadline;
        std::optional<QString> preview;
    } cases[] = {
        {"direct and direct", {item("A", "direct", "p"), item("B", "direct", "q")}, "direct", "p", std::nullopt, "A, B"},
        {"volunteer only", {item("A", "volunteer"), item("B", "volunteer")}, "volunteer", std::nullopt, std::nullopt,
         "A, B"},
        {"direct first", {item("A", "direct", "p"), item("B", "volunteer")}, "mixed", "p", std::nullopt, "A, B"},
        {"volunteer first", {item("A", "volunteer"), item("B", "direct", "q", d1)}, "mixed", "q", d1, "A, B"},
        {"five tasks, earliest deadline",
         {item("A", "volunteer", {}, d1), item("B", "volunteer"), item("C", "volunteer", {}, d2), item("D", "volunteer"),
          item("E", "volunteer")},
         "volunteer", std::nullopt, d2, "A, B, C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TodoListNotification n = SharedTodoListState::makeNotification("Team", "u", "Ute", now, c.tasks);
        EXPECT_EQ(n.title, "To-Do: Team");
        EXPECT_EQ(n.assignmentMode, c.mode);
        EXPECT_EQ(n.assignedTo, c.assignedTo);
        // item() names an assignee by its id in capitals, so "q" must come with "Q". This shows
        // that id and name are taken from the same task.
        EXPECT_EQ(n.assignedToName, c.assignedTo ? std::optional<QString>(c.assignedTo->toUpper()) : std::nullopt);
        EXPECT_EQ(n.deadline, c.deadline);
        EXPECT_EQ(n.preview, c.preview);
        EXPECT_EQ(n.todoCount, c.tasks.size());
        EXPECT_EQ(n.completed, false);
        EXPECT_EQ(n.volunteerIds, QStringList{});
        // The list is optional and is dereferenced next, so a missing one has to end the test
        // here.
        ASSERT_TRUE(n.tasks);
        EXPECT_EQ(n.tasks->size(), c.tasks.size());
        EXPECT_EQ(n.todoIds->size(), c.tasks.size());
    }
    const Message m = SharedTodoListState::makeNotificationMessage(
        "g1", SharedTodoListState::makeNotification("Team", "u", "Ute", now, {item("A", "direct", "p")}), "u", now);
    EXPECT_EQ(m.text, "📋 Neue Aufgabenliste erstellt");
    EXPECT_EQ(m.senderName, "Ute");
    EXPECT_EQ(m.todoListNotification->tasks->at(0).id, "A");
    EXPECT_FALSE(m.recipientIds || m.sentAt || m.isForwarded);
}

TEST_F(TodoListTest, SendWritesTasksAndOneNotice)
{
    put("profiles/a", profileDoc("Anna")); // the notice names its sender as the profile does
    auto& service = client("a");
    auto s = state(service);
    s->startListening();
    for (const char* title : {"Stühle", "Kaffee", "Noten"}) {
        s->setNewTaskTitle(QString::fromUtf8(title));
        s->addTask();
    }
    s->sendPendingTodos();
    EXPECT_TRUE(s->pendingTodos().isEmpty()); // emptied at once
    // The message and the listener's list arrive independently, so both are awaited before either
    // is indexed.
    ASSERT_TRUE(waitUntil([&] { return messages().size() == 1 && s->todos().size() == 3; }));
    const docdb::Map message = messages()[0];
    const auto notice = TodoListNotification::fromDocument(message.at("todoListNotification").toMap());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->todoCount, 3);
    EXPECT_EQ(notice->createdByName, "Anna");
    QStringList ids = *notice->todoIds;
    QStringList stored;
    for (const TodoItem& t : s->todos())
        stored.append(*t.id);
    // Both sides are sorted because the test requires the same ids, not the same order, in the
    // notice and in the list.
    ids.sort();
    stored.sort();
    EXPECT_EQ(ids, stored);
    const docdb::Map first = fields("groups/g1/todos/" + stored[0]);
    // The id is the document's name and is not repeated among its fields, while groupId is stored.
    EXPECT_EQ(first.count("id"), 0u);
    EXPECT_EQ(text(first, "groupId"), "g1");
    EXPECT_EQ(text(fields("groups/g1"), "lastMessageText"), "📋 Neue Aufgabenliste erstellt");
}

// A batch may succeed in part. The tasks that were stored are announced, and the refused one goes
// back to the queue so it can be sent again.
TEST_F(TodoListTest, FailedTaskWritesReturnToTheQueue)
{
    auto rules = std::make_shared<RefusingRules>();
    m_engine->setRules(rules);
    auto& service = client("a");
    auto s = state(service);
    for (const char* title : {"Stühle", "FAIL", "Noten"}) {
        s->setNewTaskTitle(QString::fromUtf8(title));
        s->addTask();
    }
    s->sendPendingTodos();
    // Waiting for the message alone would not do: the queue and the error are checked next, and
    // they are settled once sending has ended.
    ASSERT_TRUE(waitUntil([&] { return !s->isSending() && messages().size() == 1; }));
    ASSERT_EQ(s->pendingTodos().size(), 1);
    EXPECT_EQ(s->pendingTodos()[0].title, "FAIL");
    ASSERT_TRUE(s->errorMessage());
    EXPECT_TRUE(s->errorMessage()->startsWith("Nicht alle Aufgaben konnten gespeichert werden: "));
    const auto notice = TodoListNotification::fromDocument(messages()[0].at("todoListNotification").toMap());
    // Two of the three tasks were stored, so the notice counts 2 and leaves "FAIL" out of its
    // preview.
    EXPECT_EQ(notice->todoCount, 2);
    EXPECT_EQ(notice->tasks->size(), 2);
    EXPECT_FALSE(notice->preview->contains("FAIL"));
    EXPECT_EQ(collection("groups/g1/todos").size(), 2u);

    // All writes failing: nothing announced.
    rules->writePrefix = "groups/g1/todos";
    // The rules object is still installed, so the prefix just set applies to this send. The queue
    // holds one task, which is refused and returns, and the message count stays at the 1 from the
    // first send.
    s->sendPendingTodos();
    ASSERT_TRUE(waitUntil([&] { return !s->isSending(); }));
    EXPECT_EQ(s->pendingTodos().size(), 1);
    EXPECT_EQ(messages().size(), 1);
}

// Saving an assignment writes mode, assignee id, assignee name and volunteers together, so nothing
// of the former assignment is left behind. The sheet closes only after a successful write.
TEST_F(TodoListTest, AssignmentWritesFourFieldsAndStaysOpenOnFailure)
{
    putProfiles();
    put("groups/g1/todos/t1", todo("Stühle", {{"volunteerUserIds", QStringList{"b", "c"}}}));
    auto& service = client("a");
    auto s = state(service);
    ASSERT_NO_FATAL_FAILURE(loaded(*s, 1));
    // One copy serves the whole test. It keeps saying volunteer mode and no assignee even after
    // the stored task has become direct.
    const TodoItem task = s->todos()[0];

    s->openAssignment(task);
    EXPECT_EQ(s->assignmentMode(), TodoAssignmentMode::volunteer);
    EXPECT_TRUE(s->canSaveAssignment());
    s->saveAssignment(task);
    // The selected task is cleared when the write has succeeded, so an empty selection also tells
    // that the stored fields can be read.
    ASSERT_TRUE(waitUntil([&] { return !s->selectedTodoForAssignment(); }));
    docdb::Map stored = fields("groups/g1/todos/t1");
    EXPECT_EQ(text(stored, "assignmentMode"), "volunteer");
    // The task started with "b" and "c" as volunteers. Saving clears them even though the mode
    // stays volunteer.
    EXPECT_TRUE(strings(stored, "volunteerUserIds").isEmpty());
    EXPECT_TRUE(stored.at("assignedUserId").isNull());

    s->openAssignment(task);
    s->setAssignmentMode(TodoAssignmentMode::direct);
    // Direct mode needs a person, the same rule as for a new task; saving becomes possible after
    // setAssignmentUserId.
    EXPECT_FALSE(s->canSaveAssignment());
    s->setAssignmentUserId("b");
    s->saveAssignment(task);
    ASSERT_TRUE(waitUntil([&] { return !s->selectedTodoForAssignment(); }));
    stored = fields("groups/g1/todos/t1");
    EXPECT_EQ(text(stored, "assignedUserId"), "b");
    EXPECT_EQ(text(stored, "assignedUserName"), "Ben");

    auto rules = std::make_shared<RefusingRules>();
    rules->writePrefix = "groups/g1/todos";
    m_engine->setRules(rules);
    s->openAssignment(task);
    // Completing from the sheet follows the same path as saving: a refusal sets assignmentError
    // and keeps the task selected, a success closes the sheet.
    s->markAsCompleted(task);
    ASSERT_TRUE(waitUntil([&] { return s->assignmentError().has_value(); }));
    EXPECT_TRUE(s->selectedTodoForAssignment().has_value());
    m_engine->setRules(std::make_shared<docdb::AccessRules>());
    // The sheet is still open from the refused attempt, so the retry needs no new openAssignment.
    s->markAsCompleted(task);
    ASSERT_TRUE(waitUntil([&] { return !s->selectedTodoForAssignment(); }));
    EXPECT_EQ(fields("groups/g1/todos/t1").at("isCompleted").asBool(), true);

    // A member who is neither creator nor admin cannot save.
    auto& other = client("b");
    auto o = state(other);
    // The task was created by "a", and this state is for "b" without admin rights. Opening the
    // sheet is possible all the same; it is saving that is barred.
    o->openAssignment(task);
    EXPECT_FALSE(o->canSaveAssignment());
}

// Edits go into a draft and reach settings() only after the write has succeeded. The first save is
// refused to show that the old settings stay in force and the sheet stays open.
TEST_F(TodoListTest, SettingsSheetEditsACopy)
{
    auto& service = client("admin");
    auto s = state(service, true);
    s->openSettings();
    TodoListSettings draft = s->settingsDraft();
    draft.defaultAssignmentMode = "direct";
    draft.allowMembersToCreate = false;
    s->setSettingsDraft(draft);
    EXPECT_TRUE(s->settings().allowMembersToCreate); // not yet taken over

    auto rules = std::make_shared<RefusingRules>();
    rules->writePrefix = "groups/g1/settings";
    m_engine->setRules(rules);
    s->saveSettings();
    ASSERT_TRUE(waitUntil([&] { return s->settingsError().has_value(); }));
    EXPECT_TRUE(s->showSettings());
    EXPECT_TRUE(s->settings().allowMembersToCreate);

    m_engine->setRules(std::make_shared<docdb::AccessRules>());
    // The draft is not set again: it has to outlive the refused save, and this second call stores
    // it as it was.
    s->saveSettings();
    ASSERT_TRUE(waitUntil([&] { return !s->showSettings(); }));
    EXPECT_FALSE(s->settings().allowMembersToCreate);
    EXPECT_TRUE(s->canCreateTasks()); // admins always may
    const docdb::Map stored = fields("groups/g1/settings/todos");
    EXPECT_EQ(text(stored, "defaultAssignmentMode"), "direct");
    EXPECT_EQ(stored.at("allowMembersToCreate").asBool(), false);

    auto& member = client("b");
    auto m = state(member);
    m->startListening();
    // A member's state gets the stored settings through startListening. They bar a non-admin from
    // creating tasks, and the default mode becomes the preset for a new task.
    ASSERT_TRUE(waitUntil([&] { return !m->settings().allowMembersToCreate; }));
    EXPECT_FALSE(m->canCreateTasks());
    EXPECT_EQ(m->newTaskMode(), TodoAssignmentMode::direct);
}

// Two states on separate services share the engine, so each change crosses from one member to the
// other through the listeners alone.
TEST_F(TodoListTest, TwoMembersShareOneList)
{
    putProfiles();
    auto& anna = client("a");
    auto& ben = client("b");
    auto a = state(anna);
    auto b = state(ben);
    a->startListening();
    b->startListening();
    a->setNewTaskTitle("Beamer holen");
    a->addTask();
    a->sendPendingTodos();
    ASSERT_TRUE(waitUntil([&] { return b->todos().size() == 1; }));
    // "b" neither created this task nor is an admin, yet may complete it; the creator rule covers
    // deleting and assigning, not completing.
    b->toggleComplete(b->todos()[0]);
    ASSERT_TRUE(waitUntil([&] { return a->completedTodos().size() == 1; }));
    EXPECT_EQ(a->completedTodos()[0].completedBy, "b");
}
