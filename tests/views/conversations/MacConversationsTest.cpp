/*
 * Exercises the conversation list for its two kinds, direct and communities, at the level of its
 * state and of the whole view. Stored documents reach a state through listeners, so tests wait for
 * the expected contents before checking them. The signed-in member is a local Account that the
 * environment reads by reference; tests change it midway to simulate a switch of congregation.
 * Selections and cached lists live in shared stores, which the fixture empties before each test.
 */
#include "viewmodels/conversations/MacConversationsState.h"

#include "cache/GroupChannelCacheStore.h"
#include "core/Settings.h"
#include "viewmodels/chat/ChatViewModel.h"
#include "views/chat/ChatRoomView.h"
#include "views/conversations/MacConversationsView.h"
#include "views/groups/ChannelDiscoveryView.h"
#include "views/groups/CreateChannelView.h"
#include "views/groups/CreateGroupView.h"
#include "views/groups/LazyChannelChatView.h"

#include "../../services/ServiceTestSupport.h"

#include <QListView>

namespace {

using service_test::at;
using testing_support::drainEvents;
using testing_support::waitUntil;

class MacConversationsTest : public service_test::ServiceTest {
protected:
    // The signed-in member as the environment sees it. A change is visible at the next read, but a
    // running state starts again only when accountChanged() is called.
    struct Account {
        QString uid;
        std::optional<UserProfile> profile;
    };

    // Settings and the channel and group cache are shared by all tests in the process. A selection
    // left behind would be restored at the next start, and old cached entries could be taken for
    // delivered ones, so both congregations and both members used here are emptied.
    void SetUp() override
    {
        Settings::shared().remove(MacConversationsState::selectionKey(MacConversationsState::Kind::direct));
        Settings::shared().remove(MacConversationsState::selectionKey(MacConversationsState::Kind::communities));
        GroupChannelCacheStore::shared().saveChannels({}, QStringLiteral("c1"));
        GroupChannelCacheStore::shared().saveChannels({}, QStringLiteral("c2"));
        GroupChannelCacheStore::shared().saveGroups({}, QStringLiteral("me"));
        GroupChannelCacheStore::shared().saveGroups({}, QStringLiteral("anna"));
        put("profiles/me", profileDoc("Maria", {{"churchId", "c1"}}));
    }

    // Builds only the local copy of a profile. The stored document is written separately with put,
    // so a test that moves a member to another congregation has to change both.
    static UserProfile profileOf(const QString& uid, const QString& name, const QString& church = "c1")
    {
        UserProfile p;
        p.id = uid;
        p.fullName = name;
        p.churchId = church;
        return p;
    }

    // The result holds raw pointers to the service and lambdas that refer to the account, so both
    // must outlive every state or view built from it.
    ConversationEnvironment environment(DatabaseService& service, Account& account)
    {
        ConversationEnvironment env;
        env.dbService = &service;
        env.db = &service.db();
        env.uid = [&account] { return account.uid; };
        env.profile = [&account] { return account.profile; };
        env.canCreateChannels = [] { return true; };
        return env;
    }

    // Returns as soon as listening has started, before deliveries can be relied on; callers wait
    // for the contents they need.
    std::unique_ptr<MacConversationsState> open(MacConversationsState::Kind kind, DatabaseService& service,
                                                Account& account)
    {
        auto state = std::make_unique<MacConversationsState>(kind, environment(service, account));
        state->startListening();
        return state;
    }

