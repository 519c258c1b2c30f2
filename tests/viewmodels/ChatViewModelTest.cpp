/*
 * Checks the chat view model against a test database: the group list, hiding messages for one
 * member, and sending. Documents written with `put` reach the model through its listeners in the
 * event loop, so the tests wait for a state with `waitUntil` instead of expecting it at once. A
 * hide lives in three places, the published list, the device's store and the member's hiddenChats
 * document, and several tests make these disagree to see which one wins.
 */
#include "viewmodels/chat/ChatViewModel.h"

#include "cache/GroupChannelCacheStore.h"
#include "cache/HiddenChatMessagesStore.h"

#include "ViewModelTestSupport.h"

namespace {

using testing_support::waitUntil;

ChatGroup chat(const QString& id, int64_t lastMessageAt)
{
    ChatGroup group;
    group.id = id;
    group.churchId = "c1";
    group.name = id;
    group.memberIds = {"u1", "u2"};
    group.lastMessageAt = {lastMessageAt, 0};
    return group;
}

QStringList ids(const QList<ChatGroup>& groups)
{
    QStringList out;
    for (const auto& g : groups)
        out << g.id.value_or("?");
    return out;
}

QStringList ids(const QList<Message>& messages)
{
    QStringList out;
    for (const auto& m : messages)
        out << m.id.value_or("?");
    return out;
}

TEST(ChatViewModelSort, NewestFirstKeepingTies)
{
    // b and d share time 5, a and c time 1; each pair keeps its input order.
    EXPECT_EQ(ids(ChatViewModel::sortedByActivity({chat("a", 1), chat("b", 5), chat("c", 1), chat("d", 5)})),
              (QStringList {"b", "d", "a", "c"}));
}

// Refuses every write to the hidden-messages documents.
class RefuseHiddenWrites : public docdb::Rules {
public:
    std::optional<docdb::Error> checkWrite(const QString&, const QString& path, const std::optional<docdb::Map>&,
                                           const std::optional<docdb::Map>&) override
    {
        // Other paths pass, so the chat itself still loads and the hide alone fails.
        if (path.contains("/hiddenChats/"))
            return docdb::Error::of(docdb::Error::Code::PermissionDenied);
        return std::nullopt;
    }
};

class ChatViewModelTest : public EngineFixture {
protected:
    void SetUp() override
    {
        HiddenChatMessagesStore::save({}, "u1", "g1");
        put("profiles/u1", {{"fullName", "Erste"}, {"churchId", "c1"}}); // the name u1's messages carry
        put("groups/g1", chat("g1", 10).toDocument());
        for (const QString id : {"m1", "m2", "m3"}) {
            Message m;
            m.senderId = "u2";
            m.senderName = "Zweite";
            m.text = id;
            // The digit of the id sets the time, 101 to 103, so the expected order is m1, m2, m3.
            m.createdAt = {100 + id.back().digitValue(), 0};
            put("groups/g1/messages/" + id, m.toDocument());
        }
    }

    // Asks for the uid through a function, so a test can sign out by clearing it before listening.
    ChatViewModel model {&service, db.get(), [this] { return uid; }};
};

TEST_F(ChatViewModelTest, GroupsShowTheCacheThenTheLiveList)
{
    GroupChannelCacheStore::shared().saveGroups({chat("cached", 1)}, "u1");
    put("groups/g2", chat("g2", 20).toDocument());
    model.listenToGroups("u1");
    // Nothing is published during the call itself; the lists come from the event loop.
    EXPECT_TRUE(model.groups().isEmpty());
    testing_support::drainEvents();
    ASSERT_TRUE(waitUntil([&] { return ids(model.groups()) == QStringList {"g2", "g1"}; }));
    // The live list replaces the saved one, so the group `cached` is gone.
    EXPECT_EQ(ids(GroupChannelCacheStore::shared().loadGroups("u1")), (QStringList {"g2", "g1"}));
}

TEST_F(ChatViewModelTest, StoredHidesApplyFromTheFirstDelivery)
{
    // Hidden on this device earlier: the stored set and the member's document agree.
    HiddenChatMessagesStore::save({"m1"}, "u1", "g1");
    put("profiles/u1/hiddenChats/g1", {{"messageIds", QStringList {"m1"}}});
    QList<QStringList> published;
    QObject::connect(&model, &ChatViewModel::messagesChanged, [&] {
        // Empty lists are left out: the first one with messages must already lack m1.
        if (!model.messages().isEmpty())
            published << ids(model.messages());
    });
    model.listenToMessages("g1");
    EXPECT_TRUE(model.messages().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !published.isEmpty(); }));
    EXPECT_EQ(published.first(), (QStringList {"m2", "m3"}));
}

