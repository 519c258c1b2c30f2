/*
 * Exercises the life of a channel join request: u asks, approvers list what is pending, and one of
 * them accepts or rejects. The helpers run each step through the client of the user who takes it
 * and wait for the callback, so a test reads as a plain sequence. All clients work on the same
 * stored data, and the tests compare the reported messages with the documents left behind. Several
 * tests hand over altered or outdated requests to show that the decision rests on the stored chat,
 * not on what the request claims.
 */
#include "ServiceTestSupport.h"

using namespace service_test;
using testing_support::waitUntil;

namespace {

class JoinRequestsTest : public ServiceTest {
protected:
    void SetUp() override
    {
        put("channels/ch1", channelDoc({"owner"}, {{"joinMode", "request"}, {"isPublic", false}}));
        // The chat points back to the channel through channelId, and its adminIds say who besides
        // the owner may decide. A later test takes the admin's right away by rewriting this
        // document alone.
        put("groups/chat1", groupDoc({"owner"}, {{"channelId", "ch1"}, {"adminIds", QStringList{"owner", "admin"}}}));
        put("profiles/u", profileDoc("Uwe"));
        members({"owner", "admin", "stranger", "friend"});
        service = signedIn("u");
    }
    // The client of `uid` (each member asks and decides on their own machine).
    DatabaseService* signedIn(const QString& uid)
    {
        // One client is kept per user, so its clock is set just once, to noon on 12 March 2026,
        // and repeated calls for the same uid reach the same service.
        if (!byUser.contains(uid)) {
            byUser[uid] = &client(uid);
            byUser[uid]->setClock([] { return QDateTime(QDate(2026, 3, 12), QTime(12, 0)); });
        }
        return byUser[uid];
    }
    // The requester is always u. No avatar is passed, and the first test expects the stored
    // request to have no userAvatarUrl field at all.
    JoinOutcome request(const QString& channelId = "ch1")
    {
        JoinOutcome outcome;
        service->requestChannelJoin(channelId, "u", "Uwe", std::nullopt, outcome.completion());
        EXPECT_TRUE(outcome.wait());
        return outcome;
    }
    QList<ChannelJoinRequest> pendingFor(const QString& userId)
    {
        QList<ChannelJoinRequest> out;
        // The flag tells an empty list that has arrived from an answer that is still outstanding.
        bool done = false;
        signedIn(userId)->fetchPendingJoinRequests(userId, [&](const QList<ChannelJoinRequest>& list) {
            out = list;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return out;
    }
    // The request is passed on as the caller holds it, so tests can submit copies that differ from
    // the stored document.
    JoinOutcome decide(const ChannelJoinRequest& r, const QString& reviewer, bool accept)
    {
        JoinOutcome outcome;
        if (accept)
            signedIn(reviewer)->acceptChannelJoinRequest(r, reviewer, outcome.completion());
        else
            signedIn(reviewer)->rejectChannelJoinRequest(r, reviewer, outcome.completion());
        EXPECT_TRUE(outcome.wait());
        return outcome;
    }

    DatabaseService* service = nullptr;
    QHash<QString, DatabaseService*> byUser;
};

} // namespace

TEST_F(JoinRequestsTest, RequestStoresPendingRequestWithApprovers)
{
    const JoinOutcome first = request();
    EXPECT_TRUE(first.success);
    EXPECT_EQ(first.message, "Beitrittsanfrage gesendet. Du wirst benachrichtigt.");
    // The document id joins channel and user, here ch1 and u. A user therefore has one request per
    // channel, and asking again meets the same document.
    const docdb::Map stored = fields("channelJoinRequests/ch1_u");
    EXPECT_EQ(text(stored, "status"), "pending");
    EXPECT_EQ(text(stored, "channelName"), "Kanal");
    EXPECT_EQ(strings(stored, "approverIds"), (QStringList{"owner", "admin"}));
    EXPECT_EQ(stored.count("userAvatarUrl"), 0u);
    EXPECT_EQ(stored.count("reviewedBy"), 0u);

    const JoinOutcome second = request();
    EXPECT_FALSE(second.success);
    EXPECT_EQ(second.message, "Deine Anfrage wurde bereits gesendet.");
}

TEST_F(JoinRequestsTest, RequestRefusals)
{
    // This channel is given no joinMode, while the next one has the right mode but already lists
    // u. Each refusal thus has its own cause.
    put("channels/open", channelDoc({"owner"}, {{"isPublic", false}}));
    put("channels/member", channelDoc({"owner", "u"}, {{"joinMode", "request"}}));
    EXPECT_EQ(request("open").message, "Dieser Kanal erfordert keine Anfrage.");
    EXPECT_EQ(request("member").message, "Du bist diesem Kanal bereits beigetreten.");
    EXPECT_EQ(request("gone").message, "Kanal nicht gefunden.");
    EXPECT_TRUE(collection("channelJoinRequests").empty());
}

TEST_F(JoinRequestsTest, AcceptMakesMemberEverywhereAndMarksRequest)
{
    request();
    const auto listed = pendingFor("admin");
    ASSERT_EQ(listed.size(), 1);
    const JoinOutcome outcome = decide(listed[0], "admin", true);
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.message, "Anfrage angenommen.");
    EXPECT_TRUE(strings(fields("channels/ch1"), "memberIds").contains("u"));
    EXPECT_EQ(strings(fields("profiles/u"), "joinedChannelIds"), QStringList{"ch1"});
    // The chat's member list is polled, because it may follow after the completion; channel and
    // profile are expected to be up to date as soon as the completion has run.
    ASSERT_TRUE(waitUntil([&] { return strings(fields("groups/chat1"), "memberIds").contains("u"); }));
    const docdb::Map stored = fields("channelJoinRequests/ch1_u");
    EXPECT_EQ(text(stored, "status"), "accepted");
    EXPECT_EQ(text(stored, "reviewedBy"), "admin");
    EXPECT_TRUE(pendingFor("admin").isEmpty());