    // A missing id becomes an empty string, so it turns up as a mismatch in the comparison instead
    // of an access to an empty optional.
    static QStringList ids(const QList<ChatGroup>& groups)
    {
        QStringList result;
        for (const ChatGroup& g : groups)
            result << g.id.value_or(QString());
        return result;
    }
    static QStringList ids(const QList<Channel>& channels)
    {
        QStringList result;
        for (const Channel& c : channels)
            result << c.id.value_or(QString());
        return result;
    }
};

TEST_F(MacConversationsTest, KindsListTheirOwnConversationsAndSearchAsTyped)
{
    put("groups/direct", groupDoc({"me", "anna"}, {{"isDirect", true}, {"name", "Anna Berg"},
                                                   {"lastMessageAt", at("2026-03-05T10:00:00")}}));
    // The hyphen matters: neither the name nor the message text contains a space, so the search
    // for a single space below must not find this group.
    put("groups/chor", groupDoc({"me", "anna"}, {{"name", "Chor"}, {"lastMessageText", "Probe-Freitag"},
                                                 {"lastMessageAt", at("2026-03-04T10:00:00")}}));
    // The space in the name is what the single-space search matches.
    put("groups/jugend", groupDoc({"me"}, {{"name", "Jugend Team"}, {"lastMessageAt", at("2026-03-03T10:00:00")}}));
    put("groups/kanalchat", groupDoc({"me"}, {{"name", "Kanal"}, {"isChannel", true}, {"channelId", "k1"}}));
    put("groups/fremd", groupDoc({"bob"}, {{"name", "Fremd"}}));
    DatabaseService& service = client("me");
    Account me{"me", profileOf("me", "Maria")};
    auto direct = open(MacConversationsState::Kind::direct, service, me);
    auto communities = open(MacConversationsState::Kind::communities, service, me);
    // Two and one, out of five groups: "fremd" lacks the member, and "kanalchat" belongs to a
    // channel and is listed under neither kind.
    ASSERT_TRUE(waitUntil([&] { return communities->groups().size() == 2 && direct->groups().size() == 1; }));
    EXPECT_EQ(ids(direct->groups()), QStringList{"direct"});
    // Newest first: 4 March before 3 March.
    EXPECT_EQ(ids(communities->groups()), (QStringList{"chor", "jugend"}));

    communities->setSearch("freitag"); // the preview text, any case
    EXPECT_EQ(ids(communities->groups()), QStringList{"chor"});
    communities->setSearch(" "); // spaces are searched, not ignored
    EXPECT_EQ(ids(communities->groups()), QStringList{"jugend"});
    communities->setSearch("Kanal"); // a channel's chat never shows as a group
    EXPECT_TRUE(communities->groups().isEmpty());
    // The text for an empty list depends on the search; here it reports no hits.
    EXPECT_EQ(communities->emptyText().title, "Keine Treffer");
    communities->setSearch("");
}

TEST_F(MacConversationsTest, ChannelsSortNewestFirstAndKeepTiesInOrder)
{
    // Created on the same day as "c", but its chat group below lifts it to the top.
    put("channels/a", channelDoc({"me"}, {{"name", "A"}, {"createdAt", at("2026-01-01T10:00:00")}}));
    put("channels/b", channelDoc({"me"}, {{"name", "B"}, {"lastMessageAt", at("2026-02-01T10:00:00")}}));
    put("channels/c", channelDoc({"me"}, {{"name", "C"}, {"createdAt", at("2026-01-01T10:00:00")}}));
    put("channels/d", channelDoc({"me"}, {{"name", "D"}, {"description", "Gebet"}}));
    put("channels/other", channelDoc({"bob"}, {{"name", "Fremd"}}));
    // The member's chat group of "a" is the newest of all.
    put("groups/ga", groupDoc({"me"}, {{"isChannel", true}, {"channelId", "a"},
                                       {"lastMessageAt", at("2026-03-01T10:00:00")}}));
    DatabaseService& service = client("me");
    Account me{"me", profileOf("me", "Maria")};
    auto state = open(MacConversationsState::Kind::communities, service, me);
    // Both lists are needed before the order can be checked, because the rank of "a" depends on
    // its group. The channel of "bob" is not among the four.
    ASSERT_TRUE(waitUntil([&] { return state->channels().size() == 4 && state->memberGroups().size() == 1; }));
    // The times used are 1 March for "a" from its group, 1 February for "b" from its last message
    // and 1 January for "c" from its creation; "d" is given no time here and comes last.
    EXPECT_EQ(ids(state->visibleChannels()), (QStringList{"a", "b", "c", "d"}));
    // The group is found through its channelId, not its document id. The result is dereferenced
    // directly, so this relies on "a" being the first channel.
    EXPECT_EQ(state->channelGroup(state->channels().front())->id, "ga");
    // The word occurs only in the description of "d", so descriptions are searched as well, in any
    // case.
    state->setSearch("gebet");
    EXPECT_EQ(ids(state->visibleChannels()), QStringList{"d"});
    // The whole delivery is cached, not only the member's channels.
    EXPECT_EQ(GroupChannelCacheStore::shared().loadChannels("c1").size(), 5);
}

TEST_F(MacConversationsTest, DirectChatNames)
{
    DatabaseService& service = client("me");
    Account me{"me", profileOf("me", "Maria")};
    // Not listening: name() works from the chat it is given, so no documents have to arrive first.
    MacConversationsState state(MacConversationsState::Kind::direct, environment(service, me));
    ChatGroup chat;
    chat.id = "d1";
    chat.isDirect = true;
    chat.name = "Maria";
    chat.memberIds = {"me", "anna"};
    EXPECT_EQ(state.name(chat), "Kontakt"); // named after the member herself
    chat.name = "Anna B.";
    EXPECT_EQ(state.name(chat), "Anna B.");
    // A map without the partner's entry must not blank the title; the stored name still applies.
    chat.memberNames = QMap<QString, QString>{{"bob", "Bob"}};
    EXPECT_EQ(state.name(chat), "Anna B."); // the map lacks the partner
    chat.memberNames = QMap<QString, QString>{{"anna", "Anna Berg"}};
    EXPECT_EQ(state.name(chat), "Anna Berg");
    // The map still holds "anna", but without another member there is no partner id to look up.
    chat.memberIds = {"me"};
    EXPECT_EQ(state.name(chat), "Anna B."); // nobody else: the stored name
    // isDirect is not set, so the stored name is used as it is, even with exactly one other
    // member.
    ChatGroup group;
    group.name = "Chor";
    group.memberIds = {"me", "anna"};
    EXPECT_EQ(state.name(group), "Chor");
}

TEST_F(MacConversationsTest, PartnerNameIsFetchedOnceAndRetriedAfterFailure)
{
    DatabaseService& service = client("me");
    Account me{"me", profileOf("me", "Maria")};
    MacConversationsState state(MacConversationsState::Kind::direct, environment(service, me));
    ChatGroup chat;
    chat.id = "d1";
    chat.isDirect = true;
    // The stored name is the member's own, so it is no use as a title and the partner's name has
    // to be fetched.
    chat.name = "Maria";
    chat.memberIds = {"me", "anna"};
    ChatGroup second = chat;
    second.id = "d2";

    state.requestName(chat);
    state.requestName(second); // the same partner: no second fetch
    // Checked before events are processed, while the request is still under way. Requests are
    // tracked by partner id, not by chat id.
    EXPECT_EQ(state.loadingNames(), QSet<QString>{"anna"});
    // A failed fetch must also leave this set; otherwise the partner would count as loading
    // forever and could not be requested again.
    ASSERT_TRUE(waitUntil([&] { return state.loadingNames().isEmpty(); }));
    EXPECT_FALSE(state.resolvedNames().contains("anna")); // no profile: nothing stored
    EXPECT_EQ(state.name(chat), "Kontakt");

    // A profile that exists but has an empty name. It counts as resolved, unlike the missing
    // profile above, which gave "Kontakt".
    put("profiles/anna", profileDoc(""));
    state.requestName(chat);
    ASSERT_TRUE(waitUntil([&] { return state.resolvedNames().contains("anna"); }));
    EXPECT_EQ(state.name(second), ""); // an empty fetched name is shown as such
    state.requestName(chat);
    // A new fetch would show up here at once, as it did after the first request.
    EXPECT_TRUE(state.loadingNames().isEmpty()); // never fetched again

    ChatGroup carried = chat;
    carried.memberIds = {"me", "bob"};
    // The chat brings its partner's name along, so no fetch is needed.
    carried.memberNames = QMap<QString, QString>{{"bob", "Bob"}};
    state.requestName(carried);
    EXPECT_TRUE(state.loadingNames().isEmpty());
}

// A room restored at start opens before its partner's name is fetched; the
// header takes the name when it arrives.
TEST_F(MacConversationsTest, AnOpenRoomTakesThePartnerNameWhenItArrives)
{
    put("groups/direct", groupDoc({"me", "anna"}, {{"isDirect", true}, {"name", "Maria"}}));
    // Has to be written before the view is built, as the view restores its selection when it
    // starts.
    Settings::shared().setValue(MacConversationsState::selectionKey(MacConversationsState::Kind::direct),
                                "group:direct");
    DatabaseService& service = client("me");
    Account me{"me", profileOf("me", "Maria")};
    MacConversationsView view(MacConversationsState::Kind::direct, environment(service, me));
    view.show();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ChatRoomView*>(view.detail()) != nullptr; }));
    auto* room = qobject_cast<ChatRoomView*>(view.detail());
    // Waits for the first fetch to end without a result; on a timeout the message lists the names
    // still loading.
    ASSERT_TRUE(waitUntil([&] { return view.state().loadingNames().isEmpty(); }))
        << QStringList(view.state().loadingNames().values()).join(",").toStdString();
    EXPECT_EQ(room->state().groupName(), "Kontakt"); // no profile yet

    put("profiles/anna", profileDoc("Anna Becker"));
    // The failed fetch stored nothing, so the same request may now run again and find the profile.
    view.state().requestName(view.state().memberGroups().front());
    // The name has to reach the room that is already open, through its state; the next check
    // compares pointers to make sure the widget was not replaced.
    ASSERT_TRUE(waitUntil([&] { return room->state().groupName() == "Anna Becker"; }));
    EXPECT_EQ(view.detail(), room); // the same room, not opened again
}

