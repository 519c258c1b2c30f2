/*
 * Checks how delivery and read receipts from a member end up in the stored documents of group g1.
 * Messages are written straight into the engine, a client's service marks them, and the test reads
 * deliveredTo, readBy or lastMessageReadBy back. Commit subscriptions show how the writes were
 * split, or that none took place; they start after the seeding, or the seed commits would be
 * counted too. The group read marker is called without a completion, so those tests poll the
 * stored document instead.
 */
#include "ServiceTestSupport.h"

using namespace service_test;
using testing_support::waitUntil;

namespace {

class ReceiptsTest : public ServiceTest {
protected:
    void SetUp() override
    {
        put("groups/g1", groupDoc({"a", "b"}));
        bob = &client("b");
    }
    // The messages come from a, so b marks them as a reader and not as their sender.
    void putMessages(int count)
    {
        // The engine takes at most 500 writes per commit.
        for (int start = 0; start < count; start += 500) {
            // For 1000 messages start takes the values 0 and 500, which gives two commits; 401
            // messages fit into one.
            std::vector<docdb::Mutation> writes;
            for (int i = start; i < std::min(count, start + 500); ++i) {
                docdb::Mutation m;
                // Padded to four digits, so 7 becomes m0007. ids() builds the same names, and the
                // two must change together or the receipts would name messages that do not exist.
                m.path = QStringLiteral("groups/g1/messages/m%1").arg(i, 4, 10, QLatin1Char('0'));
                m.fields = {{"senderId", "a"}, {"senderName", "A"}, {"createdAt", at("2026-03-12T10:00:00")}};
                writes.push_back(m);
            }
            ASSERT_FALSE(m_engine->applyCommitAndWait(writes).error);
        }
    }
    static QStringList ids(int count)
    {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'));
        return out;
    }
    // Sizes of the commits the engine applies from now on.
    std::shared_ptr<std::vector<size_t>> watchCommits()
    {
        // Shared, because the subscription goes on writing into the vector after this call has
        // returned. An entry is the number of changes in one commit.
        auto sizes = std::make_shared<std::vector<size_t>>();
        // Dropping the previous subscription keeps one active at a time when a test calls this in
        // a loop.
        if (m_subscription >= 0)
            m_engine->unsubscribeCommits(m_subscription);
        m_subscription = m_engine->subscribeCommits(
            &m_context, [sizes](const docdb::CommitEvent& e) { sizes->push_back(e.changes.size()); });
        return sizes;
    }

    QObject m_context;
    // -1 until the first subscription; ids from 0 up are treated as live.
    int m_subscription = -1;
    DatabaseService* bob = nullptr;
};

} // namespace

TEST_F(ReceiptsTest, WritesInChunksOfFourHundred)
{
    // Message counts with the commit sizes they must give: 1000 makes two full chunks and a rest
    // of 200, 400 fits exactly with no empty commit after it, and 401 spills one message into a
    // second commit.
    const std::vector<std::pair<int, std::vector<size_t>>> cases = {
        {1000, {400, 400, 200}}, {400, {400}}, {401, {400, 1}}};
    for (const auto& [count, expected] : cases) {
        putMessages(count);
        // Renewed after the seeding of each round, so the list starts empty and the sizes belong
        // to the receipts.
        auto sizes = watchCommits();
        Outcome outcome;
        bob->markMessagesDelivered("g1", "b", ids(count), outcome.completion());
        ASSERT_TRUE(outcome.wait(20000));
        EXPECT_FALSE(outcome.error.has_value());
        // Commit events may arrive after the completion. Waiting for at least the expected number
        // and then comparing the whole list also catches a surplus commit that is already there.
        ASSERT_TRUE(waitUntil([&] { return sizes->size() >= expected.size(); }));
        EXPECT_EQ(*sizes, expected) << count;
        EXPECT_EQ(strings(fields("groups/g1/messages/m0000"), "deliveredTo"), QStringList{"b"});
    }
}

