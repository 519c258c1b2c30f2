/*
 * Checks how the chat group that belongs to a channel is found and opened. The state looks for a
 * group whose channelId is the channel's id, shows it as soon as it is found, and adds the user to
 * memberIds in the background when the user is not listed there. The tests compare a group's
 * updateTime before and after to prove that nothing was written, which needs flushWrites() first,
 * since a late write would otherwise go unseen.
 */
#include "viewmodels/groups/LazyChannelChatState.h"

#include "../../services/ServiceTestSupport.h"

namespace {

using service_test::at;
using testing_support::waitUntil;

class LazyChannelChatTest : public service_test::ServiceTest {
protected:
    void SetUp() override { put("profiles/me", profileDoc("Maria", {{"churchId", "c1"}})); }
    ConversationEnvironment environment(DatabaseService& service, const QString& uid)
    {
        ConversationEnvironment env;
        env.dbService = &service;
        env.db = &service.db();
        env.uid = [uid] { return uid; };
        return env;
    }
    static Channel channel(const std::optional<QString>& id)
    {
        Channel c;
        c.id = id;
        c.name = "Gebet";
        c.churchId = "c1";
        return c;
    }
    // Waits until every write the client issued so far has been applied.
    void flushWrites(DatabaseService& service)
    {
        // The client's writes are applied in order, so once this one is answered the earlier ones
        // are through. It updates groups/sentinel, which a test has to put first or the update
        // fails.
        service_test::Outcome done;
        service.updateGroupDetails("sentinel", {{"name", "x"}}, done.completion());
        ASSERT_TRUE(done.wait());
    }
};

TEST_F(LazyChannelChatTest, WithoutIdOrChatGroupShowsTheError)
{
    DatabaseService& service = client("me");
    LazyChannelChatState noId(channel(std::nullopt), environment(service, "me"));
    noId.loadChannelGroup();
    EXPECT_FALSE(noId.isLoading()); // at once: no query was made
    EXPECT_EQ(noId.errorText(), "Ungültige Kanal-ID.");

    LazyChannelChatState missing(channel("k1"), environment(service, "me"));
    EXPECT_TRUE(missing.isLoading());
    // Unlike the missing id, this needs a query, so the error comes only after a wait.
    missing.loadChannelGroup();
    ASSERT_TRUE(waitUntil([&] { return !missing.isLoading(); }));
    EXPECT_FALSE(missing.chatGroup());
    EXPECT_EQ(missing.errorText(), "Kein Gruppen-Chat für diesen Kanal registriert.");
}

TEST_F(LazyChannelChatTest, AddsTheMemberOnceAndOpensWithoutWaiting)
{
    put("groups/sentinel", groupDoc({"x"}));
    put("groups/kg", groupDoc({"owner"}, {{"name", "Gebet-Chat"}, {"channelId", "k1"}, {"isChannel", true}}));
    put("channels/k1", channelDoc({"owner", "me"}, {{"name", "Gebet"}})); // joined the channel, not yet its chat
    DatabaseService& service = client("me");
    LazyChannelChatState state(channel("k1"), environment(service, "me"));
    state.loadChannelGroup();
    ASSERT_TRUE(waitUntil([&] { return state.chatGroup().has_value(); }));
    EXPECT_EQ(state.chatGroup()->name, "Gebet-Chat");
    // The group is already open at this point; the membership arrives separately, with the user
    // appended behind the owner.
    ASSERT_TRUE(waitUntil([&] { return strings(fields("groups/kg"), "memberIds") == QStringList({"owner", "me"}); }));

    // Coming back as a member writes nothing.
    const auto before = stored("groups/kg").updateTime;
    state.loadChannelGroup();
    EXPECT_TRUE(state.chatGroup().has_value()); // the room stays while it looks
    ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
    flushWrites(service);
    EXPECT_EQ(stored("groups/kg").updateTime, before);
}

TEST_F(LazyChannelChatTest, UndecodableGroupOpensFromItsRawFields)
{
    put("groups/sentinel", groupDoc({"x"}));
    // No "lastMessageAt": the group does not decode.
    put("channels/k1", channelDoc({"me"}, {{"name", "Gebet"}, {"createdBy", "me"}}));
    // The group has no name either, so the title has to come from the channel.
    put("groups/raw", {{"churchId", "c1"}, {"channelId", "k1"}, {"memberIds", QStringList{"me"}}});
    DatabaseService& service = client("me");
    LazyChannelChatState state(channel("k1"), environment(service, "me"));
    const auto before = stored("groups/raw").updateTime;
    state.loadChannelGroup();
    ASSERT_TRUE(waitUntil([&] { return state.chatGroup().has_value(); }));
    EXPECT_EQ(state.chatGroup()->id, "raw");
    EXPECT_EQ(state.chatGroup()->name, "Gebet"); // the channel's name
    flushWrites(service);
    EXPECT_EQ(stored("groups/raw").updateTime, before); // raw members hold the user

    // Here memberIds is a number instead of a list and counts as no members, so the user is added
    // and the field becomes a list with "me" alone. The group's own name now wins over the
    // channel's.
    put("groups/raw", {{"churchId", "c1"}, {"channelId", "k1"}, {"name", "Roh"}, {"memberIds", 5}});
    LazyChannelChatState again(channel("k1"), environment(service, "me"));
    again.loadChannelGroup();
    ASSERT_TRUE(waitUntil([&] { return again.chatGroup().has_value(); }));
    EXPECT_EQ(again.chatGroup()->name, "Roh");
    ASSERT_TRUE(waitUntil([&] { return strings(fields("groups/raw"), "memberIds") == QStringList({"me"}); }));
}

} // namespace
