/*
 * Checks how a group is composed and written: the state loads the members of the user's
 * congregation, collects a name and a selection, and creates one group document with the creator
 * as its admin. The tests feed the state by hand or through the sheet's widgets, wait for the
 * asynchronous load or write to end, and read the groups collection back. Members have to be
 * loaded before a test can pick them from the list. Failing and cancelling are checked by what
 * stays: the input in the state, or an empty collection.
 */
#include "views/groups/CreateGroupView.h"

#include "../../services/ServiceTestSupport.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

using service_test::at;
using testing_support::waitUntil;

class CreateGroupTest : public service_test::ServiceTest {
protected:
    // Three profiles share c1 and Olga is in c2, so a member list for "me" holds two people: Anna
    // and Bob.
    void SetUp() override
    {
        put("profiles/me", profileDoc("Maria", {{"churchId", "c1"}}));
        put("profiles/anna", profileDoc("Anna", {{"churchId", "c1"}}));
        put("profiles/bob", profileDoc("Bob", {{"churchId", "c1"}}));
        put("profiles/other", profileDoc("Olga", {{"churchId", "c2"}}));
    }
    // A church of nullopt describes a user without a congregation, and an empty uid one who is
    // signed out. The callbacks keep their own copies of both values, so temporaries may be passed
    // in.
    ConversationEnvironment environment(DatabaseService& service, const QString& uid,
                                        const std::optional<QString>& church = QString("c1"))
    {
        ConversationEnvironment env;
        env.dbService = &service;
        env.db = &service.db();
        env.uid = [uid] { return uid; };
        env.profile = [uid, church]() -> std::optional<UserProfile> {
            UserProfile p;
            p.id = uid;
            p.fullName = "Maria";
            p.churchId = church;
            return p;
        };
        return env;
    }
    // An unknown id is reported as a test failure and answered with an empty profile, which spares
    // the callers a null check; toggling that profile selects nothing.
    static const UserProfile& member(const CreateGroupState& state, const QString& id)
    {
        for (const UserProfile& p : state.members()) {
            if (p.id == id)
                return p;
        }
        static UserProfile none;
        ADD_FAILURE() << "missing " << id.toStdString();
        return none;
    }
};

TEST_F(CreateGroupTest, WritesExactlyTheGroupKeysWithTheCreatorLastAndSoleAdmin)
{
    DatabaseService& service = client("me");
    CreateGroupState state(environment(service, "me"));
    EXPECT_TRUE(state.isLoading());
    state.loadCommunityMembers();
    ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
    ASSERT_EQ(state.members().size(), 2); // the congregation without the member

    EXPECT_FALSE(state.canCreate());
    state.setGroupName("  \n ");
    state.toggle(member(state, "anna"));
    EXPECT_FALSE(state.canCreate()); // blank name
    state.setGroupName("  Hauskreis Nord \n");
    EXPECT_TRUE(state.canCreate());
    // Toggling a chosen member takes the member out again, so the selection is empty and the group
    // cannot be created despite the valid name.
    state.toggle(member(state, "anna"));
    EXPECT_FALSE(state.canCreate()); // nobody chosen
    state.toggle(member(state, "anna"));
    state.toggle(member(state, "bob"));
    UserProfile withoutId;
    withoutId.fullName = "Ohne";
    state.toggle(withoutId);
    EXPECT_EQ(state.selectedMemberIds(), (QSet<QString>{"anna", "bob"}));

    state.createGroup();
    // Creating starts within the call itself, so canCreate() is false before the write is answered
    // and a second press would find it closed.
    EXPECT_TRUE(state.isCreating());
    EXPECT_FALSE(state.canCreate());
    ASSERT_TRUE(waitUntil([&] { return state.isFinished(); }));
    const auto groups = collection("groups");
    ASSERT_EQ(groups.size(), 1u);
    const docdb::Map& doc = groups.front().fields;
    QStringList keys;
    for (const auto& [key, value] : doc)
        keys << key;
    EXPECT_EQ(keys, (QStringList{"adminIds", "churchId", "description", "isDirect", "isReadOnlyForMembers",
                                 "lastMessageAt", "memberIds", "name"}));
    EXPECT_EQ(text(doc, "name"), "Hauskreis Nord");
    EXPECT_EQ(text(doc, "churchId"), "c1");
    EXPECT_EQ(text(doc, "description"), "");
    EXPECT_EQ(doc.at("isReadOnlyForMembers").asBool(), false);
    EXPECT_EQ(doc.at("isDirect").asBool(), false);
    const QStringList members = strings(doc, "memberIds");
    ASSERT_EQ(members.size(), 3);
    EXPECT_EQ(members.last(), "me");
    // The order among the chosen members is not fixed, so they are compared as a set; only the
    // creator's last place is checked by position.
    EXPECT_EQ(QSet<QString>(members.begin(), members.end()), (QSet<QString>{"anna", "bob", "me"}));
    EXPECT_EQ(strings(doc, "adminIds"), QStringList{"me"});
}

