/*
 * Exercises the service's shared files, to-dos and calendar changes against stored documents. A
 * test seeds documents with put(), obtains a service for a user id from client(), calls it, waits
 * for the asynchronous answer and then reads the stored fields back. Listener snapshots arrive
 * separately from completions, so tests that use both wait on the listened list as well. The
 * calendar tests share a fixture whose change() writes the caller's profile before the call,
 * because the rights under test depend on the role stored there.
 */
#include "ServiceTestSupport.h"

using namespace service_test;
using testing_support::waitUntil;

namespace {

// Builds a file entry whose name equals its id. The parent is passed through unchanged, so a
// caller can tell an absent parent from an empty one.
SharedFileItem item(const QString& id, std::optional<QString> parentId)
{
    SharedFileItem i;
    i.id = id;
    i.name = id;
    i.type = "file";
    i.parentId = parentId;
    i.uploadedBy = "u";
    i.uploadedAt = at("2026-03-12T10:00:00");
    return i;
}

} // namespace

class FilesTest : public ServiceTest { };

// An absent parent and an empty string both mean the top level, in the stored item as well as in
// the query. x has no parent and y has "", and either form of the query returns both. The input
// order is kept, so f1 yields z before w.
TEST_F(FilesTest, FolderSelectionTreatsAbsentParentAsTopLevel)
{
    const QList<SharedFileItem> items{item("x", std::nullopt), item("y", QString("")), item("z", QString("f1")),
                                      item("w", QString("f1"))};
    auto ids = [](const QList<SharedFileItem>& list) {
        QStringList out;
        for (const auto& i : list)
            out << *i.id;
        return out;
    };
    EXPECT_EQ(ids(DatabaseService::sharedFilesForParent(items, std::nullopt)), (QStringList{"x", "y"}));
    EXPECT_EQ(ids(DatabaseService::sharedFilesForParent(items, QString(""))), (QStringList{"x", "y"}));
    EXPECT_EQ(ids(DatabaseService::sharedFilesForParent(items, QString("f1"))), (QStringList{"z", "w"}));
}

