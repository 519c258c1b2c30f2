/*
 * Tests adding people to a group: loading the user's congregation, searching it, picking members
 * and writing the union into the conversation. Most tests call loaded() for an AddMembersState
 * that has finished reading, toggle profiles found with byId(), call addMembers() and compare the
 * stored documents. For channel chats the write also has to reach the channel and the new member's
 * profile. Two rule classes make the store refuse a write or a read, to check what a failure
 * leaves behind. The last test checks the same state through the view's button.
 */
#include "../../services/ServiceTestSupport.h"

#include "viewmodels/groups/AddMembersState.h"
#include "views/groups/AddMembersView.h"

#include <QPushButton>

using namespace service_test;
using testing_support::waitUntil;

namespace {

// Lets every read through and refuses writes by path prefix, so members can load normally while
// the later update fails.
class WriteRefusal : public docdb::Rules {
public:
    QString prefix;
    std::optional<docdb::Error> checkRead(const QString&, const QString&, const docdb::QuerySpec*) override
    {
        return std::nullopt;
    }
    std::optional<docdb::Error> checkWrite(const QString&, const QString& path, const std::optional<docdb::Map>&,
                                           const std::optional<docdb::Map>&) override
    {
        // The empty check is needed because every path starts with an empty string; without it an
        // unset prefix would refuse all writes.
        if (!prefix.isEmpty() && path.startsWith(prefix))
            return docdb::Error{docdb::Error::Code::PermissionDenied, QStringLiteral("verweigert")};
        return std::nullopt;
    }
};

// The user's profile as the state's provider returns it. Passing std::nullopt gives a profile that
// exists but has no congregation.
UserProfile own(std::optional<QString> church = QStringLiteral("c1"))
{
    UserProfile p;
    p.id = QStringLiteral("me");
    p.fullName = QStringLiteral("Ich Selbst");
    p.churchId = church;
    return p;
}

// Anna, Ben and Cara share congregation c1 with the user, "other" belongs to c2, and group g1
// already holds the user and Anna. The expected id lists below follow from this layout.
class AddMembersTest : public ServiceTest {
protected:
    void SetUp() override
    {
        put("profiles/me", profileDoc("Ich Selbst", {{"churchId", "c1"}}));
        put("profiles/anna", profileDoc("Anna Berg", {{"churchId", "c1"}, {"username", "anna_b"}}));
        put("profiles/ben", profileDoc("Ben Otto", {{"churchId", "c1"}, {"username", "benno"}}));
        put("profiles/cara", profileDoc("Cara Lind", {{"churchId", "c1"}}));
        put("profiles/other", profileDoc("Fremd", {{"churchId", "c2"}}));
        put("groups/g1", groupDoc({"me", "anna"}));
    }
    // Returns once loading has ended, whether it succeeded or not. It uses EXPECT_TRUE because
    // ASSERT_TRUE needs a function returning void.
    std::unique_ptr<AddMembersState> loaded(DatabaseService& service, const QString& groupId = "g1")
    {
        auto s = std::make_unique<AddMembersState>(service, groupId, [] { return std::optional(own()); });
        s->loadCommunityMembers();
        EXPECT_TRUE(waitUntil([&] { return !s->isLoading(); }));
        return s;
    }
    // Sorted, so the comparisons do not depend on the order in which members were loaded.
    static QStringList ids(const QList<UserProfile>& members)
    {
        QStringList out;
        for (const UserProfile& m : members)
            out << m.id.value_or(QString());
        out.sort();
        return out;
    }
    static const UserProfile& byId(const AddMembersState& s, const QString& id)
    {
        for (const UserProfile& m : s.members())
            if (m.id == id)
                return m;
        // Static, so the returned reference stays valid when no member has the id; the caller then
        // gets an empty profile.
        static UserProfile none;
        return none;
    }
};

} // namespace

TEST_F(AddMembersTest, OffersTheCongregationWithoutTheUserIncludingPresentMembers)
{
    auto s = loaded(client("me"));
    // "other" is missing for its congregation and "me" for being the user, whereas Anna is offered
    // although she is already in g1.
    EXPECT_EQ(ids(s->members()), (QStringList{"anna", "ben", "cara"}));
    EXPECT_FALSE(s->errorMessage());
    EXPECT_FALSE(s->canAdd());
}