TEST_F(MacConversationsTest, SelectionOfTheWrongKindShowsThePlaceholder)
{
    put("groups/direct", groupDoc({"me", "anna"}, {{"isDirect", true}}));
    put("groups/chor", groupDoc({"me", "anna"}, {{"name", "Chor"}}));
    put("channels/k1", channelDoc({"me"}));
    DatabaseService& service = client("me");
    Account me{"me", profileOf("me", "Maria")};
    auto direct = open(MacConversationsState::Kind::direct, service, me);
    auto communities = open(MacConversationsState::Kind::communities, service, me);
    // memberGroups() counts both groups, as it is not narrowed to the kind; the direct chat is
    // therefore known to the communities state and is still refused below.
    ASSERT_TRUE(waitUntil([&] { return communities->memberGroups().size() == 2 && communities->channels().size() == 1; }));
    using Type = MacConversationsState::Detail::Type;

    communities->setSelection("group:direct");
    // The group is loaded, so the placeholder comes from the wrong kind and not from a missing
    // conversation.
    EXPECT_EQ(communities->selectedConversation().type, Type::placeholder);
    direct->setSelection("channel:k1");
    EXPECT_EQ(direct->selectedConversation().type, Type::placeholder);
    direct->setSelection("group:direct");
    EXPECT_EQ(direct->selectedConversation().type, Type::room);
    communities->setSelection("group:chor");
    EXPECT_EQ(communities->selectedConversation().type, Type::room);
    EXPECT_EQ(communities->selectedConversation().name, "Chor");
    communities->setSelection("channel:k1");
    EXPECT_EQ(communities->selectedConversation().type, Type::channel);
    // Each kind keeps its own selection.
    EXPECT_EQ(direct->selection(), "group:direct");
    communities->setSelection(std::nullopt);
    // Clearing the selection must also clear the stored value, or the next start would restore it.
    // The key is written out, so changing it breaks this check.
    EXPECT_EQ(Settings::shared().value("mac.communityConversation").toString(), "");
}

