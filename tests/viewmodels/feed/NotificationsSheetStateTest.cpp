/*
 * Checks the state behind the notifications sheet, from its text helpers to the lists it builds.
 * Each fixture test stores documents, creates a state with a fixed clock, starts a fetch and waits
 * until loading has ended. A fetch merges posts and events into one sorted activity list, and for
 * a signed-in account it also reads the role and listens to chats. Join requests can be loaded on
 * their own, and accepting one ends either in a changed channel or in a failure signal.
 */
#include "../../services/ServiceTestSupport.h"
#include "viewmodels/feed/NotificationsSheetState.h"

using namespace service_test;
using testing_support::waitUntil;

namespace {

// All cutoffs and texts below are reckoned from this moment, so "seven days ago" is noon on 3
// March.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0));

docdb::Map postDoc(const QDateTime& created, const QString& content = "Text")
{
    return {{"churchId", "c1"}, {"authorId", "u"}, {"authorName", "Johanna"}, {"content", content},
            {"createdAt", docdb::Timestamp::fromDateTime(created)}, {"mediaUrls", QStringList{}},
            {"attachmentUrls", QStringList{}}};
}

// Start and creation are separate parameters because either one can bring an event into the list:
// a start still ahead, or a recent creation.
docdb::Map eventDoc(const QDateTime& start, const QDateTime& created, const QString& title = "Gottesdienst")
{
    return {{"churchId", "c1"}, {"title", title}, {"startDate", docdb::Timestamp::fromDateTime(start)},
            {"endDate", docdb::Timestamp::fromDateTime(start.addSecs(3600))},
            {"createdAt", docdb::Timestamp::fromDateTime(created)}};
}

class NotificationsStateTest : public ServiceTest {
protected:
    // The state asks for this through a lambda. Clearing it before a fetch makes the app signed
    // out while the database client keeps its account.
    QString uid = "a";
    std::unique_ptr<NotificationsSheetState> makeState(DatabaseService& service)
    {
        return std::make_unique<NotificationsSheetState>("c1", [this] { return uid; }, &service.db(), &service,
                                                         [] { return kNow; });
    }
    static QStringList ids(const QList<FeedActivityItem>& items)
    {
        QStringList out;
        for (const auto& i : items)
            out << i.id;
        return out;
    }
    docdb::Map requestDoc(const QString& channelId, const QString& userId)
    {
        return {{"channelId", channelId}, {"channelName", "Kanal"}, {"churchId", "c1"}, {"userId", userId},
                {"userName", "Bea"}, {"status", "pending"}, {"createdAt", at("2026-03-09T10:00:00")}};
    }
};

} // namespace

// Negative values lie in the future. Relative text is used below one hour, so 59 minutes ago is
// relative and 60 minutes ago is a date. Half a minute ahead still reads as just now, but five
// minutes ahead gives the clock time 12:05.
TEST(NotificationTextTest, TimeTextTable)
{
    struct Case {
        qint64 secondsAgo;
        QString expected;
    };
    const Case cases[] = {
        {30, "Gerade eben"},
        {59 * 60, "vor 59 Min."},
        {60 * 60, "10.03.2026, 11:00 Uhr"},
        {-30, "Gerade eben"},
        {-300, "10.03.2026, 12:05 Uhr"},            // an event that starts soon
        {-3 * 24 * 3600, "13.03.2026, 12:00 Uhr"}, // and one in three days
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotificationsSheetState::formatDate(kNow.addSecs(-c.secondsAgo), kNow), c.expected) << c.secondsAgo;
}

// An empty role falls back to the word for member, and words are capitalised one by one, so "ADMIN
// team" becomes "Admin Team". Text that starts with other characters comes back unchanged.
TEST(NotificationTextTest, RoleCasing)
{
    EXPECT_EQ(NotificationsSheetState::roleText(""), "Mitglied");
    EXPECT_EQ(NotificationsSheetState::roleText("gründer"), "Gründer");
    EXPECT_EQ(NotificationsSheetState::roleText("ADMIN team"), "Admin Team");
    EXPECT_EQ(NotificationsSheetState::roleText("**fett**"), "**fett**");
    // The stored role keys read in German.
    EXPECT_EQ(NotificationsSheetState::roleText("member"), "Mitglied");
    EXPECT_EQ(NotificationsSheetState::roleText("founder"), "Gründer");
    EXPECT_EQ(NotificationsSheetState::roleText("admin"), "Admin");
}

