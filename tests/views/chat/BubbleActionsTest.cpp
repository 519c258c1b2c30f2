/*
 * Checks how MessageBubbleStates turns a tap on a chat bubble into an optimistic display, a write
 * and, on refusal, a rollback. The first fixture swaps the writer for one that queues its calls,
 * so a test decides when a write ends and with what result, and then reads the state of message
 * m1. The second fixture wires the same class to DatabaseService clients on an in-process engine,
 * where results come in later and have to be waited for. To-do cards work alike, with a listener
 * that starts when a row becomes visible and is removed when the row leaves the view.
 */
#include "../../services/ServiceTestSupport.h"

#include "viewmodels/chat/MessageBubbleState.h"

#include <gtest/gtest.h>

namespace {

// One captured writer call. The completion is kept instead of run, so the action stays in progress
// until a test calls it with nullopt for success or an AppError for a refusal. The fixture fills
// this struct by position, so the member order has to match the writer's parameters.
struct PendingWrite {
    QString groupId, messageId;
    std::optional<QString> text;
    bool deleting = false;
    std::optional<QString> reaction;
    bool force = false;
    std::function<void(const std::optional<AppError>&)> completion;
};

// Base scene for the tests without a database: user "me" looks at message m1, written by "b" in
// group g1. Nothing here completes a write on its own.
class BubbleActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        states.setWriter([this](const QString& g, const QString& id, const std::optional<QString>& text, bool deleting,
                                const std::optional<QString>& reaction, bool force,
                                std::function<void(const std::optional<AppError>&)> completion) {
            writes.append({ g, id, text, deleting, reaction, force, std::move(completion) });
        });
        message.id = QStringLiteral("m1");
        message.senderId = QStringLiteral("b");
        message.senderName = QStringLiteral("Bo");
        message.text = QStringLiteral("Hallo");
        // A reaction from somebody else, so a test can see that adding the reader's own one leaves
        // it in place.
        message.reactions = QMap<QString, QString> { { "x", "👍" } };
        facts.currentUserId = QStringLiteral("me");
        facts.chatGroupId = QStringLiteral("g1");
    }
    // Looks the entry up afresh for each check. state() hands one out even before an action has
    // touched the message, which the edit test uses to preset a flag; find() gives a pointer that
    // has to be checked.
    const MessageBubbleState& st() { return states.state("m1"); }

    MessageBubbleStates states;
    QList<PendingWrite> writes;
    Message message;
    MessageBubbleFacts facts;
};

} // namespace

TEST_F(BubbleActionsTest, ReactionShowsAtOnceAndRollsBackOnRefusal)
{
    // After the facts come text, deleting, reaction and force, in the order the writer receives
    // them. A nullopt text means that this action is no edit.
    states.performAction(message, facts, std::nullopt, false, QStringLiteral("❤️"), false);
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0].groupId, "g1");
    EXPECT_EQ(writes[0].reaction, "❤️");
    EXPECT_TRUE(st().actionInProgress);
    // The optimistic map is the stored one plus the reader's own entry, keyed by
    // facts.currentUserId.
    EXPECT_EQ(st().optimisticReactions, (QMap<QString, QString> { { "x", "👍" }, { "me", "❤️" } }));

    // A second tap while the first runs does nothing.
    states.performAction(message, facts, std::nullopt, false, QStringLiteral("😂"), false);
    EXPECT_EQ(writes.size(), 1);

    // A refusal ends the action, drops the optimistic map so that the stored reactions show again,
    // and keeps the error's message for display.
    writes[0].completion(AppError { "Chat", 403, QStringLiteral("Du bist kein Mitglied dieser Unterhaltung.") });
    EXPECT_FALSE(st().actionInProgress);
    EXPECT_FALSE(st().optimisticReactions.has_value());
    EXPECT_EQ(st().actionError, "Du bist kein Mitglied dieser Unterhaltung.");
}