    // Having left the channel, the user cannot ask again.
    put("channels/ch1", channelDoc({"owner"}, {{"joinMode", "request"}}));
    // The channel no longer lists u, but the accepted request and the profile's joinedChannelIds
    // remain, and the answer is the same as for a current member.
    EXPECT_EQ(request().message, "Du bist diesem Kanal bereits beigetreten.");
}

TEST_F(JoinRequestsTest, RejectAndAskAgain)
{
    request();
    const auto listed = pendingFor("owner");
    ASSERT_EQ(listed.size(), 1);
    const JoinOutcome rejected = decide(listed[0], "owner", false);
    EXPECT_TRUE(rejected.success);
    EXPECT_EQ(rejected.message, "Anfrage abgelehnt.");
    EXPECT_EQ(text(fields("channelJoinRequests/ch1_u"), "status"), "rejected");

    // Unlike an accepted request, a rejected one does not block a new attempt. The same document
    // goes back to pending, and reviewedBy must vanish with the old decision.
    EXPECT_TRUE(request().success);
    const docdb::Map renewed = fields("channelJoinRequests/ch1_u");
    EXPECT_EQ(text(renewed, "status"), "pending");
    EXPECT_EQ(renewed.count("reviewedBy"), 0u);
}

TEST_F(JoinRequestsTest, StrangersMayNotDecide)
{
    request();
    // The stranger's own list is empty, so the owner's listing supplies the request the stranger
    // then tries to decide.
    const auto listed = pendingFor("owner");
    ASSERT_EQ(listed.size(), 1);
    EXPECT_TRUE(pendingFor("stranger").isEmpty());
    EXPECT_FALSE(decide(listed[0], "stranger", true).success);
    EXPECT_FALSE(decide(listed[0], "stranger", false).success);
    EXPECT_EQ(text(fields("channelJoinRequests/ch1_u"), "status"), "pending");
    EXPECT_FALSE(strings(fields("channels/ch1"), "memberIds").contains("u"));

    ChannelJoinRequest withoutId = listed[0];
    // The owner is entitled to decide, so this refusal can only be about the missing id.
    withoutId.id.reset();
    const JoinOutcome noId = decide(withoutId, "owner", false);
    EXPECT_FALSE(noId.success);
    EXPECT_EQ(noId.message, "Anfrage-ID fehlt.");
}

TEST_F(JoinRequestsTest, AcceptForDeletedChannelLeavesRequestPending)
{
    request();
    const auto listed = pendingFor("owner");
    ASSERT_EQ(listed.size(), 1);
    docdb::Mutation del;
    del.kind = docdb::Mutation::Kind::Delete;
    del.path = "channels/ch1";
    // The delete goes straight to the engine and removes the channel alone; the chat and the
    // request stay behind.
    ASSERT_FALSE(m_engine->applyCommitAndWait({del}).error);
    const JoinOutcome outcome = decide(listed[0], "admin", true);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, "Kanal nicht gefunden.");
    // Accepting needs a channel to add the member to. Without one the request must not be marked
    // accepted, or it would record a membership that never came about.
    EXPECT_EQ(text(fields("channelJoinRequests/ch1_u"), "status"), "pending");
}

