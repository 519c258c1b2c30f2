// Ids become parts of document paths. An id that is not exactly one path
// segment must never reach another document: every operation refuses it in
// the call, before anything is read or written.
#include "ServiceTestSupport.h"

#include <QCoreApplication>

using namespace service_test;

namespace {

// What one operation answered inside the call.
struct Probe {
    // Set by the completions and by listener(). It is read straight after the call, so it shows
    // whether the answer came synchronously.
    bool answered = false;
    std::optional<AppError> error;
    // Stays false for operations that are not listeners, so the test can check it for every row.
    bool listenerActive = false;

    DatabaseService::ErrorCompletion errors()
    {
        // The lambda holds a pointer to this Probe, so the Probe must stay in place until the
        // answer has come.
        return [this](const std::optional<AppError>& e) {
            answered = true;
            error = e;
        };
    }
    // For completions that carry no error. The argument types cannot be deduced and have to be
    // named by the caller; the values themselves are dropped.
    template <typename... Args>
    std::function<void(Args...)> plain()
    {
        return [this](Args...) { answered = true; };
    }
    DatabaseService::JoinCompletion join()
    {
        // Join completions report a flag and a message instead of an error. The code 400 is put in
        // here, so for these operations the later check of the code shows no more than that ok was
        // false.
        return [this](bool ok, const QString& message) {
            answered = true;
            if (!ok)
                error = AppError{QStringLiteral("Join"), 400, message};
        };
    }
    // A listener has no completion to wait for: the returned registration is the answer, and for a
    // refused id it must be inactive.
    void listener(const docdb::ListenerRegistration& registration)
    {
        answered = true;
        listenerActive = registration.isActive();
    }
};

using Call = std::function<void(DatabaseService&, const QString& bad, Probe&)>;

// One row of the table: a label for failure output and a call that places the bad id in one
// particular argument.
struct Operation {
    const char* name;
    Call call;
    // Where this is false, an answer inside the call is enough and the error is not examined.
    bool reportsError = true; // its completion carries an error
};

// Complete and valid in itself, so that a refusal can be traced to the id and not to the message.
Message textMessage()
{
    Message m;
    m.senderId = QStringLiteral("u1");
    m.senderName = QStringLiteral("Anna");
    m.text = QStringLiteral("Hallo");
    m.createdAt = at("2026-03-01T10:00:00");
    return m;
}

// The church id or the event id can be the bad one. Without an id the event serves for creation;
// with one it names an existing event to change.
Event eventIn(const QString& churchId, const std::optional<QString>& id = std::nullopt)
{
    Event e;
    e.id = id;
    e.churchId = churchId;
    e.title = QStringLiteral("Gemeindefest");
    e.startDate = at("2026-06-01T10:00:00");
    e.endDate = at("2026-06-01T12:00:00");
    return e;
}

// The church is fixed, so a test can vary either the room or the reservation id while the other
// fields stay valid.
RoomReservation booking(const QString& roomId, const std::optional<QString>& id = std::nullopt)
{
    RoomReservation r;
    r.id = id;
    r.churchId = QStringLiteral("c1");
    r.roomId = roomId;
    r.title = QStringLiteral("Probe");
    r.status = QStringLiteral("confirmed");
    r.startDate = at("2026-06-01T10:00:00");
    r.endDate = at("2026-06-01T12:00:00");
    return r;
}

// The request id is put together from channel and user, as in "ch1_u2". A bad value in either part
// therefore also ends up in the id of the request.
ChannelJoinRequest request(const QString& channelId, const QString& userId)
{
    ChannelJoinRequest r;
    r.id = channelId + QLatin1Char('_') + userId;
    r.channelId = channelId;
    r.userId = userId;
    r.status = QStringLiteral("pending");
    r.approverIds = QStringList{QStringLiteral("u1")};
    return r;
}

// Lists the operations with one bad argument per row and usable values for the others, so a
// refusal points to that argument. Operations that take several ids may have several rows, such as
// the source, message and target of a forward. The table is built on first use and lives until the
// program ends, so the returned reference stays valid. A new service operation that takes an id
// belongs in here.
const std::vector<Operation>& operations()
{
    using S = DatabaseService;
    using Q = const QString&;
    static const std::vector<Operation> ops{
        // Congregations, profiles, posts
        {"fetchChurch", [](S& s, Q bad, Probe& p) { s.fetchChurch(bad, p.plain<const std::optional<Church>&>()); }, false},
        {"getChurch", [](S& s, Q bad, Probe& p) {
             // This completion delivers a value together with an error, which neither errors() nor
             // plain() accepts, so the row fills the Probe itself.
             s.getChurch(bad, [&p](const std::optional<Church>&, const std::optional<AppError>& e) { p.answered = true; p.error = e; });
         }},
        {"joinChurch(user)", [](S& s, Q bad, Probe& p) { s.joinChurch(bad, "c1", p.errors()); }},
        {"joinChurch(church)", [](S& s, Q bad, Probe& p) { s.joinChurch("u1", bad, p.errors()); }},
        {"fetchMembers", [](S& s, Q bad, Probe& p) { s.fetchMembers(bad, "u1", p.plain<const QList<UserProfile>&>()); }, false},
        {"fetchUserName", [](S& s, Q bad, Probe& p) { s.fetchUserName(bad, p.plain<const std::optional<QString>&>()); }, false},
        {"updateChurchICSUrl", [](S& s, Q bad, Probe& p) { s.updateChurchICSUrl(bad, "https://example.org/a.ics", p.errors()); }},
        {"fetchPosts", [](S& s, Q bad, Probe& p) {
             s.fetchPosts(bad, [&p](const QList<Post>&, const std::optional<AppError>& e) { p.answered = true; p.error = e; });
         }},
        // Groups and direct chats
        {"fetchGroups", [](S& s, Q bad, Probe& p) {
             s.fetchGroups(bad, [&p](const QList<ChatGroup>&, const std::optional<AppError>& e) { p.answered = true; p.error = e; });
         }},
        {"listenToGroups", [](S& s, Q bad, Probe& p) { p.listener(s.listenToGroups(bad, [](const QList<ChatGroup>&) { })); }, false},
        {"createGroup", [](S& s, Q bad, Probe& p) {
             // The bad id stands behind a good one, so checking the first member alone would not
             // be enough.
             ChatGroup g;
             g.churchId = "c1";
             g.name = "Neu";
             g.memberIds = QStringList{"u1", bad};
             s.createGroup(g, p.errors());
         }},
        {"createDirectChat", [](S& s, Q bad, Probe& p) {
             // The target has a name and an id, so it passes as a profile and the id itself has to
             // be refused.
             UserProfile target;
             target.id = bad;
             target.fullName = "Ziel";
             s.createDirectChat("u1", target, [&p](const std::optional<QString>&, const std::optional<AppError>& e) {
                 p.answered = true;
                 p.error = e;
             });
         }},
        {"addMembersToGroup(group)", [](S& s, Q bad, Probe& p) { s.addMembersToGroup(bad, {"u2"}, p.errors()); }},
        {"addMembersToGroup(member)", [](S& s, Q bad, Probe& p) { s.addMembersToGroup("g1", {"u2", bad}, p.errors()); }},
        {"removeMemberFromGroup", [](S& s, Q bad, Probe& p) { s.removeMemberFromGroup(bad, "u2", p.errors()); }},
        {"updateGroupDetails", [](S& s, Q bad, Probe& p) { s.updateGroupDetails(bad, {{"name", "X"}}, p.errors()); }},
        {"deleteGroup", [](S& s, Q bad, Probe& p) { s.deleteGroup(bad, p.errors()); }},
        {"leaveGroupOrChannel(group)", [](S& s, Q bad, Probe& p) { s.leaveGroupOrChannel(bad, std::nullopt, "u1", p.errors()); }},
        {"leaveGroupOrChannel(channel)", [](S& s, Q bad, Probe& p) {
             // An empty channel id means the group has no channel.
             s.leaveGroupOrChannel("g1", bad.isEmpty() ? QStringLiteral("..") : bad, "u1", p.errors());
         }},
        // Messages, receipts, polls, event cards
        {"fetchMessages", [](S& s, Q bad, Probe& p) {
             s.fetchMessages(bad, [&p](const QList<Message>&, const std::optional<AppError>& e) { p.answered = true; p.error = e; });
         }},
        {"listenToMessages", [](S& s, Q bad, Probe& p) { p.listener(s.listenToMessages(bad, [](const QList<Message>&) { })); }, false},
        {"sendMessage", [](S& s, Q bad, Probe& p) { s.sendMessage(bad, textMessage(), std::nullopt, p.errors()); }},
        {"sendMessage(channel)", [](S& s, Q bad, Probe& p) {
             // An empty channel id means the chat has no channel.
             s.sendMessage("g1", textMessage(), bad.isEmpty() ? QStringLiteral("..") : bad, p.errors());
         }},
        {"forwardMessages(source)", [](S& s, Q bad, Probe& p) { s.forwardMessages(bad, {"m1"}, "g1", p.errors()); }},
        {"forwardMessages(message)", [](S& s, Q bad, Probe& p) { s.forwardMessages("g1", {"m1", bad}, "g1", p.errors()); }},
        {"forwardMessages(target)", [](S& s, Q bad, Probe& p) { s.forwardMessages("g1", {"m1"}, bad, p.errors()); }},
        {"changeMessage", [](S& s, Q bad, Probe& p) { s.changeMessage("g1", bad, std::nullopt, true, std::nullopt, false, p.errors()); }},
        {"markMessagesDelivered", [](S& s, Q bad, Probe& p) { s.markMessagesDelivered("g1", "u1", {"m1", bad}, p.errors()); }},
        {"markMessagesRead", [](S& s, Q bad, Probe& p) { s.markMessagesRead(bad, "u1", {"m1"}, p.errors()); }},
        {"acknowledgeChatPush", [](S& s, Q bad, Probe& p) {
             // The id arrives in the payload of a push message and not as an argument of its own.
             // The row asks for an answer but does not insist on an error.
             s.acknowledgeChatPush({{"type", "chat_message"}, {"groupId", bad}, {"messageId", "m1"}}, p.errors());
         }, false},
        {"voteInPoll", [](S& s, Q bad, Probe& p) { s.voteInPoll(bad, "m1", "u1", "o1", false, p.errors()); }},
        {"voteInFeedPoll", [](S& s, Q bad, Probe& p) { s.voteInFeedPoll(bad, "u1", "o1", p.errors()); }},
        {"sendEventCardToGroup", [](S& s, Q bad, Probe& p) { s.sendEventCardToGroup(bad, eventIn("c1"), true, "Termin", p.errors()); }},
        {"sendEventCardToChannel", [](S& s, Q bad, Probe& p) { s.sendEventCardToChannel("c1", bad, eventIn("c1"), "Termin", p.errors()); }},
        // Channels and join requests
        {"fetchChannels", [](S& s, Q bad, Probe& p) { s.fetchChannels(bad, p.plain<const QList<Channel>&>()); }, false},
        {"listenToChannels", [](S& s, Q bad, Probe& p) { p.listener(s.listenToChannels(bad, [](const QList<Channel>&) { })); }, false},
        {"fetchChannel", [](S& s, Q bad, Probe& p) { s.fetchChannel(bad, p.plain<const std::optional<Channel>&>()); }, false},
        {"joinChannel", [](S& s, Q bad, Probe& p) { s.joinChannel(bad, "u1", std::nullopt, p.join()); }},
        {"updateChannelWriters", [](S& s, Q bad, Probe& p) { s.updateChannelWriters("ch1", {"u1", bad}, p.errors()); }},
        {"updateChannelLogo", [](S& s, Q bad, Probe& p) { s.updateChannelLogo(bad, "https://example.org/l.png", p.errors()); }},
        {"deleteChannel", [](S& s, Q bad, Probe& p) { s.deleteChannel(bad, p.errors()); }},
        {"requestChannelJoin", [](S& s, Q bad, Probe& p) { s.requestChannelJoin(bad, "u1", "Anna", std::nullopt, p.join()); }},
        {"fetchPendingJoinRequests", [](S& s, Q bad, Probe& p) {
             s.fetchPendingJoinRequests(bad, p.plain<const QList<ChannelJoinRequest>&>());
         }, false},
        {"acceptChannelJoinRequest", [](S& s, Q bad, Probe& p) { s.acceptChannelJoinRequest(request(bad, "u2"), "u1", p.join()); }},
        {"rejectChannelJoinRequest", [](S& s, Q bad, Probe& p) { s.rejectChannelJoinRequest(request("ch1", bad), "u1", p.join()); }},
        // Calendar, rooms, bookings
        {"fetchEvents", [](S& s, Q bad, Probe& p) {
             s.fetchEvents(bad, [&p](const QList<Event>&, const std::optional<AppError>& e) { p.answered = true; p.error = e; });
         }},
        {"createEvent", [](S& s, Q bad, Probe& p) { s.createEvent(eventIn(bad), p.errors()); }},
        {"changeCalendarEvent", [](S& s, Q bad, Probe& p) { s.changeCalendarEvent(eventIn("c1", bad), true, std::nullopt, p.errors()); }},
        {"listenToChurchRooms", [](S& s, Q bad, Probe& p) { p.listener(s.listenToChurchRooms(bad, [](const QList<ChurchRoom>&) { })); }, false},
        {"listenToRoomReservations", [](S& s, Q bad, Probe& p) {
             p.listener(s.listenToRoomReservations(bad, [](const QList<RoomReservation>&) { }));
         }, false},
        {"addChurchRoom", [](S& s, Q bad, Probe& p) { s.addChurchRoom(bad, ChurchRoom{}, p.errors()); }},
        {"saveRoomWithUniqueName", [](S& s, Q bad, Probe& p) { s.saveRoomWithUniqueName("c1", bad, ChurchRoom{}, p.errors()); }},
        {"deleteChurchRoom", [](S& s, Q bad, Probe& p) { s.deleteChurchRoom("c1", bad, p.errors()); }},
        {"saveRoomReservations", [](S& s, Q bad, Probe& p) {
             // The bad value is the room inside the booking; the church passed alongside is valid.
             s.saveRoomReservations({booking(bad)}, "c1", std::nullopt, std::nullopt, std::nullopt, {}, p.errors());
         }},
        {"replaceReservationRooms", [](S& s, Q bad, Probe& p) { s.replaceReservationRooms(booking("r1", bad), {"r1"}, p.errors()); }},
        {"deleteRoomReservation", [](S& s, Q bad, Probe& p) { s.deleteRoomReservation("c1", bad, p.errors()); }},
        // Shared files and to-dos
        {"listenToSharedFiles", [](S& s, Q bad, Probe& p) { p.listener(s.listenToSharedFiles(bad, [](const QList<SharedFileItem>&) { })); }, false},
        {"sharedFolderHasChildren", [](S& s, Q bad, Probe& p) {
             // An empty folder id is refused here, although an empty parent stands for the top
             // level when the files of a folder are selected.
             s.sharedFolderHasChildren("g1", bad, [&p](bool, const std::optional<AppError>& e) { p.answered = true; p.error = e; });
         }},
        {"addSharedFileItem", [](S& s, Q bad, Probe& p) { s.addSharedFileItem(bad, SharedFileItem{}, p.errors()); }},
        {"updateSharedFileItem", [](S& s, Q bad, Probe& p) { s.updateSharedFileItem("g1", bad, {{"name", "X"}}, p.errors()); }},
        {"deleteSharedFileItem", [](S& s, Q bad, Probe& p) { s.deleteSharedFileItem(bad, "f1", p.errors()); }},
        {"listenToTodos", [](S& s, Q bad, Probe& p) { p.listener(s.listenToTodos(bad, [](const QList<TodoItem>&) { })); }, false},
        {"fetchTodoSettings", [](S& s, Q bad, Probe& p) { s.fetchTodoSettings(bad, p.plain<const TodoListSettings&>()); }, false},
        {"saveTodoSettings", [](S& s, Q bad, Probe& p) { s.saveTodoSettings(bad, TodoListSettings::defaults(), p.errors()); }},
        {"addTodo", [](S& s, Q bad, Probe& p) {
             s.addTodo(bad, TodoItem{}, [&p](const std::optional<QString>&, const std::optional<AppError>& e) { p.answered = true; p.error = e; });
         }},
        {"completeTodo", [](S& s, Q bad, Probe& p) { s.completeTodo("g1", bad, "u1", p.errors()); }},
        {"uncompleteTodo", [](S& s, Q bad, Probe& p) { s.uncompleteTodo(bad, "t1", p.errors()); }},
        {"setTodoVolunteer", [](S& s, Q bad, Probe& p) { s.setTodoVolunteer("g1", "t1", bad, true, p.errors()); }},
        {"updateTodoAssignment", [](S& s, Q bad, Probe& p) {
             // Both optional user arguments are left out, so the to-do id is the one value that
             // can be refused.
             s.updateTodoAssignment("g1", bad, TodoAssignmentMode::volunteer, std::nullopt, std::nullopt, p.errors());
         }},
        {"deleteTodo", [](S& s, Q bad, Probe& p) { s.deleteTodo("g1", bad, p.errors()); }},
    };
    return ops;
}

class IdChecksTest : public ServiceTest {
protected:
    // Every document a hostile id could name, and what it holds.
    std::map<QString, docdb::Map> seed()
    {
        // Several of these can be reached by a bad id: "g1/messages/m1" placed after "groups/"
        // names the message m1 stored here. If the ids were not checked, an operation on a group
        // could hit that message.
        std::map<QString, docdb::Map> docs{
            {"churches/c1", {{"name", "Gemeinde"}}},
            {"churches/c1/rooms/r1", {{"name", "Saal"}}},
            {"churches/c1/roomReservations/res1", {{"roomId", "r1"}}},
            {"profiles/u1", profileDoc("Anna", {{"churchId", "c1"}})},
            {"groups/g1", groupDoc({"u1", "u2"})},
            {"groups/g1/messages/m1", {{"text", "Hallo"}, {"senderId", "u2"}}},
            {"groups/g1/todos/t1", {{"title", "Stühle"}}},
            {"groups/g1/sharedFiles/f1", {{"name", "Plan.pdf"}}},
            {"channels/ch1", channelDoc({"u1"})},
            {"events/e1", {{"title", "Fest"}}},
            {"posts/p1", {{"text", "Willkommen"}}},
        };
        for (const auto& [path, fields] : docs)
            put(path, fields);
        // Returned so that the test can later compare the stored state with exactly what was
        // written.
        return docs;
    }
    // Takes a snapshot of the stored documents, keyed by path, so two states can be compared with
    // ==.
    std::map<QString, docdb::Map> everything()
    {
        std::map<QString, docdb::Map> out;
        // Has to include the collection of each seeded document. The last three start out empty
        // and are there to reveal documents that an operation created by mistake.
        for (const char* c : {"churches", "churches/c1/rooms", "churches/c1/roomReservations", "profiles", "groups",
                              "groups/g1/messages", "groups/g1/todos", "groups/g1/sharedFiles", "channels", "events",
                              "posts", "channelJoinRequests", "churches/c1/events", "groups/g1/todoSettings"})
            for (const auto& doc : collection(QString::fromLatin1(c)))
                out.emplace(doc.path, doc.fields);
        return out;
    }
};

// Runs every operation with every bad id. An answer must come inside the call, listeners must be
// inactive, and afterwards the stored documents must be the same as before.
TEST_F(IdChecksTest, HostileIdsAreRefusedInTheCallAndTouchNothing)
{
    const auto before = seed();
    // Checks the snapshot itself: 11 documents are seeded, so 11 must be found. A seeded
    // collection missing from everything() would show up here and not go unwatched.
    ASSERT_EQ(everything().size(), before.size());
    DatabaseService& service = client("u1");

    // Covers the ways an id can fail to be one path segment: empty, the two dot names, a deeper
    // path to a real document, a path that climbs out of its collection, and a bare separator. The
    // last entry ends in an unpaired low surrogate, which is not valid UTF-16 and has no UTF-8
    // form.
    const QStringList hostile{"", ".", "..", "g1/messages/m1", "ch1/../profiles/u1", "/",
                              QStringLiteral("x") + QChar(0xDC00)};
    for (const Operation& op : operations()) {
        for (const QString& bad : hostile) {
            // Names the operation and the id in failure output, since the same checks run for
            // every combination.
            SCOPED_TRACE(std::string(op.name) + " with \"" + bad.toStdString() + "\"");
            // A new Probe per call, so an earlier answer cannot pass for the current one.
            Probe probe;
            op.call(service, bad, probe);
            EXPECT_TRUE(probe.answered) << "no answer inside the call";
            EXPECT_FALSE(probe.listenerActive);
            if (op.reportsError) {
                // Stops the test here, because the next lines dereference the error.
                ASSERT_TRUE(probe.error);
                EXPECT_EQ(probe.error->code, 400);
                EXPECT_FALSE(probe.error->localizedDescription().isEmpty());
            }
        }
    }
    // Anything queued by mistake would land now.
    testing_support::waitUntil([] { return false; }, 50);
    // Compares paths and contents, so a changed field, a deleted document and an added one in the
    // watched collections are all noticed.
    EXPECT_EQ(everything(), before);
}

// The id is well formed here; the refusal comes from user and target being the same person.
TEST_F(IdChecksTest, ADirectChatWithOneselfIsRefused)
{
    DatabaseService& service = client("u1");
    UserProfile self;
    self.id = QStringLiteral("u1");
    self.fullName = QStringLiteral("Anna");
    bool answered = false;
    std::optional<AppError> error;
    service.createDirectChat("u1", self, [&](const std::optional<QString>& chatId, const std::optional<AppError>& e) {
        answered = true;
        error = e;
        EXPECT_FALSE(chatId);
    });
    // Checked without waiting, so the refusal has to happen inside the call.
    ASSERT_TRUE(answered);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 400);
    // No group document may be left behind by the refused attempt.
    EXPECT_TRUE(collection("groups").empty());
}

// Bad ids can also come from stored data. Those are passed over, so the operation still succeeds,
// in contrast to bad arguments, which are refused.
TEST_F(IdChecksTest, StoredIdsThatCannotNameADocumentAreSkipped)
{
    // A group names a channel id that would reach another document.
    put("groups/g1", groupDoc({"u1", "u2"}, {{"channelId", "ch1/notes/n1"}}));
    // The document that the stored channel id would reach: "channels/" followed by "ch1/notes/n1"
    // is a real path, so a careless update would land here.
    put("channels/ch1/notes/n1", {{"text", "Notiz"}});
    put("profiles/u1", profileDoc("Anna")); // the name the message carries
    DatabaseService& service = client("u1");
    Outcome sent;
    // Passes no channel of its own, which leaves the id stored in the group as the one channel id
    // in play.
    service.sendMessage("g1", textMessage(), std::nullopt, sent.completion());
    ASSERT_TRUE(sent.wait());
    EXPECT_FALSE(sent.error);
    EXPECT_EQ(collection("groups/g1/messages").size(), 1u);
    // Compares the whole document, so even a single added summary field would be noticed.
    EXPECT_EQ(fields("channels/ch1/notes/n1"), (docdb::Map{{"text", "Notiz"}}));
}

} // namespace