TEST_F(BubbleActionsTest, ToggleAndForce)
{
    message.reactions = QMap<QString, QString> { { "me", "👍" } };
    states.performAction(message, facts, std::nullopt, false, QStringLiteral("👍"), false);
    // An empty map is not the same as no map: it says that the message shows no reactions, while
    // nullopt falls back to the stored ones.
    EXPECT_EQ(st().optimisticReactions, (QMap<QString, QString> {})) << "the same emoji removes";
    // Success alone does not drop the map, because the message at hand still carries the old 👍,
    // which would show again until the next delivery.
    writes[0].completion(std::nullopt);
    EXPECT_TRUE(st().optimisticReactions.has_value()) << "kept until the listener delivers";

    states.messageDelivered(message); // first sight of the stored reactions
    message.reactions = QMap<QString, QString> {};
    // This delivery has an empty map, equal to the optimistic one, so the stored reactions can
    // take over without a visible change.
    states.messageDelivered(message);
    EXPECT_FALSE(st().optimisticReactions.has_value());

    message.reactions = QMap<QString, QString> { { "me", "👍" } };
    // With force set, the 👍 that is already there stays, where the same call without it removed
    // the reaction above.
    states.performAction(message, facts, std::nullopt, false, QStringLiteral("👍"), true);
    EXPECT_EQ(st().optimisticReactions, message.reactions) << "a double tap never removes";
    writes[1].completion(std::nullopt);
    // The write changed nothing, so no differing delivery can be counted on to clear the map
    // later; the completion has to do it.
    EXPECT_FALSE(st().optimisticReactions.has_value()) << "equal to the reactions before: dropped at once";
}

TEST_F(BubbleActionsTest, ReconciliationWhileRunning)
{
    states.messageDelivered(message);
    // The completion of this write is never called, so whatever clears the map below is the
    // delivery and not the end of the action.
    states.performAction(message, facts, std::nullopt, false, QStringLiteral("❤️"), false);
    Message delivered = message;
    // Somebody else's reaction arrives first: "y" is new but "me" is still absent, so the own
    // reaction is not stored yet.
    delivered.reactions = QMap<QString, QString> { { "x", "👍" }, { "y", "😂" } };
    states.messageDelivered(delivered);
    EXPECT_TRUE(st().optimisticReactions.has_value()) << "a non-matching delivery keeps the optimistic map";
    delivered.reactions = QMap<QString, QString> { { "x", "👍" }, { "me", "❤️" } };
    states.messageDelivered(delivered);
    EXPECT_FALSE(st().optimisticReactions.has_value()) << "dropped once the stored reactions match";
}

TEST_F(BubbleActionsTest, GuardsEndSilently)
{
    // Each case spoils a fresh copy of a message and facts that would otherwise be accepted. The
    // states and the write list are shared by the cases, so a write that slips through also fails
    // the cases after it.
    struct Case { const char* name; std::function<void(Message&, MessageBubbleFacts&)> setup; };
    const Case cases[] = {
        { "deleted", [](Message& m, MessageBubbleFacts&) { m.isDeleted = true; } },
        { "pending", [](Message& m, MessageBubbleFacts&) { m.pendingWrites = true; } },
        { "no group", [](Message& m, MessageBubbleFacts& f) { f.chatGroupId.reset(); m.groupId = QStringLiteral(" "); } },
        { "no id", [](Message& m, MessageBubbleFacts&) { m.id.reset(); } },
        { "own message", [](Message&, MessageBubbleFacts& f) { f.isCurrentUser = true; } },
    };
    for (const Case& c : cases) {
        Message m = message;
        MessageBubbleFacts f = facts;
        c.setup(m, f);
        states.performAction(m, f, std::nullopt, false, QStringLiteral("❤️"), false);
        EXPECT_TRUE(writes.isEmpty()) << c.name;
        // A guard may return before an entry for m1 exists, so a missing entry is accepted as well
        // as an idle one.
        if (const auto* s = states.find("m1")) {
            EXPECT_FALSE(s->actionInProgress) << c.name;
            EXPECT_FALSE(s->optimisticReactions.has_value()) << c.name;
        }
    }
}