TEST_F(AddMembersTest, SearchIsActiveByTheTrimmedTextButMatchesTheTypedText)
{
    auto s = loaded(client("me"));
    // Trimming only decides whether a search is on: three spaces trim to nothing and list
    // everybody. Otherwise the text is matched as typed, so "Berg " fails against "Anna Berg",
    // which has no space at its end.
    const struct {
        QString search;
        QStringList expected;
    } cases[] = {
        {"   ", {"anna", "ben", "cara"}},
        {"", {"anna", "ben", "cara"}},
        {"ANNA", {"anna"}},
        {"benno", {"ben"}},      // user name
        {"n", {"anna", "ben", "cara"}},
        {"Anna ", {"anna"}},     // "Anna Berg" holds the space
        {"Berg ", {}},           // nothing holds "Berg "
        {"lind", {"cara"}},
    };
    for (const auto& c : cases) {
        s->setSearchText(c.search);
        EXPECT_EQ(ids(s->filteredMembers()), c.expected) << c.search.toStdString();
    }
}

TEST_F(AddMembersTest, MissingProfileOrCongregationShowsTheLoadError)
{
    auto& service = client("me");
    // The first case has no profile at all, the second a profile without churchId. Both must end
    // in the same message, and at once, since nothing is awaited here.
    for (const auto& profile : {std::optional<UserProfile>(), std::optional(own(std::nullopt))}) {
        AddMembersState s(service, "g1", [profile] { return profile; });
        s.loadCommunityMembers();
        EXPECT_FALSE(s.isLoading());
        EXPECT_EQ(s.errorMessage(), AddMembersState::loadErrorText);
        EXPECT_TRUE(s.members().isEmpty());
    }
    // Here the profile is complete but the client has no user id, which must lead to the same
    // error.
    AddMembersState signedOut(client(""), "g1", [] { return std::optional(own()); });
    signedOut.loadCommunityMembers();
    EXPECT_EQ(signedOut.errorMessage(), AddMembersState::loadErrorText);
}

TEST_F(AddMembersTest, AddingIsAUnionThatKeepsSelectionsHiddenBySearch)
{
    auto s = loaded(client("me"));
    s->toggle(byId(*s, "anna")); // already a member
    s->toggle(byId(*s, "cara"));
    s->toggle(byId(*s, "ben"));
    // A second toggle removes the pick, so Anna and Cara are what remains selected.
    s->toggle(byId(*s, "ben")); // deselected again
    s->setSearchText("zzz");    // hides every row; the selection stays
    // Follows the selection and not the filtered rows, which are empty at this point.
    EXPECT_TRUE(s->canAdd());
    bool finished = false;
    QObject::connect(s.get(), &AddMembersState::finished, [&] { finished = true; });
    s->addMembers();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // The stored list {me, anna} joined with the picks {anna, cara} gives {me, anna, cara}: Anna
    // is not doubled and the user is not lost.
    EXPECT_EQ(strings(fields("groups/g1"), "memberIds"), (QStringList{"me", "anna", "cara"}));
    // Sending the same union again changes nothing.
    s->addMembers();
    ASSERT_TRUE(waitUntil([&] { return s->isFinished(); }));
    EXPECT_EQ(strings(fields("groups/g1"), "memberIds"), (QStringList{"me", "anna", "cara"}));
    // The rest of the document survives, so the update touches the member list without replacing
    // the group.
    EXPECT_EQ(text(fields("groups/g1"), "name"), QStringLiteral("Gruppe"));
}

TEST_F(AddMembersTest, AFailedUpdateShowsTheErrorKeepsTheSelectionAndRetries)
{
    auto s = loaded(client("me"));
    s->toggle(byId(*s, "ben"));
    auto rules = std::make_shared<WriteRefusal>();
    rules->prefix = "groups/g1";
    // Installed after loading, so the refusal hits just the update that follows.
    m_engine->setRules(rules);
    s->addMembers();
    ASSERT_TRUE(waitUntil([&] { return s->errorMessage().has_value(); }));
    EXPECT_EQ(*s->errorMessage(), QStringLiteral("Aktion fehlgeschlagen. Bitte erneut versuchen."));
    EXPECT_FALSE(s->isFinished());
    // The kept selection is what lets the second addMembers() below work without picking Ben
    // again.
    EXPECT_TRUE(s->selectedMemberIds().contains("ben"));
    // Replaces the refusing rules, so the retry is the same call under rules that allow it.
    m_engine->setRules(std::make_shared<docdb::AccessRules>());
    s->addMembers();
    ASSERT_TRUE(waitUntil([&] { return s->isFinished(); }));
    EXPECT_EQ(strings(fields("groups/g1"), "memberIds"), (QStringList{"me", "anna", "ben"}));
}

