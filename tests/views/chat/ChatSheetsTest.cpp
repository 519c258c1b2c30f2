/*
 * Drives the state objects behind the chat sheets for forwarding, starting a chat, showing a
 * contact and sharing a location, and compares what they would display with expected German texts
 * and lists. A database test seeds documents with put(), takes a service from client() for a given
 * user id, builds a state on it, starts an action and waits for a flag, signal or value before
 * reading results. Refusals are read straight after the call instead, which pins them as
 * immediate. The location test and the closing layout test work on real widgets.
 */
#include "../../services/ServiceTestSupport.h"

#include "views/chat/MessageForwardSheet.h"
#include "views/chat/NewChatView.h"
#include "views/chat/ChatSenderProfileSheet.h"
#include "views/chat/ShareLocationSheet.h"

#include <QListView>
#include <QPushButton>
#include <QScrollBar>

using namespace service_test;
using testing_support::waitUntil;

namespace {

// Sender and time are fixed, so two messages built here differ only in id and text. Forwarding
// looks at the id: tests that really copy a message also store a document under that id in
// groups/old/messages.
Message message(const QString& id, const QString& text)
{
    Message m;
    m.id = id;
    m.senderId = "b";
    m.senderName = "Ben";
    m.text = text;
    m.createdAt = at("2026-03-01T10:00:00");
    return m;
}

// Refuses queries on one chosen collection and lets the rest through. A read that arrives without
// a query passes too, because the null check comes first. One half of a load can thus fail while
// the other succeeds.
class ReadRefusal : public docdb::Rules {
public:
    QString collection;
    std::optional<docdb::Error> checkRead(const QString&, const QString&, const docdb::QuerySpec* query) override
    {
        if (query && query->collectionPath == collection)
            return docdb::Error{docdb::Error::Code::PermissionDenied, QStringLiteral("Keine Berechtigung")};
        return std::nullopt;
    }
};

class ForwardSheetTest : public ServiceTest {
protected:
    // Seeds one case for each filter and sort rule, seen from user a in congregation c1. Tests add
    // their own documents on top, so a new profile or group here changes the exact lists expected
    // in RecipientsAreFilteredAndSorted and the search test.
    void SetUp() override
    {
        put("profiles/a", profileDoc("Anna", {{"churchId", "c1"}}));
        put("profiles/b", profileDoc("Ben", {{"churchId", "c1"}}));
        // The lower-case name checks that sorting ignores case: by character code carla would come
        // after Dora, but she is expected first.
        put("profiles/c", profileDoc("carla", {{"churchId", "c1"}, {"username", "chorleitung"}}));
        // The user name is an e-mail address, which must not be searchable, so Dora can be found
        // by her full name alone.
        put("profiles/d", profileDoc("Dora", {{"churchId", "c1"}, {"username", "dora@example.org"}}));
        // Together with "emil 9" this pins numeric ordering. Compared character by character, "10"
        // would precede "9" because 1 is less than 9; the expected order is emil 9, then Emil 10.
        put("profiles/e", profileDoc("Emil 10", {{"churchId", "c1"}}));
        put("profiles/f", profileDoc("emil 9", {{"churchId", "c1"}}));
        put("profiles/x", profileDoc("Xaver", {{"churchId", "c2"}}));
        // This is also the chat the messages are forwarded from, and it still counts as a
        // recipient: the expected list shows it as "Gruppe", between Ben Becker (2 March) and
        // Leitung (1 February).
        put("groups/old", groupDoc({"a", "b"}, {{"lastMessageAt", at("2026-03-01T09:00:00")}}));
        put("groups/new", groupDoc({"a", "b"}, {{"name", "Jugend"}, {"lastMessageAt", at("2026-03-05T09:00:00")}}));
        put("groups/same1", groupDoc({"a"}, {{"name", "Gleich 1"}, {"lastMessageAt", at("2026-03-03T09:00:00")}}));
        put("groups/same2", groupDoc({"a"}, {{"name", "Gleich 2"}, {"lastMessageAt", at("2026-03-03T09:00:00")}}));
        // The stored name "Chat" must lose to the other member's entry in memberNames, so the
        // title becomes "Ben Becker". The existence of this chat also keeps Ben out of the
        // contacts.
        put("groups/direct_a_b", groupDoc({"a", "b"}, {{"isDirect", true}, {"name", "Chat"},
                                                       {"memberNames", docdb::Map{{"a", "Anna"}, {"b", "Ben Becker"}}},
                                                       {"lastMessageAt", at("2026-03-02T09:00:00")}}));
        put("groups/channelchat", groupDoc({"a"}, {{"isChannel", true}, {"adminIds", QStringList{"a"}}}));
        // User a is a member but not an admin here, so the chat is missing from the recipients,
        // and a direct forward to it is refused. The next group differs in having a as admin and
        // is therefore offered.
        put("groups/readonly", groupDoc({"a"}, {{"isReadOnlyForMembers", true}, {"adminIds", QStringList{"z"}}}));
        put("groups/readonlyadmin", groupDoc({"a"}, {{"name", "Leitung"}, {"isReadOnlyForMembers", true},
                                                     {"adminIds", QStringList{"a"}},
                                                     {"lastMessageAt", at("2026-02-01T09:00:00")}}));
    }
    // Builds the state for user a with "old" as the source chat. The profile is captured by value
    // in the provider, so it stays valid after this function returns. Passing std::nullopt as
    // churchId gives a user without a congregation.
    std::unique_ptr<MessageForwardState> sheet(DatabaseService& service, QList<Message> messages,
                                               std::function<void()> onForwarded = {},
                                               std::optional<QString> churchId = QStringLiteral("c1"))
    {
        UserProfile own;
        own.id = "a";
        own.fullName = "Anna";
        own.churchId = churchId;
        return std::make_unique<MessageForwardState>(service, std::move(messages), "old", std::move(onForwarded),
                                                     [own] { return own; });
    }
    // A timed-out ASSERT leaves this helper only, not the calling test, which runs on and then
    // reports follow-up failures as well. The wait ends as soon as isLoading() is false, so the
    // flag has to be up from loadRecipients() until the results are in.
    void load(MessageForwardState& s)
    {
        s.loadRecipients();
        ASSERT_TRUE(waitUntil([&] { return !s.isLoading(); }));
    }
    // Goes through title() rather than the stored name, because a direct chat is shown under the
    // other member's name.
    static QStringList titles(const MessageForwardState& s, const QList<ChatGroup>& groups)
    {
        QStringList out;
        for (const ChatGroup& g : groups)
            out.append(s.title(g));
        return out;
    }
    static QStringList names(const QList<UserProfile>& profiles)
    {
        QStringList out;
        for (const UserProfile& p : profiles)
            out.append(p.fullName);
        return out;
    }
};

} // namespace