TEST_F(BubbleActionsTest, EditClosesTheSheetOnlyOnSuccess)
{
    facts.isCurrentUser = true;
    message.senderId = QStringLiteral("me");
    // Set by hand, as if the user had opened the edit sheet before sending.
    states.state("m1").showMessageEdit = true;
    states.performAction(message, facts, QStringLiteral("  neu  "), false, std::nullopt, false);
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0].text, "  neu  ") << "passed untrimmed";
    // The refused edit leaves the sheet open and sets the error, and it also ends the running
    // action. Without that the second edit below would be ignored and writes[1] would not exist.
    writes[0].completion(AppError { "Chat", 400, QStringLiteral("Dieser Nachrichtentyp lässt sich nicht als Text bearbeiten.") });
    EXPECT_TRUE(st().showMessageEdit);
    EXPECT_EQ(st().actionError, "Dieser Nachrichtentyp lässt sich nicht als Text bearbeiten.");
    states.performAction(message, facts, QStringLiteral("neu"), false, std::nullopt, false);
    writes[1].completion(std::nullopt);
    EXPECT_FALSE(st().showMessageEdit);
}

TEST_F(BubbleActionsTest, OneTodoListenerPerVisibleCard)
{
    int started = 0, removed = 0;
    std::function<void(const QList<TodoItem>&)> deliver;
    states.setTodoListenerStart([&](const QString& groupId, std::function<void(const QList<TodoItem>&)> onItems) {
        EXPECT_EQ(groupId, "g1");
        ++started;
        // Keeps the callback so that the test can push items itself, at a moment of its choosing.
        deliver = onItems;
        // The registration runs this function when the listener is removed, which makes removals
        // countable.
        return docdb::ListenerRegistration([&] { ++removed; });
    });
    Message todo = message;
    TodoListNotification n;
    // The card names only t1. Of the two items delivered below, t2 belongs to the same group but
    // not to this card, so one remains.
    n.todoIds = QStringList { "t1" };
    todo.todoListNotification = n;
    states.rowBecameVisible(todo, facts);
    states.rowBecameVisible(todo, facts);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(states.activeTodoListeners(), 1);
    states.rowBecameVisible(message, facts); // no card: no listener
    EXPECT_EQ(started, 1);

    TodoItem t1;
    t1.id = QStringLiteral("t1");
    TodoItem t2;
    t2.id = QStringLiteral("t2");
    deliver({ t1, t2 });
    // Delivered items may reach the state by way of the event loop, so pending events run before
    // the check.
    testing_support::drainEvents();
    ASSERT_EQ(st().loadedTodos.size(), 1);

    states.rowLeftView("m1");
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(states.activeTodoListeners(), 0);
    EXPECT_EQ(st().loadedTodos.size(), 1) << "the last match stays";
}