TEST_F(ChatViewModelTest, AServerDocumentThatDoesNotExistClearsStoredHides)
{
    // The hide is in the device's store alone. The member's document was not written, so its
    // absence counts as an empty set and all three messages show.
    HiddenChatMessagesStore::save({"m1"}, "u1", "g1");
    model.listenToMessages("g1");
    ASSERT_TRUE(waitUntil([&] { return model.messages().size() == 3; }));
    EXPECT_TRUE(HiddenChatMessagesStore::hiddenIds("u1", "g1").isEmpty());
}

TEST_F(ChatViewModelTest, PendingHidesSurviveAnOlderSnapshot)
{
    model.listenToMessages("g1");
    ASSERT_TRUE(waitUntil([&] { return model.messages().size() == 3; }));
    // Keeps the hide of m2 unconfirmed while the older list comes in.
    db->setHoldAcknowledgements(true);
    model.deleteMessagesForMe({"m2"});
    EXPECT_EQ(ids(model.messages()), (QStringList {"m1", "m3"})); // at once
    // While the hide is unconfirmed, another device writes a list without it.
    put("profiles/u1/hiddenChats/g1", {{"messageIds", QStringList {"m1"}}});
    // The union of m1 from the document and m2 still pending; taking the document as it is would
    // bring m2 back.
    ASSERT_TRUE(waitUntil([&] { return model.hiddenMessageIds() == QSet<QString> {"m1", "m2"}; }));
    EXPECT_EQ(ids(model.messages()), QStringList {"m3"});
    EXPECT_EQ(HiddenChatMessagesStore::hiddenIds("u1", "g1"), (QSet<QString> {"m1", "m2"}));
    db->setHoldAcknowledgements(false);
}

TEST_F(ChatViewModelTest, AFailedHideShowsTheMessagesAgain)
{
    HiddenChatMessagesStore::save({"m1"}, "u1", "g1");
    put("profiles/u1/hiddenChats/g1", {{"messageIds", QStringList {"m1"}}});
    engine->setRules(std::make_shared<RefuseHiddenWrites>());
    model.listenToMessages("g1");
    ASSERT_TRUE(waitUntil([&] { return model.messages().size() == 2; }));
    // m1 is already hidden and m2 is not. Both are missing from the list at once, and the refusal
    // takes back m2 alone.
    model.deleteMessagesForMe({"m1", "m2"});
    EXPECT_EQ(ids(model.messages()), QStringList {"m3"});
    ASSERT_TRUE(waitUntil([&] { return !model.errorMessage().isEmpty(); }));
    EXPECT_TRUE(model.errorMessage().startsWith("Nachrichten konnten nicht für dich gelöscht werden: "));
    EXPECT_EQ(ids(model.messages()), (QStringList {"m2", "m3"})); // m1 was hidden before
    EXPECT_EQ(HiddenChatMessagesStore::hiddenIds("u1", "g1"), QSet<QString> {"m1"});
}

TEST_F(ChatViewModelTest, SignedOutStreamsWithoutHiding)
{
    uid.clear();
    model.listenToMessages("g1");
    ASSERT_TRUE(waitUntil([&] { return model.messages().size() == 3; }));
    // Without a uid there is no member to hide for, so the call changes nothing.
    model.deleteMessagesForMe({"m1"});
    EXPECT_EQ(model.messages().size(), 3);
}

TEST_F(ChatViewModelTest, SendFailureShowsTheError)
{
    // There is no groups/missing-group document, so the send fails.
    model.sendMessage("missing-group", "u1", "Erste", "Hallo", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !model.errorMessage().isEmpty(); }));
    EXPECT_TRUE(model.errorMessage().startsWith("Fehler beim Senden: "));

    model.listenToMessages("g1");
    model.sendMessage("g1", "u1", "Erste", "Hallo", QStringList {"u2"}, std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return model.messages().size() == 4; }));
    EXPECT_EQ(model.messages().last().text, "Hallo");
    EXPECT_EQ(model.messages().last().mentionedUserIds, QStringList {"u2"});
}

} // namespace