TEST_F(ReceiptsTest, DuplicatesOnceAndEmptyListWritesNothing)
{
    putMessages(1);
    auto sizes = watchCommits();
    Outcome once;
    // One message named five times must give a single change in a single commit. Reading implies
    // delivery, so b is expected in both lists.
    bob->markMessagesRead("g1", "b", {"m0000", "m0000", "m0000", "m0000", "m0000"}, once.completion());
    ASSERT_TRUE(once.wait());
    EXPECT_FALSE(once.error);
    ASSERT_TRUE(waitUntil([&] { return sizes->size() == 1; }));
    EXPECT_EQ(sizes->front(), 1u);
    const docdb::Map message = fields("groups/g1/messages/m0000");
    EXPECT_EQ(strings(message, "deliveredTo"), QStringList{"b"});
    EXPECT_EQ(strings(message, "readBy"), QStringList{"b"});

    Outcome empty;
    bob->markMessagesDelivered("g1", "b", {}, empty.completion());
    // An empty list completes before the call returns and without an error, so there is nothing to
    // wait for.
    EXPECT_TRUE(empty.called);
    EXPECT_FALSE(empty.error);
}

TEST_F(ReceiptsTest, ReceiptForAnotherUserIsRefusedAtOnce)
{
    putMessages(1);
    // Bob is signed in as b, so neither another member's id nor an empty one matches. The refusal
    // arrives before the call returns.
    for (const QString& user : {QStringLiteral("a"), QStringLiteral("")}) {
        Outcome outcome;
        bob->markMessagesRead("g1", user, {"m0000"}, outcome.completion());
        ASSERT_TRUE(outcome.called);
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->domain, "ChatReceipts");
        EXPECT_EQ(outcome.error->code, 401);
        EXPECT_FALSE(outcome.error->localizedDescription().isEmpty());
    }
    // Naming b does not help when nobody is signed in: the code is the same 401.
    auto& nobody = client("");
    Outcome signedOut;
    nobody.markMessagesDelivered("g1", "b", {"m0000"}, signedOut.completion());
    ASSERT_TRUE(signedOut.called);
    EXPECT_EQ(signedOut.error->code, 401);
    // The refused calls must leave no trace: the field has to be absent, not merely empty.
    EXPECT_EQ(fields("groups/g1/messages/m0000").count("deliveredTo"), 0u);
}

TEST_F(ReceiptsTest, MissingMessageFailsItsChunk)
{
    putMessages(2);
    Outcome outcome;
    // The three ids fit into one chunk, which succeeds or fails as a whole. The missing one stands
    // between two that exist, and m0000 before it must stay unmarked too.
    bob->markMessagesDelivered("g1", "b", {"m0000", "gone", "m0001"}, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.error.has_value());
    EXPECT_EQ(fields("groups/g1/messages/m0000").count("deliveredTo"), 0u);
}

TEST_F(ReceiptsTest, ReadMarkerOnlyForTheLastMessage)
{
    // The group names m2 as its last message and links to ch1, so marking m2 as read has two
    // documents to update.
    put("groups/g1", groupDoc({"a", "b"}, {{"lastMessageId", "m2"}, {"channelId", "ch1"}}));
    put("channels/ch1", channelDoc({"a", "b"}));
    members({"a", "b"});
    Message older;
    older.id = "m1";
    Message newest;
    newest.id = "m2";

    bob->markGroupAsRead("g1", "b", older, QStringLiteral("ch1"));
    bob->markGroupAsRead("g1", "b", newest, QStringLiteral("ch1"));
    // The test waits for the channel's marker and then reads the group's at once, so the group
    // must be stored by then, with b listed a single time.
    ASSERT_TRUE(waitUntil([&] { return strings(fields("channels/ch1"), "lastMessageReadBy").contains("b"); }));
    EXPECT_EQ(strings(fields("groups/g1"), "lastMessageReadBy"), QStringList{"b"});
}