TEST_F(BubbleActionsTest, TodoWritesUseTheSignedInMemberAndRollBack)
{
    QList<std::function<void(const std::optional<AppError>&)>> completions;
    QStringList calls;
    // Builds one recording writer per kind. The kind is captured by value because the parameter is
    // gone once the outer lambda returns; the two lists are captured by reference and live until
    // the test ends.
    auto writer = [&](const char* kind) {
        return [&, kind](const QString& g, const QString& id, const QString& uid, bool value,
                         std::function<void(const std::optional<AppError>&)> completion) {
            // The bool goes through arg() as a number, so a switch to done ends the recorded line
            // with 1.
            calls << QStringLiteral("%1 %2 %3 %4 %5").arg(kind, g, id, uid).arg(value);
            completions.append(std::move(completion));
        };
    };
    states.setTodoWriters(writer("complete"), writer("volunteer"));
    Message todo = message;
    TodoListNotification n;
    todo.todoListNotification = n;
    TodoItem item;
    item.id = QStringLiteral("t1");
    item.title = QStringLiteral("Stühle");
    item.assignmentMode = QStringLiteral("volunteer");
    // loadedTodos is what the card shows and toggles change at once; deliveredTodos is the last
    // state from the listener, to which a failed write returns. Both start equal here, without a
    // listener.
    states.state("m1").loadedTodos = { item };
    states.state("m1").deliveredTodos = { item };

    QString opened;
    auto open = [&](const QString& g) { opened = g; };
    states.toggleTodoCompletion(todo, facts, 0, QString(), open);
    EXPECT_TRUE(calls.isEmpty()) << "nothing is written without a signed-in member";

    states.toggleTodoCompletion(todo, facts, 0, "me", open);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0], "complete g1 t1 me 1");
    EXPECT_TRUE(st().loadedTodos[0].isCompleted);
    completions[0](AppError { "Chat", 500, QStringLiteral("Fehler") });
    EXPECT_FALSE(st().loadedTodos[0].isCompleted) << "back to the last delivered state";
    EXPECT_EQ(st().actionError, "Fehler");

    // The failed toggle has ended, so this one may start. The signed-in member's id appears among
    // the volunteers before its completion is called.
    states.toggleVolunteer(todo, facts, 0, "me", open);
    EXPECT_EQ(calls.last(), "volunteer g1 t1 me 1");
    EXPECT_EQ(st().loadedTodos[0].volunteerUserIds, QStringList { "me" });

    // A task whose id cannot be resolved opens the list instead.
    TodoNotificationTask stored;
    // This task has only a title, and with loadedTodos emptied nothing supplies its id. The toggle
    // therefore calls open with the group id, and the number of writes stays at 2.
    stored.title = QStringLiteral("Unbekannt");
    todo.todoListNotification->tasks = QList<TodoNotificationTask> { stored };
    states.state("m1").loadedTodos.clear();
    states.toggleTodoCompletion(todo, facts, 0, "me", open);
    EXPECT_EQ(opened, "g1");
    EXPECT_EQ(calls.size(), 2);
}

// --- against the in-process engine with two clients ------------------------------

class BubbleEngineTest : public service_test::ServiceTest {
protected:
    void SetUp() override
    {
        put("groups/g1", groupDoc({ "a", "b", "c" }));
        // Written by "c", so "a" and "b", who react below, are not its author.
        put("groups/g1/messages/m1",
            docdb::Map { { "senderId", "c" }, { "senderName", "Cleo" }, { "text", "Hallo" },
                         { "createdAt", service_test::at("2026-03-12T10:00:00") } });
    }
    // Forwards each write unchanged to the service. The service is captured by reference, so it
    // has to outlive the use of these states.
    static void useService(MessageBubbleStates& states, DatabaseService& service)
    {
        states.setWriter([&service](const QString& g, const QString& id, const std::optional<QString>& text, bool d,
                                    const std::optional<QString>& r, bool f,
                                    std::function<void(const std::optional<AppError>&)> c) {
            service.changeMessage(g, id, text, d, r, f, std::move(c));
        });
    }
    // Reads the message back from the database as it is now. The result is dereferenced unchecked,
    // so the document must exist and be decodable.
    Message stored()
    {
        return *Message::fromDocument("m1", fields("groups/g1/messages/m1"));
    }
};