TEST_F(MacConversationsTest, ChannelDeliveriesAfterAnAccountChangeAreDropped)
{
    put("channels/k1", channelDoc({"me"}));
    DatabaseService& service = client("me");
    Account me{"me", profileOf("me", "Maria")};
    // No events are processed between this call and the change of profile below, so the delivery
    // for "c1" meets an account that already belongs to "c2".
    auto state = open(MacConversationsState::Kind::communities, service, me);
    // The congregation changes before the first delivery arrives; a listener
    // started later on the same congregation tells when it has come.
    me.profile = profileOf("me", "Maria", "c2");
    bool witnessed = false;
    // An empty channel list alone would prove nothing, as it might only mean that the delivery is
    // still on its way. The second listener shows that the data for "c1" has arrived.
    auto witness = service.listenToChannels("c1", [&witnessed](const QList<Channel>&) { witnessed = true; });
    ASSERT_TRUE(waitUntil([&] { return witnessed; }));
    // Lets anything still queued reach the state before the list is checked.
    drainEvents();
    // The callback refers to a local variable, so the listener is ended explicitly.
    witness.remove();
    EXPECT_TRUE(state->channels().isEmpty());

    // Brings the stored profile in line with the local account before listening starts again.
    put("profiles/me", profileDoc("Maria", {{"churchId", "c2"}}));
    state->accountChanged(); // starts again for the new congregation
    put("channels/k2", channelDoc({"me"}, {{"churchId", "c2"}}));
    ASSERT_TRUE(waitUntil([&] { return state->channels().size() == 1; }));
    // With exactly one channel, "k2", nothing of the former congregation is left in the list.
    EXPECT_EQ(state->channels().front().id, "k2");
}