// The preview shows at most three rows and counts the remainder in an extra line: 4 messages give
// 3 rows and "und 1 weitere …", 5 give 3 rows and 2 more. With three or fewer there is no extra
// line at all, not an empty one. A single message gets the header without a number.
TEST_F(ForwardSheetTest, PreviewHeaderRowsAndMore)
{
    auto& service = client("a");
    const struct {
        int count;
        QString header;
        int rows;
        std::optional<QString> more;
    } cases[] = {
        {0, "0 Nachrichten", 0, std::nullopt},
        {1, "Nachricht", 1, std::nullopt},
        {3, "3 Nachrichten", 3, std::nullopt},
        {4, "4 Nachrichten", 3, "und 1 weitere …"},
        {5, "5 Nachrichten", 3, "und 2 weitere …"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        QList<Message> messages;
        for (int i = 0; i < c.count; ++i)
            messages.append(message(QString::number(i), QStringLiteral("Text %1").arg(i)));
        auto s = sheet(service, messages);
        EXPECT_EQ(s->previewHeader(), c.header);
        EXPECT_EQ(s->previewRows().size(), c.rows);
        EXPECT_EQ(s->moreRow(), c.more);
    }
    // A deleted message keeps its text in the object, yet the row must show the placeholder and
    // not "weg".
    Message deleted = message("d", "weg");
    deleted.isDeleted = true;
    Message photo = message("p", "");
    // The text is removed altogether instead of left empty, so the row has to be derived from the
    // media list.
    photo.text.reset();
    photo.mediaUrls = QStringList{"m"};
    EXPECT_EQ(sheet(service, {deleted, photo})->previewRows(), (QStringList{"Nachricht gelöscht", "Foto / Video"}));
}

TEST_F(ForwardSheetTest, RecipientsAreFilteredAndSorted)
{
    // Has the latest time of all groups, so it would head the list if the deletion flag were
    // ignored.
    put("groups/leaving", groupDoc({"a"}, {{"name", "Wird gelöscht"}, {"isBeingDeleted", true},
                                          {"lastMessageAt", at("2026-03-06T09:00:00")}}));
    auto& service = client("a");
    auto s = sheet(service, {message("m1", "Hallo")});
    load(*s);
    // Newest first, equal times in query order, no channel chat, read-only only for its admin, none
    // whose deletion has begun.
    EXPECT_EQ(titles(*s, s->groups()), (QStringList{"Jugend", "Gleich 1", "Gleich 2", "Ben Becker", "Gruppe", "Leitung"}));
    // Ben has a direct chat; the user and other congregations never show.
    EXPECT_EQ(names(s->contacts()), (QStringList{"carla", "Dora", "emil 9", "Emil 10"}));
    EXPECT_FALSE(s->showsNoRecipients());
}

// One state serves all searches, so each setSearch() must replace the previous filter without a
// new load. Chats are matched by their displayed title. Contacts are matched against the name, a
// blank and the public user name, which is why "dora " finds Dora although she has no public user
// name, while "jugend " finds no chat.
TEST_F(ForwardSheetTest, SearchIsCaseInsensitiveAndUntrimmed)
{
    auto& service = client("a");
    auto s = sheet(service, {message("m1", "Hallo")});
    load(*s);
    const struct {
        QString search;
        QStringList groups;
        QStringList contacts;
    } cases[] = {
        {"JUG", {"Jugend"}, {}},
        {"ben", {"Ben Becker"}, {}},
        {"CARLA", {}, {"carla"}},
        {"chorleit", {}, {"carla"}},      // the public user name
        {"example", {}, {}},              // an e-mail is no user name
        {"emil ", {}, {"emil 9", "Emil 10"}},
        {"dora ", {}, {"Dora"}},          // the blank before the (absent) handle
        {"jugend ", {}, {}},              // a trailing blank takes part
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        s->setSearch(c.search);
        // Groups are read through matchingGroups(), whereas contacts() applies the search itself.
        // The empty notice must appear only when both lists are empty, as for "example" and
        // "jugend ".
        EXPECT_EQ(titles(*s, s->matchingGroups()), c.groups);
        EXPECT_EQ(names(s->contacts()), c.contacts);
        EXPECT_EQ(s->showsNoRecipients(), c.groups.isEmpty() && c.contacts.isEmpty());
    }
}

// The title comes from the first member who is not the user, here b. Only c has an entry in
// memberNames at first, so the lookup for b fails and the stored name is used instead of moving on
// to "Carla". Once b is entered the title is "Ben", and for a group that is not direct the names
// are ignored.
TEST_F(ForwardSheetTest, DirectChatTitleFallsBackToName)
{
    auto& service = client("a");
    auto s = sheet(service, {});
    ChatGroup g;
    g.name = "Gespeichert";
    g.isDirect = true;
    g.memberIds = {"a", "b", "c"};
    g.memberNames = QMap<QString, QString>{{"c", "Carla"}};
    EXPECT_EQ(s->title(g), "Gespeichert"); // only the first other member counts
    g.memberNames->insert("b", "Ben");
    EXPECT_EQ(s->title(g), "Ben");
    g.isDirect = false;
    EXPECT_EQ(s->title(g), "Gespeichert");
}

// Without a congregation the chats still load but the member list stays empty. Signed out, there
// are no chats, and starting one must end in an error.
TEST_F(ForwardSheetTest, WithoutCongregationOrSignedOut)
{
    auto& service = client("a");
    auto s = sheet(service, {}, {}, std::nullopt);
    load(*s);
    EXPECT_FALSE(s->groups().isEmpty());
    EXPECT_TRUE(s->members().isEmpty());

    auto& nobody = client("");
    auto n = sheet(nobody, {message("m1", "x")});
    load(*n);
    EXPECT_TRUE(n->groups().isEmpty());
    // value(0) returns a default profile if the list is empty, so this line cannot run out of
    // range. Error and sending flag are checked with no wait in between, so the refusal has to
    // happen within the call.
    n->startChat(n->members().value(0));
    EXPECT_TRUE(n->errorText().has_value());
    EXPECT_FALSE(n->isSending());
    // The id follows the pattern of direct_a_b with an empty first part, which is what a chat
    // created without a signed-in user would look like.
    EXPECT_FALSE(exists("groups/direct__b"));
}

// Chats and profiles are loaded by separate queries. Refusing the profiles must raise the alert
// and leave the members empty without discarding the chats that did load.
TEST_F(ForwardSheetTest, QueryFailureShowsTheAlert)
{
    auto rules = std::make_shared<ReadRefusal>();
    rules->collection = "profiles";
    m_engine->setRules(rules);
    auto& service = client("a");
    auto s = sheet(service, {});
    load(*s);
    ASSERT_TRUE(s->errorText().has_value());
    EXPECT_FALSE(s->groups().isEmpty()); // the chats stay
    EXPECT_TRUE(s->members().isEmpty());
    s->clearError();
    EXPECT_FALSE(s->errorText().has_value());
}

// Runs a refused and a successful forward on the same state, so a failure must leave it usable.
// The callback and the finished signal may fire for the success only.
TEST_F(ForwardSheetTest, ForwardingReportsSuccessAndFailure)
{
    put("groups/old/messages/m1", {{"senderId", "b"}, {"senderName", "Ben"}, {"text", "Hallo"},
                                   {"createdAt", at("2026-03-01T10:00:00")}});
    auto& service = client("a");
    int forwarded = 0;
    // The same message is passed twice on purpose. The target chat is expected to hold one copy
    // afterwards, so duplicates by id are dropped.
    auto s = sheet(service, {message("m1", "Hallo"), message("m1", "Hallo")}, [&forwarded] { ++forwarded; });
    bool finished = false;
    QObject::connect(s.get(), &MessageForwardState::finished, [&finished] { finished = true; });

    s->forward("readonly"); // refused: not an admin there
    EXPECT_TRUE(s->isSending());
    ASSERT_TRUE(waitUntil([&] { return !s->isSending(); }));
    EXPECT_EQ(s->errorText(), "In diesen Chat kannst du nicht weiterleiten.");
    EXPECT_EQ(forwarded, 0);
    EXPECT_FALSE(finished);

    s->clearError();
    s->forward("new");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(forwarded, 1);
    EXPECT_EQ(collection("groups/new/messages").size(), 1u);

    // Messages without ids: nothing is sent.
    auto empty = sheet(service, {Message{}});
    empty->forward("new");
    EXPECT_FALSE(empty->isSending());
}

// Choosing a contact without an existing chat creates the direct chat and copies the message into
// it before finished is emitted.
TEST_F(ForwardSheetTest, ContactGetsANewDirectChatWithTheCopies)
{
    put("groups/old/messages/m1", {{"senderId", "b"}, {"senderName", "Ben"}, {"text", "Hallo"},
                                   {"createdAt", at("2026-03-01T10:00:00")}});
    put("groups/old", groupDoc({"a", "b"}));
    auto& service = client("a");
    bool finished = false;
    auto s = sheet(service, {message("m1", "Hallo")});
    QObject::connect(s.get(), &MessageForwardState::finished, [&finished] { finished = true; });
    load(*s);
    // Contacts are filled by load(), so that has to run first. They are sorted by name, which puts
    // carla with id c in front, and the chat id checked below is therefore built from a and c.
    const QList<UserProfile> contacts = s->contacts();
    ASSERT_FALSE(contacts.isEmpty());
    s->startChat(contacts.first()); // carla
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    const QString chat = DatabaseService::directChatId("a", "c");
    EXPECT_TRUE(exists("groups/" + chat));
    EXPECT_EQ(collection("groups/" + chat + "/messages").size(), 1u);
}

namespace {

class NewChatTest : public ServiceTest {
protected:
    // The two parameters separate two ways of lacking a congregation: a profile whose churchId is
    // empty, and no profile at all, where the provider returns std::nullopt.
    std::unique_ptr<NewChatState> sheet(DatabaseService& service, std::optional<QString> churchId = QStringLiteral("c1"),
                                        bool hasProfile = true)
    {
        UserProfile own;
        own.id = "a";
        own.churchId = churchId;
        return std::make_unique<NewChatState>(service, [own, hasProfile]() -> std::optional<UserProfile> {
            return hasProfile ? std::optional<UserProfile>(own) : std::nullopt;
        });
    }
    static QStringList names(const QList<UserProfileWrapper>& users)
    {
        QStringList out;
        for (const auto& u : users)
            out.append(u.profile.fullName);
        return out;
    }
};

} // namespace

// The search matches the name or the public user name, ignoring case. "ann" finds Anna Berg by
// name and Carl through JOHANNES. User names that are an e-mail address or a phone number do not
// count, so "hann" misses Dora and "4915" misses Emil. A single blank matches just the two names
// that contain one; unlike in the forward sheet, no blank is added after the name.
TEST_F(NewChatTest, FilterByNameOrPublicHandle)
{
    put("profiles/a", profileDoc("Ich", {{"churchId", "c1"}}));
    put("profiles/b", profileDoc("Anna Berg", {{"churchId", "c1"}, {"username", "berg"}}));
    put("profiles/c", profileDoc("Carl", {{"churchId", "c1"}, {"username", "JOHANNES"}}));
    put("profiles/d", profileDoc("Dora", {{"churchId", "c1"}, {"username", "hanna@example.org"}}));
    put("profiles/e", profileDoc("Emil Zahn", {{"churchId", "c1"}, {"username", "+4915"}}));
    auto& service = client("a");
    auto s = sheet(service);
    s->fetchAvailableUsers();
    ASSERT_TRUE(waitUntil([&] { return s->hasSettled(); }));
    // Five profiles are stored, but the user's own is left out.
    EXPECT_EQ(s->wrappedUsers().size(), 4);
    const struct {
        QString search;
        QStringList expected;
    } cases[] = {
        {"ann", {"Anna Berg", "Carl"}},
        {"hann", {"Carl"}},         // not Dora: an e-mail is no public name
        {"4915", {}},
        {" ", {"Anna Berg", "Emil Zahn"}},
        {"", {"Anna Berg", "Carl", "Dora", "Emil Zahn"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        s->setSearchText(c.search);
        // Both sides are sorted before comparing, so this test says nothing about the display
        // order.
        QStringList got = names(s->filteredUsers());
        QStringList want = c.expected;
        got.sort();
        want.sort();
        EXPECT_EQ(got, want);
    }
}

// Takes the first letters of the first and the last word in upper case, so Maria is skipped. One
// word gives one letter, and doubled or trailing blanks do not produce empty words.
TEST_F(NewChatTest, Initials)
{
    const std::pair<QString, QString> cases[] = {
        {"Anna Maria Berg", "AB"}, {"berg", "B"}, {"", ""}, {"anna  berg", "AB"}, {"Anna ", "A"},
    };
    for (const auto& [name, initials] : cases)
        EXPECT_EQ(NewChatState::initials(name), initials) << name.toStdString();
}

// The notice must not show before the first fetch has settled, or it would claim an empty list too
// early. The only stored profile is the user's own, which does not count.
TEST_F(NewChatTest, EmptyListSaysSoOnceSettled)
{
    put("profiles/a", profileDoc("Ich", {{"churchId", "c1"}}));
    auto& service = client("a");
    auto s = sheet(service);
    EXPECT_FALSE(s->emptyText().has_value()); // still waiting
    s->fetchAvailableUsers();
    ASSERT_TRUE(waitUntil([&] { return s->hasSettled(); }));
    EXPECT_EQ(s->emptyText(), "Keine weiteren Mitglieder gefunden.");

    for (bool hasProfile : {true, false}) {
        // No congregation in either round, with and without a profile. The text is read without
        // waiting, so fetchAvailableUsers() has to settle within the call when there is nothing to
        // ask for.
        auto other = sheet(service, std::nullopt, hasProfile);
        other->fetchAvailableUsers();
        EXPECT_EQ(other->emptyText(), "Keine weiteren Mitglieder gefunden.");
    }
}

// A profile without an id is turned down at once and does not occupy the state, so the next
// attempt can start. While a creation runs, further ones are dropped, not queued: after finished,
// the chat with Carl must not exist.
TEST_F(NewChatTest, OneCreationAtATimeAndErrorsStay)
{
    put("profiles/a", profileDoc("Ich", {{"churchId", "c1"}}));
    put("profiles/b", profileDoc("Ben", {{"churchId", "c1"}}));
    auto& service = client("a");
    auto s = sheet(service);
    bool finished = false;
    QObject::connect(s.get(), &NewChatState::finished, [&finished] { finished = true; });

    UserProfile noId;
    noId.fullName = "Ohne Id";
    s->startDirectChat(noId);
    EXPECT_EQ(s->errorMessage(), "Ungültige Nutzer-ID");
    EXPECT_FALSE(s->isCreatingChat());

    UserProfile ben;
    ben.id = "b";
    ben.fullName = "Ben";
    UserProfile carl;
    carl.id = "c";
    carl.fullName = "Carl";
    s->startDirectChat(ben);
    EXPECT_TRUE(s->isCreatingChat());
    s->startDirectChat(carl); // ignored while the first runs
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(exists("groups/" + DatabaseService::directChatId("a", "b")));
    EXPECT_FALSE(exists("groups/" + DatabaseService::directChatId("a", "c")));
    EXPECT_EQ(s->errorMessage(), "Ungültige Nutzer-ID"); // nothing clears it
}

// The card starts with the name and picture it is given and keeps its button disabled until the
// profile has loaded. Then the user name is trimmed (" benb " becomes "benb"), and e-mail
// addresses and phone numbers are withheld. The button stays disabled on the user's own card,
// since a is signed in.
TEST_F(ServiceTest, ContactCardHandleAndButtonRule)
{
    put("profiles/b", profileDoc("Ben Becker", {{"username", " benb "}, {"avatarUrl", "https://example.org/b.jpg"}}));
    put("profiles/m", profileDoc("Mail Nutzer", {{"username", "m@example.org"}}));
    put("profiles/p", profileDoc("Telefon", {{"username", "+49151"}}));
    put("profiles/a", profileDoc("Anna"));
    auto& service = client("a");
    const struct {
        QString userId;
        std::optional<QString> handle;
        bool enabledOnceLoaded;
    } cases[] = {
        {"b", "benb", true}, {"m", std::nullopt, true}, {"p", std::nullopt, true}, {"a", "anna", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userId.toStdString());
        ChatSenderProfileState card(service, c.userId, "Vorher", QStringLiteral("https://example.org/alt.jpg"));
        EXPECT_EQ(card.displayName(), "Vorher");
        EXPECT_TRUE(card.isButtonDisabled());
        EXPECT_FALSE(card.publicHandle().has_value());
        card.loadProfile();
        ASSERT_TRUE(waitUntil([&] { return card.profile().has_value(); }));
        EXPECT_EQ(card.publicHandle(), c.handle);
        EXPECT_EQ(card.isButtonDisabled(), !c.enabledOnceLoaded);
        // A picture in the loaded profile replaces the one given at construction. The other
        // profiles are seeded without one, so the given address stays.
        EXPECT_EQ(card.avatarAddress(), c.userId == "b" ? "https://example.org/b.jpg" : "https://example.org/alt.jpg");
    }
}

// While the chat is being opened the button is disabled and shows progress, which blocks a second
// press. closeChat() clears the id again.
TEST_F(ServiceTest, ContactCardOpensTheDirectChatOnce)
{
    put("profiles/b", profileDoc("Ben"));
    members({"a"});
    auto& service = client("a");
    ChatSenderProfileState card(service, "b", "Ben", std::nullopt);
    card.loadProfile();
    ASSERT_TRUE(waitUntil([&] { return card.profile().has_value(); }));
    card.openChat();
    EXPECT_TRUE(card.isOpening());
    EXPECT_EQ(card.buttonTitle(), "Chat wird geöffnet …");
    EXPECT_TRUE(card.isButtonDisabled());
    ASSERT_TRUE(waitUntil([&] { return card.chatId().has_value(); }));
    EXPECT_EQ(card.chatId(), DatabaseService::directChatId("a", "b"));
    card.closeChat();
    EXPECT_FALSE(card.chatId().has_value());

    // There is no profile under this id. Only the beginning of the message is compared, as the
    // reason follows it, and the button must stay disabled after the failure.
    ChatSenderProfileState missing(service, "nobody", "Niemand", std::nullopt);
    missing.loadProfile();
    ASSERT_TRUE(waitUntil([&] { return missing.errorText().has_value(); }));
    EXPECT_TRUE(missing.errorText()->startsWith("Kontakt konnte nicht geladen werden. "));
    EXPECT_TRUE(missing.isButtonDisabled());
}

// Needs no database, hence the plain TEST. The sheet starts in one-time mode with 60 minutes
// preset, the middle one of its three durations, and pressing its button closes it without running
// the callback.
TEST(ShareLocationSheetTest, OnlyClosesAndNeverCallsBack)
{
    bool sent = false;
    ShareLocationSheet sheet("g1", [&sent] { sent = true; });
    EXPECT_EQ(sheet.shareMode(), LocationShareMode::oneTime);
    EXPECT_EQ(sheet.liveDurationMinutes(), 60);
    EXPECT_EQ(ShareLocationSheet::liveDurations, (std::array<int, 3>{15, 60, 480}));
    // Must be shown first, because a sheet that was never visible would pass the isVisible() check
    // below without having been closed.
    sheet.show();
    auto* close = sheet.findChild<QPushButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Schließen");
    close->click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(sent);
}

// With more recipients than fit, the list scrolls down only: every row fits
// the width left beside the vertical scroll bar.
TEST_F(ForwardSheetTest, ALongListScrollsDownOnlyAndItsRowsFitTheWidth)
{
    // Twelve extra chats on top of the seeded ones make the list taller than the 640 pixel sheet,
    // so the vertical scroll bar takes its share of the width.
    for (int i = 0; i < 12; ++i)
        put(QStringLiteral("groups/extra%1").arg(i),
            groupDoc({"a"}, {{"name", QStringLiteral("Gruppe %1").arg(i)}, {"lastMessageAt", at("2026-03-01T08:00:00")}}));
    auto& service = client("a");
    const Message text = message("m1", "Probe am Donnerstag um 19 Uhr im Gemeindesaal?");
    auto s = sheet(service, {text, text, text, text});
    // Declared after the state it refers to, so it is destroyed before it. The test does not call
    // load(); the sheet has to start loading by itself.
    MessageForwardSheet view(*s);
    view.resize(460, 640);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return !s->isLoading(); }));
    // The flag can drop before the list has been laid out. Handling the remaining events first
    // keeps the geometry below from being measured too early.
    testing_support::drainEvents();
    auto* list = view.findChild<QListView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0) << "the fixture needs a list taller than the sheet";
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // The viewport width already excludes the vertical scroll bar, so a row of exactly that width
    // neither slides under the bar nor calls for sideways scrolling.
    for (int row = 0; row < list->model()->rowCount(); ++row)
        EXPECT_EQ(list->visualRect(list->model()->index(row, 0)).width(), list->viewport()->width()) << row;
}