TEST_F(BubbleEngineTest, ConcurrentReactionsAreBothKept)
{
    DatabaseService& anna = client("a");
    DatabaseService& bo = client("b");
    MessageBubbleStates annaStates, boStates;
    useService(annaStates, anna);
    useService(boStates, bo);
    MessageBubbleFacts fa;
    fa.currentUserId = "a";
    fa.chatGroupId = "g1";
    MessageBubbleFacts fb = fa;
    fb.currentUserId = "b";
    // Both actions start from this one snapshot without reactions. If a write replaced the whole
    // stored map with its own optimistic one, the later write would erase the earlier reaction.
    const Message m = stored();
    annaStates.performAction(m, fa, std::nullopt, false, QStringLiteral("👍"), false);
    boStates.performAction(m, fb, std::nullopt, false, QStringLiteral("❤️"), false);
    ASSERT_TRUE(testing_support::waitUntil([&] {
        return !annaStates.state("m1").actionInProgress && !boStates.state("m1").actionInProgress;
    }));
    EXPECT_FALSE(annaStates.state("m1").actionError.has_value());
    EXPECT_FALSE(boStates.state("m1").actionError.has_value());
    EXPECT_EQ(stored().reactions, (QMap<QString, QString> { { "a", "👍" }, { "b", "❤️" } }));
}

TEST_F(BubbleEngineTest, EditAndTodoToggleReachTheOtherClient)
{
    DatabaseService& cleo = client("c");
    DatabaseService& anna = client("a");
    MessageBubbleStates states;
    useService(states, cleo);
    MessageBubbleFacts f;
    f.currentUserId = "c";
    f.isCurrentUser = true;
    f.chatGroupId = "g1";

    QList<Message> seen;
    auto reg = anna.listenToMessages("g1", [&](const QList<Message>& list) { seen = list; });
    states.performAction(stored(), f, QStringLiteral("Hallo zusammen"), false, std::nullopt, false);
    EXPECT_TRUE(testing_support::waitUntil(
        [&] { return !seen.isEmpty() && seen.first().text == QStringLiteral("Hallo zusammen"); }));
    // The listener writes into a local list by reference, so it is removed once the edit has
    // arrived.
    reg.remove();

    // A to-do row toggled by Anna's bubble shows in Cleo's listener.
    put("groups/g1/todos/t1", docdb::Map { { "title", "Stühle" }, { "createdBy", "c" }, { "createdByName", "Cleo" },
                                           { "assignmentMode", "volunteer" }, { "isCompleted", false },
                                           { "createdAt", service_test::at("2026-03-12T10:00:00") } });
    MessageBubbleStates annaStates;
    annaStates.setTodoListenerStart([&anna](const QString& g, std::function<void(const QList<TodoItem>&)> cb) {
        return anna.listenToTodos(g, std::move(cb));
    });
    // The second writer, for volunteering, stays empty because this test only completes a task.
    annaStates.setTodoWriters(
        [&anna](const QString& g, const QString& id, const QString& uid, bool done,
                std::function<void(const std::optional<AppError>&)> c) {
            // One bool from the bubble becomes two different service calls, and undoing a
            // completion needs no user id.
            if (done)
                anna.completeTodo(g, id, uid, std::move(c));
            else
                anna.uncompleteTodo(g, id, std::move(c));
        },
        {});
    // The notification is attached to this local copy only; the stored message stays a plain text.
    Message notice = stored();
    TodoListNotification n;
    n.todoIds = QStringList { "t1" };
    notice.todoListNotification = n;
    MessageBubbleFacts fa;
    fa.currentUserId = "a";
    fa.chatGroupId = "g1";
    annaStates.rowBecameVisible(notice, fa);
    // The toggle below addresses its task by row index 0, so the listener must have filled the
    // list first.
    ASSERT_TRUE(testing_support::waitUntil([&] { return annaStates.state("m1").loadedTodos.size() == 1; }));

    QList<TodoItem> cleoSees;
    auto todoReg = cleo.listenToTodos("g1", [&](const QList<TodoItem>& items) { cleoSees = items; });
    // No open callback is needed, since the loaded item supplies the task's id.
    annaStates.toggleTodoCompletion(notice, fa, 0, "a", {});
    EXPECT_TRUE(testing_support::waitUntil([&] { return !cleoSees.isEmpty() && cleoSees.first().isCompleted; }));
    todoReg.remove();
    annaStates.rowLeftView("m1");
}