TEST_F(MacConversationsTest, TwoMembersSeeNewGroupsAndJoinedChannels)
{
    put("profiles/me", profileDoc("Maria", {{"churchId", "c1"}}));
    put("profiles/anna", profileDoc("Anna", {{"churchId", "c1"}}));
    // Neither the channel nor its chat has "anna" as a member yet, so her list can show the
    // channel only after she joins.
    put("channels/k1", channelDoc({"owner"}, {{"name", "Gebet"}}));
    put("groups/k1chat", groupDoc({"owner"}, {{"isChannel", true}, {"channelId", "k1"}}));
    DatabaseService& mine = client("me");
    DatabaseService& annas = client("anna");
    Account me{"me", profileOf("me", "Maria")};
    Account anna{"anna", profileOf("anna", "Anna")};
    auto annasList = open(MacConversationsState::Kind::communities, annas, anna);

    ChatGroup group;
    group.churchId = "c1";
    group.name = "Bibelkreis";
    group.memberIds = {"anna", "me"};
    group.adminIds = QStringList{"me"};
    group.lastMessageAt = at("2026-03-01T10:00:00");
    service_test::Outcome created;
    mine.createGroup(group, created.completion());
    ASSERT_TRUE(created.wait());
    // The completed write and its arrival at the other member's listener are separate events, so
    // each has its own wait.
    ASSERT_TRUE(waitUntil([&] { return annasList->groups().size() == 1; }));
    EXPECT_EQ(annasList->groups().front().name, "Bibelkreis");

    service_test::JoinOutcome joined;
    annas.joinChannel("k1", "anna", std::nullopt, joined.completion());
    ASSERT_TRUE(joined.wait());
    // A finished join may still have been refused, so success is checked apart from completion,
    // with the reason in the output.
    ASSERT_TRUE(joined.success) << joined.message.toStdString();
    ASSERT_TRUE(waitUntil([&] { return annasList->visibleChannels().size() == 1; }));
    // The channel's chat shows under "Kanäle", never as a group.
    MacConversationsView view(MacConversationsState::Kind::communities, environment(annas, anna));
    view.setPresentsSheets(false);
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.model().rowOf("channel:k1") >= 0; }));
    QStringList rows;
    for (int i = 0; i < view.model().rowCount(); ++i)
        rows << view.model().row(i).id;
    // Groups and channels arrive separately, so the rows are collected afresh on every attempt.
    // Four are expected: the heading "Gruppen", the group, the heading "Kanäle" and the channel.
    // If the channel's chat were listed as a group there would be five, and the wait would fail.
    ASSERT_TRUE(waitUntil([&] {
        rows.clear();
        for (int i = 0; i < view.model().rowCount(); ++i)
            rows << view.model().row(i).id;
        return rows.size() == 4;
    }));
    // Headings are rows of the model too, with their title as id.
    EXPECT_EQ(rows.at(0), "Gruppen");
    EXPECT_EQ(rows.at(2), "Kanäle");
    EXPECT_EQ(rows.at(3), "channel:k1");

    // Opening the channel shows its chat room.
    view.state().setSelection("channel:k1");
    // The detail widget changes at once with the selection, while the room inside it appears only
    // later and has to be waited for.
    auto* lazy = qobject_cast<LazyChannelChatView*>(view.detail());
    ASSERT_NE(lazy, nullptr);
    ASSERT_TRUE(waitUntil([&] { return lazy->room() != nullptr; }));
}