// Seven days is an exclusive limit: a post exactly that old is left out. The event future was
// created 30 days ago but starts in 20, and newlyMade began ten days ago but was created
// yesterday, so both stay. The event past fails on both counts, and the one without a title is
// skipped without stopping the rest.
TEST_F(NotificationsStateTest, ActivitiesCutoffEventsAndSort)
{
    auto& a = client("a");
    put("churches/c1", {{"name", "Gemeinde am See"}});
    put("profiles/a", profileDoc("Anna", {{"churchId", "c1"}}));
    put("posts/recent", postDoc(kNow.addSecs(-3600)));
    put("posts/cut", postDoc(kNow.addDays(-7)));
    put("posts/old", postDoc(kNow.addDays(-8)));
    docdb::Map undated = postDoc(kNow);
    undated.erase("createdAt");
    undated.erase("authorName");
    put("posts/undated", undated);
    put("churches/c1/events/future", eventDoc(kNow.addDays(20), kNow.addDays(-30)));
    put("churches/c1/events/newlyMade", eventDoc(kNow.addDays(-10), kNow.addDays(-1)));
    put("churches/c1/events/past", eventDoc(kNow.addDays(-7), kNow.addDays(-9)));
    docdb::Map broken = eventDoc(kNow.addDays(2), kNow);
    broken.erase("title");
    put("churches/c1/events/broken", broken);
    auto state = makeState(a);
    // Loading is already reported before the first fetch, so a new sheet doesn't look empty for a
    // moment.
    EXPECT_TRUE(state->isLoading());
    state->fetchNotificationsData();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    // Newest first: the event on 30 March, then the undated post, which is placed ahead of the one
    // from an hour ago, and last the event created yesterday.
    ASSERT_EQ(ids(state->activities()),
              (QStringList{"event-future", "post-undated", "post-recent", "event-newlyMade"}));
    const auto& undatedItem = state->activities()[1];
    ASSERT_TRUE(undatedItem.post.has_value());
    // The missing author name becomes this fixed word, not the stored name "Gemeinde am See".
    EXPECT_EQ(undatedItem.post->authorName, "Gemeinde");
    EXPECT_EQ(state->activities()[0].icon, "calendar");
    EXPECT_TRUE(state->activities()[0].subtitle.startsWith("Neuer Termin am 30. März"))
        << state->activities()[0].subtitle.toStdString();
    EXPECT_FALSE(state->activities()[0].post.has_value());

    // Again: rebuilt, no duplicates, one chat listener.
    state->fetchNotificationsData();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    EXPECT_EQ(state->activities().size(), 4);
    EXPECT_TRUE(state->isListeningToChats());
}

// Six groups are stored. The one whose last message is a's own and the one a has read are left
// out, which leaves the four awaited below.
TEST_F(NotificationsStateTest, ChatsRoleAndRequests)
{
    auto& a = client("a");
    put("profiles/a", profileDoc("Anna", {{"role", "gründer"},
                                          {"permissionsValidUntil", at("2026-01-01T10:00:00")}}));
    put("profiles/b", profileDoc("Bea"));
    put("profiles/blank", profileDoc(""));
    put("groups/own", groupDoc({"a", "b"}, {{"lastMessageSenderId", "a"}}));
    put("groups/read", groupDoc({"a", "b"}, {{"lastMessageSenderId", "b"}, {"lastMessageReadBy", QStringList{"a"}}}));
    put("groups/fromB", groupDoc({"a", "b"}, {{"name", "Jugend"}, {"lastMessageSenderId", "b"},
                                              {"lastMessageText", "Hallo"}, {"lastMessageAt", at("2026-03-10T09:00:00")}}));
    // The sender's profile exists but has a blank name, while "ghost" below has no profile at all.
    // Both end up with the word for member as sender name.
    put("groups/blankName", groupDoc({"a"}, {{"lastMessageSenderId", "blank"}}));
    put("groups/unknown", groupDoc({"a"}, {{"lastMessageSenderId", "ghost"}, {"lastMessageAt", at("2026-02-01T10:00:00")}}));
    put("groups/nobody", groupDoc({"a"}, {{"lastMessageAt", at("2026-01-01T10:00:00")}}));
    auto state = makeState(a);
    state->fetchNotificationsData();
    ASSERT_TRUE(waitUntil([&] { return state->chatItems().size() == 4 && !state->isLoading(); }));
    const auto& chats = state->chatItems();
    EXPECT_EQ(chats[0].id, "chat-fromB");
    EXPECT_EQ(chats[0].senderName, "Bea");
    EXPECT_EQ(chats[0].messagePreview, "Hallo");
    EXPECT_EQ(chats[1].id, "chat-blankName");
    EXPECT_EQ(chats[1].senderName, "Mitglied");
    EXPECT_EQ(chats[2].senderName, "Mitglied");
    // Dated January, this chat sorts behind the one from February. It has no sender, so its name
    // stays empty instead of taking the fallback, and its missing text becomes a general preview.
    EXPECT_EQ(chats[3].id, "chat-nobody");
    EXPECT_EQ(chats[3].senderName, "");
    EXPECT_EQ(chats[3].messagePreview, "Neue Nachricht");
    // The role is kept as stored; the capital letter comes from roleText.
    EXPECT_EQ(state->userRole(), "gründer");
    // The date lies before the fixed clock and is shown all the same.
    EXPECT_EQ(state->validityText(), "Berechtigungen gültig bis: 01.01.2026, 10:00");

    // Leaving the sheet ends the chat listener at once, without a turn of the event loop.
    state->disappear();
    EXPECT_FALSE(state->isListeningToChats());
}