TEST_F(ReceiptsTest, ReadMarkerWithoutLastIdComparesTimes)
{
    Message message;
    message.id = "m1";
    message.createdAt = at("2026-03-01T10:00:00"); // the group's lastMessageAt
    Message other = message;
    // One second past the group's lastMessageAt. The group has no lastMessageId, so the times
    // decide: message matches exactly and counts as the last one, other does not.
    other.createdAt = at("2026-03-01T10:00:01");

    auto& alice = client("a");
    // Two users make the calls so that the stored list tells which one took effect.
    alice.markGroupAsRead("g1", "a", other, std::nullopt);
    bob->markGroupAsRead("g1", "b", message, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return strings(fields("groups/g1"), "lastMessageReadBy").contains("b"); }));
    // Alice's call reports nothing back. Running the pending events gives a late write of hers the
    // chance to show up before the comparison.
    testing_support::drainEvents();
    EXPECT_EQ(strings(fields("groups/g1"), "lastMessageReadBy"), QStringList{"b"});
}

TEST_F(ReceiptsTest, PushAcknowledgement)
{
    // The first three messages each hold one reason to skip the receipt: b sent it, b is not among
    // its recipients, or b is already in deliveredTo.
    put("groups/g1/messages/own", {{"senderId", "b"}, {"senderName", "B"}, {"createdAt", at("2026-03-12T10:00:00")}});
    put("groups/g1/messages/other", {{"senderId", "a"}, {"senderName", "A"}, {"createdAt", at("2026-03-12T10:00:00")},
                                     {"recipientIds", QStringList{"c"}}});
    put("groups/g1/messages/done", {{"senderId", "a"}, {"senderName", "A"}, {"createdAt", at("2026-03-12T10:00:00")},
                                    {"deliveredTo", QStringList{"b"}}, {"readBy", QStringList{}}});
    // Has neither recipientIds nor deliveredTo. A missing recipient list does not exclude b, so
    // this one can be acknowledged.
    put("groups/g1/messages/fresh", {{"senderId", "a"}, {"senderName", "A"}, {"createdAt", at("2026-03-12T10:00:00")}});

    // The ids are QVariants so that a case can pass a number where a string is expected.
    auto push = [](const QVariant& groupId, const QVariant& messageId, const QString& type = "chat_message") {
        return QVariantMap{{"type", type}, {"groupId", groupId}, {"messageId", messageId}};
    };
    // A payload here departs in one respect from the accepted one, g1 with fresh, so a failure
    // points to a single check.
    const std::vector<std::pair<const char*, QVariantMap>> ignored = {
        {"other push type", push("g1", "fresh", "feed_post")},
        {"group id with slash", push("g1/x", "fresh")},
        {"empty message id", push("g1", "")},
        {"numeric group id", push(7, "fresh")},
        {"own message", push("g1", "own")},
        {"not a recipient", push("g1", "other")},
        {"already delivered", push("g1", "done")},
        {"missing message", push("g1", "gone")},
        {"missing group", push("g2", "fresh")},
    };
    // Counts commits, not changes, and starts after the four puts, so the expected total is zero.
    auto sizes = std::make_shared<int>(0);
    QObject context;
    m_engine->subscribeCommits(&context, [sizes](const docdb::CommitEvent&) { ++*sizes; });
    for (const auto& [name, payload] : ignored) {
        Outcome outcome;
        bob->acknowledgeChatPush(payload, outcome.completion());
        ASSERT_TRUE(outcome.wait()) << name;
        EXPECT_FALSE(outcome.error.has_value()) << name;
    }
    // Commit events still under way must arrive first, or the zero could be read too early.
    testing_support::drainEvents();
    EXPECT_EQ(*sizes, 0);

    // Shows that the zero above comes from the checks: the same call with a valid payload does
    // write b into deliveredTo.
    Outcome acknowledged;
    bob->acknowledgeChatPush(push("g1", "fresh"), acknowledged.completion());
    ASSERT_TRUE(acknowledged.wait());
    EXPECT_FALSE(acknowledged.error);
    EXPECT_EQ(strings(fields("groups/g1/messages/fresh"), "deliveredTo"), QStringList{"b"});
}