TEST_F(MacConversationsTest, SheetsOpenWithoutBlockingAndTheMenuFollowsTheRight)
{
    DatabaseService& service = client("me");
    Account me{"me", profileOf("me", "Maria")};
    bool mayCreate = false;
    ConversationEnvironment env = environment(service, me);
    // Replaces the fixture's constant permission with one the test can switch while the view
    // exists.
    env.canCreateChannels = [&mayCreate] { return mayCreate; };
    MacConversationsView view(MacConversationsState::Kind::communities, env);
    view.setPresentsSheets(false);
    EXPECT_EQ(view.addMenuEntries(), (QStringList{"Gruppe erstellen", "Kanäle entdecken"}));
    mayCreate = true;
    // The same view offers the extra entry, so the right is asked for on each call and not
    // remembered from construction.
    EXPECT_EQ(view.addMenuEntries(), (QStringList{"Gruppe erstellen", "Kanal erstellen", "Kanäle entdecken"}));

    using Composer = MacConversationsState::Composer;
    view.state().setComposer(Composer::group);
    // The sheet exists as soon as the composer is set, and sheet() returns it even with presenting
    // turned off.
    ASSERT_TRUE(qobject_cast<CreateGroupView*>(view.sheet()));
    view.sheet()->close(); // closing the sheet clears the composer
    ASSERT_TRUE(waitUntil([&] { return !view.state().composer().has_value(); }));
    view.state().setComposer(Composer::channel);
    ASSERT_TRUE(qobject_cast<CreateChannelView*>(view.sheet()));
    // The opposite direction: clearing the composer removes the sheet. That does not happen at
    // once, so the test waits before opening the next one.
    view.state().setComposer(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return view.sheet() == nullptr; }));
    view.state().setComposer(Composer::discovery);
    ASSERT_TRUE(qobject_cast<ChannelDiscoveryView*>(view.sheet()));
    view.state().setComposer(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return view.sheet() == nullptr; }));

    // Without a congregation the channel sheet is empty.
    me.profile->churchId.reset();
    view.state().setComposer(Composer::channel);
    // A sheet still opens, but without the form for creating a channel.
    ASSERT_NE(view.sheet(), nullptr);
    EXPECT_FALSE(qobject_cast<CreateChannelView*>(view.sheet()));
    EXPECT_EQ(MacConversationsState::composerFromText("discovery"), Composer::discovery);
    // Unknown text yields no composer instead of some default one.
    EXPECT_FALSE(MacConversationsState::composerFromText("kanal"));
}

} // namespace