// Takes two equal entries through one folder: both are added under f1, the first is moved out and
// the second deleted, after which f1 must count as empty.
TEST_F(FilesTest, AddMoveListAndDelete)
{
    put("groups/g1", groupDoc({"u"}));
    auto& service = client("u");
    QList<SharedFileItem> listed;
    auto reg = service.listenToSharedFiles("g1", [&](const QList<SharedFileItem>& list) { listed = list; });
    // The id set here must not decide where the entry is stored. Adding the same item twice has to
    // give two documents, which would collapse into one if "ignored" were used as the key.
    SharedFileItem pasted = item("ignored", QString("f1"));
    pasted.downloadUrl = "https://x/a.pdf";
    for (int i = 0; i < 2; ++i) {
        Outcome added;
        service.addSharedFileItem("g1", pasted, added.completion());
        ASSERT_TRUE(added.wait());
        ASSERT_FALSE(added.error);
    }
    // A document with nothing but a name cannot be decoded as a shared file. The listener has to
    // leave it out and still deliver the two valid entries, hence the wait for exactly 2.
    put("groups/g1/sharedFiles/broken", {{"name", "kaputt"}});
    ASSERT_TRUE(waitUntil([&] { return listed.size() == 2; }));
    EXPECT_NE(listed[0].id, listed[1].id);
    EXPECT_EQ(listed[0].downloadUrl, listed[1].downloadUrl);

    bool done = false;
    bool hasChildren = false;
    service.sharedFolderHasChildren("g1", "f1", [&](bool value, const std::optional<AppError>& e) {
        EXPECT_FALSE(e);
        hasChildren = value;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(hasChildren);

    Outcome moved;
    // Moving to the top level is done by writing an empty parentId, and the empty string itself is
    // what gets stored.
    service.updateSharedFileItem("g1", *listed[0].id, {{"parentId", ""}}, moved.completion());
    ASSERT_TRUE(moved.wait());
    EXPECT_EQ(text(fields("groups/g1/sharedFiles/" + *listed[0].id), "parentId"), "");

    Outcome deleted;
    // The first entry has left f1, so this one is the last child there. The undecodable document
    // carries no parentId and does not count towards f1.
    service.deleteSharedFileItem("g1", *listed[1].id, deleted.completion());
    ASSERT_TRUE(deleted.wait());
    // Without this reset the next wait would return at once, with hasChildren still true from the
    // first query.
    done = false;
    service.sharedFolderHasChildren("g1", "f1", [&](bool value, const std::optional<AppError>&) {
        hasChildren = value;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(hasChildren);
    // The listener writes to the local list by reference, so it is ended before that list goes out
    // of scope.
    reg.remove();
}

class TodosTest : public ServiceTest {
protected:
    // Leaves the id unset, because addTodo reports the id under which the item was stored.
    TodoItem todo(const QString& title, const QString& createdAt)
    {
        TodoItem t;
        t.title = title;
        t.createdBy = "u";
        t.createdByName = "Uwe";
        t.createdAt = at(createdAt);
        t.assignmentMode = "volunteer";
        t.isCompleted = false;
        t.groupId = "g1";
        return t;
    }
};

// g1 has no settings document and g2 has one with a single field. Both must give the complete
// defaults, so the "direct" mode stored for g2 is not merged into them.
TEST_F(TodosTest, SettingsFallBackToDefaults)
{
    put("groups/g2/settings/todos", {{"defaultAssignmentMode", "direct"}});
    auto& service = client("u");
    for (const QString group : {"g1", "g2"}) {
        std::optional<TodoListSettings> settings;
        service.fetchTodoSettings(group, [&](const TodoListSettings& s) { settings = s; });
        ASSERT_TRUE(waitUntil([&] { return settings.has_value(); }));
        EXPECT_EQ(*settings, TodoListSettings::defaults()) << group.toStdString();
    }
}

// Follows one to-do through its life: added, completed, reopened, volunteered for, assigned and
// deleted. The steps build on each other and need this order.
TEST_F(TodosTest, AddCompleteVolunteerAndReassign)
{
    put("groups/g1", groupDoc({"u", "v"}));
    put("profiles/u", {{"fullName", "Uwe"}, {"churchId", "c1"}});
    auto& service = client("u");
    QList<TodoItem> listed;
    auto reg = service.listenToTodos("g1", [&](const QList<TodoItem>& list) { listed = list; });
    QStringList ids;
    int answered = 0;
    // Added deliberately out of order, at 12:00, 10:00 and 11:00. The listener must sort by
    // creation time, which puts "eins" first and "drei" last.
    for (const auto& [title, time] : std::vector<std::pair<QString, QString>>{
             {"drei", "2026-03-12T12:00:00"}, {"eins", "2026-03-12T10:00:00"}, {"zwei", "2026-03-12T11:00:00"}}) {
        service.addTodo("g1", todo(title, time), [&](const std::optional<QString>& id, const std::optional<AppError>& e) {
            EXPECT_FALSE(e);
            if (id)
                ids << *id;
            ++answered;
        });
    }
    // Completions and listener snapshots are independent of each other, so both have to be
    // complete before the ids and the list are checked.
    ASSERT_TRUE(waitUntil([&] { return answered == 3 && listed.size() == 3; }));
    // If two calls had reported the same id, fewer than three would remain here.
    ids.removeDuplicates();
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(listed[0].title, "eins");
    EXPECT_EQ(listed[2].title, "drei");
    // Copied out of the list, because a later snapshot replaces listed while the id is still
    // needed.
    const QString id = *listed[0].id;
    const QString path = "groups/g1/todos/" + id;

    Outcome step;
    service.completeTodo("g1", id, "u", step.completion());
    ASSERT_TRUE(step.wait());
    EXPECT_EQ(text(fields(path), "completedBy"), "u");
    // Starts from a fresh Outcome, so the next wait and error check belong to the next call and
    // not to the one before.
    step = {};
    service.uncompleteTodo("g1", id, step.completion());
    ASSERT_TRUE(step.wait());
    // at() needs the key to be present, so reopening is expected to set these fields to null and
    // not to remove them.
    EXPECT_TRUE(fields(path).at("completedBy").isNull());
    EXPECT_TRUE(fields(path).at("completedAt").isNull());
    EXPECT_EQ(fields(path).at("isCompleted"), docdb::Value(false));

    // Sends each state twice to show that repeating it is harmless. The second true must not list
    // "v" twice, and the second false must work on an already empty list.
    for (bool volunteering : {true, true, false, false}) {
        step = {};
        service.setTodoVolunteer("g1", id, "v", volunteering, step.completion());
        ASSERT_TRUE(step.wait());
        EXPECT_EQ(strings(fields(path), "volunteerUserIds"), volunteering ? QStringList{"v"} : QStringList{});
    }

    step = {};
    // The assigned user comes without a name, which has to be stored as null.
    service.updateTodoAssignment("g1", id, TodoAssignmentMode::direct, QString("w"), std::nullopt, step.completion());
    ASSERT_TRUE(step.wait());
    EXPECT_EQ(text(fields(path), "assignmentMode"), "direct");
    EXPECT_EQ(text(fields(path), "assignedUserId"), "w");
    EXPECT_TRUE(fields(path).at("assignedUserName").isNull());

    step = {};
    service.deleteTodo("g1", id, step.completion());
    ASSERT_TRUE(step.wait());
    step = {};
    // Completing a deleted to-do must report an error and not bring the document back as a
    // fragment.
    service.completeTodo("g1", id, "u", step.completion());
    ASSERT_TRUE(step.wait());
    EXPECT_TRUE(step.error);
    reg.remove();
}

// --- calendar events --------------------------------------------------------------

class CalendarTest : public ServiceTest {
protected:
    // Seeds two rooms and one event that is stored twice, at the top level and under the church,
    // so a change has to reach both copies. Room a is already booked by r1, which is tied to the
    // event through its eventId; the event documents themselves list no rooms or reservations.
    void SetUp() override
    {
        put("churches/c1/rooms/a", {{"churchId", "c1"}, {"name", "Saal"}, {"details", ""},
                                    {"createdAt", at("2026-01-01T10:00:00")}});
        put("churches/c1/rooms/b", {{"churchId", "c1"}, {"name", "Küche"}, {"details", ""},
                                    {"createdAt", at("2026-01-01T10:00:00")}});
        put("events/e1", eventDoc("creator"));
        put("churches/c1/events/e1", eventDoc("creator"));
        put("churches/c1/roomReservations/r1",
            {{"churchId", "c1"}, {"roomId", "a"}, {"roomName", "Saal"}, {"title", "Fest"}, {"notes", ""},
             {"startDate", at("2026-03-12T10:00:00")}, {"endDate", at("2026-03-12T12:00:00")},
             {"reservedBy", "creator"}, {"reservedByName", "C"}, {"status", "confirmed"},
             {"createdAt", at("2026-03-01T10:00:00")}, {"eventId", "e1"}});
    }
    docdb::Map eventDoc(const QString& createdBy)
    {
        return {{"churchId", "c1"}, {"title", "Fest"}, {"description", ""}, {"startDate", at("2026-03-12T10:00:00")},
                {"endDate", at("2026-03-12T12:00:00")}, {"createdAt", at("2026-03-01T10:00:00")},
                {"createdBy", createdBy}};
    }
    // Moves the event from 10:00–12:00 to 14:00–16:00. Creator and location stay unset, so the
    // tests can see what the service fills in.
    Event edited()
    {
        Event e;
        e.id = "e1";
        e.churchId = "c1";
        e.title = "Sommerfest";
        e.description = "Mit Grill";
        e.startDate = at("2026-03-12T14:00:00");
        e.endDate = at("2026-03-12T16:00:00");
        return e;
    }
    // Returns no value on success and the error otherwise. The profile is rewritten on each call,
    // so the role passed here is the one in force. With rooms left at nullopt no room selection is
    // handed over, which differs from an empty set.
    std::optional<AppError> change(const QString& uid, const QString& role, const Event& e, bool deleting,
                                   std::optional<QSet<QString>> rooms = std::nullopt)
    {
        put("profiles/" + uid, profileDoc("Person " + uid, {{"role", role}, {"churchId", "c1"}}));
        auto& service = client(uid);
        Outcome outcome;
        service.changeCalendarEvent(e, deleting, rooms, outcome.completion());
        EXPECT_TRUE(outcome.wait(10000));
        return outcome.error;
    }
};

// Runs the refusals first, since the final deletion removes the event they need.
TEST_F(CalendarTest, OnlyCreatorsAndAdministratorsMayChange)
{
    const auto member = change("m", "member", edited(), true);
    ASSERT_TRUE(member);
    EXPECT_EQ(member->code, 403);
    EXPECT_EQ(member->message, "Du darfst diesen Termin nicht ändern.");
    Event blank = edited();
    // A title of blanks counts as empty. The creator has the right to edit, so the 400 comes from
    // the content and not from missing rights.
    blank.title = "  ";
    const auto invalid = change("creator", "member", blank, false);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->code, 400);
    EXPECT_TRUE(exists("events/e1"));

    // "boss" did not create the event, so the role alone grants the right. The deletion must take
    // both copies of the event and its reservation with it.
    EXPECT_FALSE(change("boss", "Gründer", edited(), true));
    EXPECT_FALSE(exists("events/e1"));
    EXPECT_FALSE(exists("churches/c1/events/e1"));
    EXPECT_FALSE(exists("churches/c1/roomReservations/r1"));
}

TEST_F(CalendarTest, EditRebooksRoomsThroughTheCommit)
{
    ASSERT_FALSE(change("creator", "member", edited(), false, QSet<QString>{"a", "b"}));
    // Room a stays selected, so its reservation keeps the document r1 and takes over the new
    // title, notes and times.
    const docdb::Map kept = fields("churches/c1/roomReservations/r1");
    EXPECT_EQ(text(kept, "title"), "Sommerfest");
    EXPECT_EQ(text(kept, "notes"), "Mit Grill");
    EXPECT_EQ(kept.at("startDate").asTimestamp(), at("2026-03-12T14:00:00"));
    for (const QString path : {"events/e1", "churches/c1/events/e1"}) {
        const docdb::Map event = fields(path);
        EXPECT_EQ(text(event, "title"), "Sommerfest");
        EXPECT_EQ(text(event, "location"), "");
        EXPECT_EQ(strings(event, "roomIds"), (QStringList{"a", "b"}));
        // edited() carries no creator, so the stored one has to survive the edit.
        EXPECT_EQ(text(event, "createdBy"), "creator");
    }
    // Reservation ids run parallel to roomIds: index 0 belongs to a and index 1 to the newly
    // booked b. value() gives an empty string instead of failing when the index is out of range.
    const QString newId = strings(fields("events/e1"), "roomReservationIds").value(1);
    const docdb::Map fresh = fields("churches/c1/roomReservations/" + newId);
    EXPECT_EQ(text(fresh, "reservedBy"), "creator");
    EXPECT_EQ(text(fresh, "roomName"), "Küche");
    EXPECT_EQ(text(fresh, "status"), "confirmed");

    // A room id without a room document makes the whole edit fail.
    const auto unknown = change("creator", "member", edited(), false, QSet<QString>{"zzz"});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->code, -1008);

    // An empty set is an explicit choice of no rooms, so the remaining reservations are deleted
    // while the event stays.
    ASSERT_FALSE(change("creator", "member", edited(), false, QSet<QString>{}));
    EXPECT_TRUE(strings(fields("events/e1"), "roomIds").isEmpty());
    EXPECT_FALSE(exists("churches/c1/roomReservations/r1"));
}