TEST_F(NotificationsStateTest, SignedOutLoadsActivitiesOnly)
{
    // The connection still carries the member's account; the app has none.
    auto& a = client("a");
    put("profiles/a", profileDoc("Anna", {{"churchId", "c1"}}));
    uid.clear();
    put("posts/recent", postDoc(kNow.addSecs(-60)));
    // The group has an empty string as its member. If chats were looked up with the empty uid,
    // this group would match.
    put("groups/g", groupDoc({""}));
    auto state = makeState(a);
    state->fetchNotificationsData();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    ASSERT_EQ(state->activities().size(), 1);
    // The post has an author name, but the title of the activity is this fixed word.
    EXPECT_EQ(state->activities()[0].title, "Gemeinde");
    EXPECT_FALSE(state->isListeningToChats());
    EXPECT_TRUE(state->userRole().isEmpty());
}

TEST_F(NotificationsStateTest, AcceptWithMissingChannelReportsAndKeepsRequest)
{
    auto& a = client("a");
    docdb::Map request = requestDoc("gone", "b");
    // There is no channel document to say who may decide, so the request itself names a as
    // approver and turns up in a's list.
    request["approverIds"] = QStringList{"a"};
    put("channelJoinRequests/gone_b", request);
    auto state = makeState(a);
    state->loadJoinRequests();
    ASSERT_TRUE(waitUntil([&] { return state->joinRequests().size() == 1; }));
    QString failedId, message;
    // Connected before the decision is made, so the signal can't be missed. It carries the id of
    // the request besides the text, which tells the receiver which row failed.
    QObject::connect(state.get(), &NotificationsSheetState::decisionFailed,
                     [&](const QString& id, const QString& text) {
                         failedId = id;
                         message = text;
                     });
    state->handleAccept(state->joinRequests()[0]);
    ASSERT_TRUE(waitUntil([&] { return !message.isEmpty(); }));
    EXPECT_EQ(message, "Kanal nicht gefunden.");
    EXPECT_EQ(failedId, "gone_b");
    // Lets a late update arrive before the count, so a request removed after the failure would be
    // noticed.
    testing_support::drainEvents();
    EXPECT_EQ(state->joinRequests().size(), 1);
}

TEST_F(NotificationsStateTest, AcceptingPutsRequesterIntoChannel)
{
    auto& a = client("a");
    auto& b = client("b");
    put("channels/k1", channelDoc({"a"}, {{"createdBy", "a"}, {"joinMode", "request"}}));
    put("profiles/a", profileDoc("Anna", {{"churchId", "c1"}}));
    put("profiles/b", profileDoc("Bea", {{"churchId", "c1"}}));
    JoinOutcome asked;
    // The request is made through the service by b instead of being written by hand, so the test
    // covers the document as the service really stores it.
    b.requestChannelJoin("k1", "b", "Bea", std::nullopt, asked.completion());
    ASSERT_TRUE(asked.wait());
    ASSERT_TRUE(asked.success) << asked.message.toStdString();
    auto state = makeState(a);
    state->loadJoinRequests();
    ASSERT_TRUE(waitUntil([&] { return state->joinRequests().size() == 1; }));
    state->handleAccept(state->joinRequests()[0]);
    // The list empties once the accepted request is no longer pending. The membership is then read
    // from the stored channel, not from the state.
    ASSERT_TRUE(waitUntil([&] { return state->joinRequests().isEmpty(); }));
    EXPECT_TRUE(strings(fields("channels/k1"), "memberIds").contains("b"));
}