TEST_F(AddMembersTest, InAChannelChatPickedMembersJoinTheChannel)
{
    // The channel is one's own, its chat lists one as admin.
    put("channels/k1", channelDoc({"me"}, {{"createdBy", "me"}}));
    // The chat points to its channel through channelId; this link is what carries the new member
    // on to k1.
    put("groups/kg", groupDoc({"me"}, {{"isChannel", true}, {"channelId", "k1"}, {"adminIds", QStringList{"me"}}}));
    auto s = loaded(client("me"), "kg");
    s->toggle(byId(*s, "cara"));
    s->addMembers();
    ASSERT_TRUE(waitUntil([&] { return s->isFinished(); }));
    // One add has to show up in three documents: the chat, the channel and the joinedChannelIds of
    // the person added.
    EXPECT_EQ(strings(fields("groups/kg"), "memberIds"), (QStringList{"me", "cara"}));
    EXPECT_EQ(strings(fields("channels/k1"), "memberIds"), (QStringList{"me", "cara"}));
    EXPECT_EQ(strings(fields("profiles/cara"), "joinedChannelIds"), QStringList{"k1"});
}

TEST_F(AddMembersTest, MembersOfTheConversationAreMarked)
{
    auto s = loaded(client("me"));
    EXPECT_TRUE(s->isPresent(byId(*s, "anna")));
    EXPECT_FALSE(s->isPresent(byId(*s, "ben")));
    // A user name that is an e-mail address or a phone number is not searched.
    put("profiles/dora", profileDoc("Dora", {{"churchId", "c1"}, {"username", "dora@example.org"}}));
    // Dora was stored after the first state had loaded, so a fresh one is needed to have her among
    // the members. "example" occurs only in her user name, hence no hit.
    auto again = loaded(client("me"));
    again->setSearchText("example");
    EXPECT_TRUE(again->filteredMembers().isEmpty());
}

TEST_F(AddMembersTest, AFailedReadOfTheConversationAddsNowhere)
{
    // Refuses reads of the one chat document, and only while the flag is set. All writes pass, so
    // a write made in spite of the failed read would be visible in the store.
    class RefuseChatRead : public docdb::Rules {
    public:
        bool refuse = false;
        std::optional<docdb::Error> checkRead(const QString&, const QString& path, const docdb::QuerySpec*) override
        {
            if (refuse && path == QStringLiteral("groups/kg"))
                return docdb::Error{docdb::Error::Code::PermissionDenied, QStringLiteral("verweigert")};
            return std::nullopt;
        }
        std::optional<docdb::Error> checkWrite(const QString&, const QString&, const std::optional<docdb::Map>&,
                                               const std::optional<docdb::Map>&) override
        {
            return std::nullopt;
        }
    };
    put("channels/k1", channelDoc({"me"}, {{"createdBy", "me"}}));
    put("groups/kg", groupDoc({"me"}, {{"isChannel", true}, {"channelId", "k1"}, {"adminIds", QStringList{"me"}}}));
    auto rules = std::make_shared<RefuseChatRead>();
    m_engine->setRules(rules);
    auto s = loaded(client("me"), "kg");
    s->toggle(byId(*s, "cara"));
    // The engine shares this object, so setting the flag takes effect at once, after the members
    // were loaded and before addMembers() reads the chat.
    rules->refuse = true;
    s->addMembers();
    ASSERT_TRUE(waitUntil([&] { return s->errorMessage().has_value(); }));
    EXPECT_EQ(*s->errorMessage(), AddMembersState::addErrorText);
    EXPECT_FALSE(s->isFinished());
    // Neither list may have gained Cara. Without the chat document it is unknown whether a channel
    // is attached, so adding to the group alone would leave the two out of step.
    EXPECT_EQ(strings(fields("groups/kg"), "memberIds"), QStringList{"me"});
    EXPECT_EQ(strings(fields("channels/k1"), "memberIds"), QStringList{"me"});
}

TEST_F(AddMembersTest, AConversationWithoutIdWritesNothing)
{
    auto s = loaded(client("me"), "");
    // Ben is picked, so an empty selection is not the reason for the error; the empty conversation
    // id is. It is reported without waiting.
    s->toggle(byId(*s, "ben"));
    s->addMembers();
    EXPECT_EQ(s->errorMessage(), AddMembersState::addErrorText);
    EXPECT_EQ(strings(fields("groups/g1"), "memberIds"), (QStringList{"me", "anna"}));
}

TEST_F(AddMembersTest, TheViewDisablesAddingUntilSomeoneIsPicked)
{
    AddMembersView view("g1", client("me"), [] { return std::optional(own()); });
    view.state().loadCommunityMembers();
    ASSERT_TRUE(waitUntil([&] { return !view.state().isLoading(); }));
    // The button is found by its visible text, so a changed label makes the assertion below fail.
    QPushButton* addButton = nullptr;
    for (auto* b : view.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Hinzufügen"))
            addButton = b;
    ASSERT_NE(addButton, nullptr);
    EXPECT_FALSE(addButton->isEnabled());
    // Picking and unpicking the same member must switch the button on and off again at once,
    // without an event loop run in between.
    view.state().toggle(view.state().members().first());
    EXPECT_TRUE(addButton->isEnabled());
    view.state().toggle(view.state().members().first());
    EXPECT_FALSE(addButton->isEnabled());
}