TEST_F(JoinRequestsTest, ARequestForADeletedChannelIsRejectedByItsApproversOnly)
{
    request();
    const auto listed = pendingFor("admin");
    ASSERT_EQ(listed.size(), 1);
    docdb::Mutation del;
    del.kind = docdb::Mutation::Kind::Delete;
    del.path = "channels/ch1";
    ASSERT_FALSE(m_engine->applyCommitAndWait({del}).error);

    EXPECT_FALSE(decide(listed[0], "stranger", false).success);
    EXPECT_EQ(text(fields("channelJoinRequests/ch1_u"), "status"), "pending");

    // Rejecting works without the channel, so an orphaned request can still be cleared from the
    // approvers' lists. Who may do so is still checked, as the stranger's attempt above shows.
    const JoinOutcome outcome = decide(listed[0], "admin", false);
    EXPECT_TRUE(outcome.success) << outcome.message.toStdString();
    EXPECT_EQ(outcome.message, "Anfrage abgelehnt.");
    EXPECT_EQ(text(fields("channelJoinRequests/ch1_u"), "status"), "rejected");
    EXPECT_TRUE(pendingFor("admin").isEmpty());
}

TEST_F(JoinRequestsTest, PendingListIsNewestFirstWithUndatedOnTop)
{
    // The date is passed as a raw value so that an empty one can be stored. These documents have
    // no approverIds, yet the owner is expected to see them.
    auto requestDoc = [&](const QString& user, const docdb::Value& createdAt, const QString& status = "pending") {
        return docdb::Map{{"channelId", "ch1"}, {"channelName", "Kanal"}, {"churchId", "c1"}, {"userId", user},
                          {"userName", user}, {"status", status}, {"createdAt", createdAt}};
    };
    put("channelJoinRequests/ch1_x", requestDoc("x", at("2026-03-12T10:00:00")));
    put("channelJoinRequests/ch1_y", requestDoc("y", at("2026-03-12T10:05:00")));
    put("channelJoinRequests/ch1_z", requestDoc("z", docdb::Value()));
    // The status is compared with its case: "Pending" is not "pending", so w is left out although
    // it is the newest. That leaves z without a date, then y at 10:05, then x at 10:00.
    put("channelJoinRequests/ch1_w", requestDoc("w", at("2026-03-12T11:00:00"), "Pending"));
    const auto listed = pendingFor("owner");
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].userId, "z");
    EXPECT_EQ(listed[1].userId, "y");
    EXPECT_EQ(listed[2].userId, "x");
}

TEST_F(JoinRequestsTest, OnlyTheStoredOwnerAndAdminsDecide)
{
    // The requester writes the request and may list anyone as approver.
    ChannelJoinRequest forged;
    forged.id = "ch1_u";
    forged.channelId = "ch1";
    forged.channelName = "Kanal";
    forged.churchId = "c1";
    forged.userId = "u";
    forged.userName = "Uwe";
    forged.status = "pending";
    forged.createdAt = at("2026-03-12T12:00:00");
    forged.approverIds = QStringList{"u", "friend"};
    // Stored directly, without requestChannelJoin, which would have filled in the real approvers.
    put("channelJoinRequests/ch1_u", forged.toDocument());
    EXPECT_EQ(pendingFor("friend").size(), 1); // listed, but not entitled
    EXPECT_FALSE(decide(forged, "friend", true).success);
    EXPECT_FALSE(decide(forged, "u", true).success);
    EXPECT_FALSE(decide(forged, "friend", false).success);
    EXPECT_EQ(text(fields("channelJoinRequests/ch1_u"), "status"), "pending");
    EXPECT_FALSE(strings(fields("channels/ch1"), "memberIds").contains("u"));

    // An admin who lost the role since the request was made no longer decides.
    put("groups/chat1", groupDoc({"owner"}, {{"channelId", "ch1"}, {"adminIds", QStringList{"owner"}}}));
    // The copy handed over now names the admin as approver, but the stored chat no longer does,
    // and the chat decides.
    forged.approverIds = QStringList{"owner", "admin"};
    EXPECT_FALSE(decide(forged, "admin", true).success);

    // A request whose id names another member is not decided.
    ChannelJoinRequest mismatched = forged;
    // The id still says ch1_u while the user is someone else. Even the owner is refused, otherwise
    // accepting would add a person who never asked.
    mismatched.userId = "someone";
    EXPECT_FALSE(decide(mismatched, "owner", true).success);
    EXPECT_FALSE(strings(fields("channels/ch1"), "memberIds").contains("someone"));

    // The same request with its proper user and an entitled reviewer goes through, so the refusals
    // above were not caused by some other flaw in the forged document.
    EXPECT_TRUE(decide(forged, "owner", true).success);
    EXPECT_TRUE(strings(fields("channels/ch1"), "memberIds").contains("u"));
}