TEST_F(CreateGroupTest, WithoutCongregationTheAlertAsksToJoinOne)
{
    DatabaseService& service = client("me");
    CreateGroupState state(environment(service, "me", std::nullopt));
    state.loadCommunityMembers();
    EXPECT_FALSE(state.isLoading()); // at once, no query
    EXPECT_EQ(state.errorMessage(), "Bitte tritt zuerst einer Gemeinde bei.");
    EXPECT_TRUE(state.members().isEmpty());
    state.clearErrorMessage();
    EXPECT_FALSE(state.errorMessage());

    // The profile callback still names c1 here; the empty uid alone is enough to ask for a
    // congregation.
    CreateGroupState signedOut(environment(service, ""));
    signedOut.loadCommunityMembers();
    EXPECT_EQ(signedOut.errorMessage(), "Bitte tritt zuerst einer Gemeinde bei.");
}

TEST_F(CreateGroupTest, FailedWriteKeepsNameAndSelection)
{
    // A fourth profile in c1 brings the member list to three: Anna, Bob and this one.
    put("profiles/bad", profileDoc("Kaputt", {{"churchId", "c1"}}));
    DatabaseService& service = client("me");
    CreateGroupState state(environment(service, "me"));
    state.loadCommunityMembers();
    ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
    state.setGroupName("Chor");
    // Works on a copy, so the id is changed only in the selection and not in the loaded list.
    UserProfile refused = member(state, "anna");
    refused.id = "an/na"; // an id the service refuses to write
    state.toggle(refused);
    state.createGroup();
    ASSERT_TRUE(waitUntil([&] { return !state.isCreating(); }));
    ASSERT_TRUE(state.errorMessage());
    EXPECT_TRUE(state.errorMessage()->startsWith("Gruppe konnte nicht erstellt werden: ")) << state.errorMessage()->toStdString();
    // The text must be longer than its fixed beginning, so the reason of the failure has to follow
    // it.
    EXPECT_GT(state.errorMessage()->size(), QString("Gruppe konnte nicht erstellt werden: ").size());
    EXPECT_FALSE(state.isFinished());
    EXPECT_EQ(state.groupName(), "Chor");
    EXPECT_EQ(state.selectedMemberIds(), QSet<QString>{"an/na"});
    EXPECT_TRUE(collection("groups").empty());

    // Coming on screen again reloads the members and keeps the selection.
    state.loadCommunityMembers();
    ASSERT_TRUE(waitUntil([&] { return state.members().size() == 3; }));
    EXPECT_EQ(state.selectedMemberIds(), QSet<QString>{"an/na"});
}

TEST_F(CreateGroupTest, SheetEnablesCreateOnlyWithNameAndMember)
{
    DatabaseService& service = client("me");
    CreateGroupView view(environment(service, "me"));
    view.setShowsAlerts(false);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.state().members().size() == 2; }));
    EXPECT_FALSE(view.createButton()->isEnabled());
    view.nameField()->setText("Jugend");
    EXPECT_FALSE(view.createButton()->isEnabled());
    view.state().toggle(view.state().members().front());
    EXPECT_TRUE(view.createButton()->isEnabled());
    view.createButton()->click();
    // The sheet closes itself once the group is written, so its hiding marks the end of the write.
    ASSERT_TRUE(waitUntil([&] { return !view.isVisible(); }));
    EXPECT_EQ(collection("groups").size(), 1u);
}

TEST_F(CreateGroupTest, CancelClosesTheSheetWithoutAGroup)
{
    DatabaseService& service = client("me");
    CreateGroupView view(environment(service, "me"));
    view.setShowsAlerts(false);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.state().members().size() == 2; }));
    view.nameField()->setText("Jugend");
    view.state().toggle(view.state().members().front());
    QPushButton* cancel = nullptr;
    for (QPushButton* button : view.findChildren<QPushButton*>())
        if (button->text() == "Abbrechen")
            cancel = button;
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.result(), QDialog::Rejected);
    EXPECT_TRUE(collection("groups").empty());
}

} // namespace
