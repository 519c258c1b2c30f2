/*
 * Tests the sheet that lists a congregation's channels and lets the user join them publicly, by
 * invite code or by request. The row test checks how joinMode and isPublic become a label and a
 * button title. The state tests call handleJoinTapped(), which either joins at once or opens an
 * alert that performJoin() answers, then wait until pendingJoins() is 0 and read the stored
 * channel, profile and request documents. The view tests follow the same path through the list
 * model and the alert's own widgets.
 */
#include "views/groups/ChannelDiscoveryView.h"

#include "../../services/ServiceTestSupport.h"

#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

namespace {

using service_test::at;
using testing_support::waitUntil;

// Holds one channel for each way of joining, plus an invite channel that has no code. "elsewhere"
// belongs to congregation c2 and must never be listed. The chat of "ask" names owner and admin as
// admins, which later decides who may approve a request.
class ChannelDiscoveryTest : public service_test::ServiceTest {
protected:
    void SetUp() override
    {
        put("profiles/me", profileDoc("Maria", {{"churchId", "c1"}}));
        put("profiles/owner", profileDoc("Olga", {{"churchId", "c1"}}));
        put("profiles/admin", profileDoc("Adam", {{"churchId", "c1"}}));
        put("channels/open", channelDoc({"owner"}, {{"name", "Offen"}, {"joinMode", "public"}}));
        put("channels/code", channelDoc({"owner"}, {{"name", "Code"}, {"isPublic", false}, {"joinMode", "invite"},
                                                    {"inviteCode", "Abc7"}}));
        put("channels/nocode", channelDoc({"owner"}, {{"name", "Ohne"}, {"isPublic", false}, {"joinMode", "invite"}}));
        put("channels/ask", channelDoc({"owner"}, {{"name", "Anfrage"}, {"isPublic", false}, {"joinMode", "request"}}));
        put("groups/askchat", groupDoc({"owner"}, {{"channelId", "ask"}, {"adminIds", QStringList{"owner", "admin"}}}));
        put("groups/openchat", groupDoc({"owner"}, {{"channelId", "open"}}));
        put("channels/elsewhere", channelDoc({"owner"}, {{"churchId", "c2"}}));
    }
    // Builds what the state needs to know about the user. With withProfile false the user id "me"
    // is still given, so the tests can tell a missing profile from a missing user.
    ConversationEnvironment environment(DatabaseService& service, bool withProfile = true)
    {
        ConversationEnvironment env;
        env.dbService = &service;
        env.db = &service.db();
        env.uid = [] { return QString("me"); };
        env.profile = [withProfile]() -> std::optional<UserProfile> {
            if (!withProfile)
                return std::nullopt;
            UserProfile p;
            p.id = "me";
            p.fullName = "Maria";
            p.churchId = "c1";
            return p;
        };
        return env;
    }
    // Looks up by id, despite its name. For an unknown id it makes up a public channel, since a
    // public one is joined without an alert and so the join itself must discover that no such
    // document exists.
    static Channel channelNamed(const ChannelDiscoveryState& state, const QString& id)
    {
        for (const Channel& c : state.channels()) {
            if (c.id == id)
                return c;
        }
        Channel missing;
        missing.id = id;
        missing.name = "Weg";
        missing.joinMode = "public";
        return missing;
    }
    // Taps the row's button, answers the alert with `code` and waits for the outcome.
    void join(ChannelDiscoveryState& state, const QString& id, const QString& code = {})
    {
        state.handleJoinTapped(channelNamed(state, id));
        // A public join opens no alert at this point, so its code is ignored. An alert left open
        // by an earlier join would be taken for this one's question, so tests dismiss it before
        // calling again.
        if (state.showJoinAlert()) {
            state.setInviteCodeInput(code);
            state.performJoin();
        }
        // Waits for the join to end, whatever its result; a failure shows afterwards as an alert
        // with a reason. A timeout ends only this helper, not the calling test.
        ASSERT_TRUE(waitUntil([&] { return state.pendingJoins() == 0; }));
    }
};

// One combination of stored fields with the texts expected for it; an empty joinMode stands for a
// channel without that field.
struct ModeCase {
    std::optional<QString> joinMode;
    bool isPublic;
    const char* label;
    const char* button;
};

TEST(ChannelDiscoveryRowTest, EffectiveModeDecidesLabelAndButton)
{
    // An exact "public", "invite" or "request" wins over isPublic. Anything else falls back to
    // isPublic: "Request" with a capital letter and isPublic true reads "Öffentlich", and
    // "sonstwas" with false reads "Mit Einladungscode".
    const ModeCase cases[] = {
        {std::nullopt, true, "Öffentlich", "Beitreten"},
        {std::nullopt, false, "Mit Einladungscode", "Beitreten"},
        {QString("public"), false, "Öffentlich", "Beitreten"},
        {QString("invite"), true, "Mit Einladungscode", "Beitreten"},
        {QString("request"), true, "Mit Anfrage", "Anfragen"},
        {QString("Request"), true, "Öffentlich", "Beitreten"},
        {QString("sonstwas"), false, "Mit Einladungscode", "Beitreten"},
    };
    for (const ModeCase& c : cases) {
        ChannelDiscoveryRow row;
        row.channel.joinMode = c.joinMode;
        row.channel.isPublic = c.isPublic;
        EXPECT_EQ(row.modeLabel(), QString::fromUtf8(c.label)) << c.joinMode.value_or("-").toStdString();
        EXPECT_EQ(row.buttonTitle(), QString::fromUtf8(c.button)) << c.joinMode.value_or("-").toStdString();
    }
    ChannelDiscoveryRow row;
    // A channel without a name gives an empty initial; otherwise the first letter is put in upper
    // case, umlauts included.
    EXPECT_EQ(row.initial(), "");
    row.channel.name = "über uns";
    EXPECT_EQ(row.initial(), "Ü");
}

TEST_F(ChannelDiscoveryTest, ListsEveryChannelOfTheCongregation)
{
    DatabaseService& service = client("me");
    ChannelDiscoveryState state(environment(service));
    // Loading counts as running from construction, so the sheet need not show an empty list before
    // loadChannels() is called.
    EXPECT_TRUE(state.isLoading());
    state.loadChannels();
    ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
    // open, code, nocode and ask; the invite and request channels are listed although isPublic is
    // false.
    EXPECT_EQ(state.channels().size(), 4);

    // Without a profile there is no congregation to query, so the error is set right away and
    // nothing has to be awaited.
    ChannelDiscoveryState without(environment(service, false));
    without.loadChannels();
    EXPECT_FALSE(without.isLoading());
    EXPECT_EQ(without.errorMessage(), "Keine Gemeinde zugeordnet.");
}

TEST_F(ChannelDiscoveryTest, JoinOutcomes)
{
    DatabaseService& service = client("me");
    // One state serves all steps of this test, so they build on each other: memberships and
    // requests from one step are the starting point of the next.
    ChannelDiscoveryState state(environment(service));
    state.loadChannels();
    ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));

    // Public: at once, without alert, into channel, chat and profile.
    join(state, "open");
    EXPECT_FALSE(state.showJoinAlert());
    EXPECT_TRUE(strings(fields("channels/open"), "memberIds").contains("me"));
    EXPECT_TRUE(strings(fields("profiles/me"), "joinedChannelIds").contains("open"));
    // The chat gets a wait of its own, so its membership may arrive after the join has been
    // reported as done.
    ASSERT_TRUE(waitUntil([&] { return strings(fields("groups/openchat"), "memberIds").contains("me"); }));

    // Already a member: the reason shows in the alert.
    join(state, "open");
    EXPECT_TRUE(state.showJoinAlert());
    EXPECT_EQ(state.alertMessage(), "Du bist diesem Kanal bereits beigetreten.");
    state.dismissJoinAlert();

    // Invite code: asked for, trimmed, compared exactly.
    state.handleJoinTapped(channelNamed(state, "code"));
    EXPECT_EQ(state.alertMessage(), "Bitte Einladungscode eingeben.");
    EXPECT_TRUE(state.alertAsksForCode());
    state.dismissJoinAlert();
    // Differs from the stored "Abc7" in case alone and must be refused, without adding the user.
    join(state, "code", "abc7");
    EXPECT_EQ(state.alertMessage(), "Falscher oder fehlender Einladungscode.");
    EXPECT_FALSE(strings(fields("channels/code"), "memberIds").contains("me"));
    state.dismissJoinAlert();
    // Trimming turns this into "Abc7", which matches.
    join(state, "code", "  Abc7\n");
    EXPECT_FALSE(state.showJoinAlert());
    EXPECT_TRUE(strings(fields("channels/code"), "memberIds").contains("me"));
    // A channel without stored code is never joined by code.
    join(state, "nocode", "");
    // An empty input must not count as equal to a code that was never set, or anybody could enter
    // such a channel.
    EXPECT_EQ(state.alertMessage(), "Falscher oder fehlender Einladungscode.");
    state.dismissJoinAlert();

    // Missing channel.
    join(state, "gone");
    EXPECT_EQ(state.alertMessage(), "Kanal nicht gefunden.");
    state.dismissJoinAlert();

    // Request: confirmed, then pending; approvers once each.
    state.handleJoinTapped(channelNamed(state, "ask"));
    EXPECT_EQ(state.alertMessage(), "Beitrittsanfrage an den Kanalbesitzer senden?");
    EXPECT_FALSE(state.alertAsksForCode());
    state.performJoin();
    ASSERT_TRUE(waitUntil([&] { return state.pendingJoins() == 0; }));
    EXPECT_FALSE(state.showJoinAlert());
    // The document id joins channel and user id, "ask" + "_" + "me", so a user has at most one
    // request per channel.
    docdb::Map request = fields("channelJoinRequests/ask_me");
    EXPECT_EQ(text(request, "status"), "pending");
    EXPECT_EQ(text(request, "userName"), "Maria");
    EXPECT_EQ(strings(request, "approverIds"), (QStringList{"owner", "admin"}));
    // The alert asks again and is confirmed, but the pending document is found and no second
    // request is sent.
    join(state, "ask");
    EXPECT_EQ(state.alertMessage(), "Deine Anfrage wurde bereits gesendet.");
    state.dismissJoinAlert();

    // A rejected request is replaced by a new pending one.
    put("channelJoinRequests/ask_me", [&] {
        // Starts from the stored request, so it differs from a pending one just in the status and
        // the two review fields.
        docdb::Map rejected = request;
        rejected["status"] = "rejected";
        rejected["reviewedBy"] = "owner";
        rejected["reviewedAt"] = at("2026-03-02T10:00:00");
        return rejected;
    }());
    join(state, "ask");
    EXPECT_FALSE(state.showJoinAlert());
    request = fields("channelJoinRequests/ask_me");
    EXPECT_EQ(text(request, "status"), "pending");
    // The review fields are gone, so the new request took the place of the old document; a merge
    // would have kept them beside "pending".
    EXPECT_EQ(request.count("reviewedBy"), 0u);
    EXPECT_EQ(request.count("reviewedAt"), 0u);
}

TEST_F(ChannelDiscoveryTest, RowsShowMembershipAndOpenRequests)
{
    // Adds a fifth channel that the user already belongs to, hence the five rows awaited below.
    put("channels/mine", channelDoc({"owner", "me"}, {{"name", "Meins"}, {"joinMode", "public"}}));
    DatabaseService& service = client("me");
    ChannelDiscoveryView view(environment(service));
    view.setAlertInline(true);
    view.show();
    ChannelDiscoveryModel* model = nullptr;
    // Fetches the model anew on each call and returns an empty string while no row has the name,
    // so it can be used inside a wait.
    const auto titleOf = [&](const QString& name) {
        model = static_cast<ChannelDiscoveryModel*>(view.list()->model());
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->row(i).channel.name == name)
                return model->row(i).buttonTitle();
        return QString();
    };
    ASSERT_TRUE(waitUntil([&] { return view.list()->model()->rowCount() == 5; }));
    EXPECT_EQ(titleOf("Meins"), "Beigetreten");
    EXPECT_EQ(titleOf("Anfrage"), "Anfragen");

    // The question can be declined.
    view.state().handleJoinTapped(channelNamed(view.state(), "ask"));
    ASSERT_NE(view.joinAlert(), nullptr);
    auto* cancel = view.joinAlert()->findChild<QPushButton*>("joinCancel");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_FALSE(view.state().showJoinAlert());
    // Cancelling closes the question without leaving a request in the store; the row can then be
    // tapped again.
    EXPECT_FALSE(exists("channelJoinRequests/ask_me"));

    view.state().handleJoinTapped(channelNamed(view.state(), "ask"));
    view.state().performJoin();
    // The title changes in the sheet that sent the request, without a reload by the test.
    ASSERT_TRUE(waitUntil([&] { return titleOf("Anfrage") == "Angefragt"; }));
    // A new sheet reads the open request back.
    ChannelDiscoveryView again(environment(service));
    again.show();
    // Checks title and isActionable() in the same pass, since the row may appear before its open
    // request is known. A row marked "Angefragt" must not offer another tap.
    ASSERT_TRUE(waitUntil([&] {
        auto* m = static_cast<ChannelDiscoveryModel*>(again.list()->model());
        for (int i = 0; i < m->rowCount(); ++i)
            if (m->row(i).channel.name == "Anfrage")
                return m->row(i).buttonTitle() == "Angefragt" && !m->row(i).isActionable();
        return false;
    }));
}

TEST_F(ChannelDiscoveryTest, RequestWithoutProfileIsSignedMitglied)
{
    DatabaseService& service = client("me");
    ChannelDiscoveryState state(environment(service, false));
    // Built by hand, because without a profile loadChannels() ends in an error and the state has
    // no channels to pick from.
    Channel ask;
    ask.id = "ask";
    ask.joinMode = "request";
    state.handleJoinTapped(ask);
    state.performJoin();
    ASSERT_TRUE(waitUntil([&] { return state.pendingJoins() == 0; }));
    // No name is available from the profile, so the request carries this general word in place of
    // the user's name.
    EXPECT_EQ(text(fields("channelJoinRequests/ask_me"), "userName"), "Mitglied");

    Channel noId;
    noId.isPublic = true; // joined at once, without alert
    state.handleJoinTapped(noId);
    // The missing id is noticed before anything is sent, so the alert is there without waiting.
    EXPECT_EQ(state.alertMessage(), "Fehlende Benutzer- oder Kanal-ID.");
}

TEST_F(ChannelDiscoveryTest, SheetShowsTheCodeFieldInItsAlert)
{
    DatabaseService& service = client("me");
    ChannelDiscoveryView view(environment(service));
    view.setAlertInline(true);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.list()->model()->rowCount() == 4; }));
    view.state().handleJoinTapped(channelNamed(view.state(), "code"));
    ASSERT_NE(view.joinAlert(), nullptr);
    auto* field = view.joinAlert()->findChild<QLineEdit*>("inviteCode");
    ASSERT_NE(field, nullptr);
    // The code is typed into the alert's own field and not set on the state, so this checks that
    // the field feeds performJoin(); the spaces around it are trimmed.
    field->setText(" Abc7 ");
    view.state().performJoin();
    // The alert closes as soon as the answer is sent, while the join itself is still awaited
    // below.
    EXPECT_EQ(view.joinAlert(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return strings(fields("channels/code"), "memberIds").contains("me"); }));
}

TEST_F(ChannelDiscoveryTest, SheetLoadsUnderItsTitleBarAndCloses)
{
    DatabaseService& service = client("me");
    ChannelDiscoveryView view(environment(service));
    EXPECT_EQ(view.windowTitle(), "Alle Kanäle");
    // Before it shows, the running bar stands where the list will be.
    auto* pages = view.findChild<QStackedWidget*>();
    ASSERT_NE(pages, nullptr);
    EXPECT_NE(pages->currentWidget()->findChild<QProgressBar*>(), nullptr);
    view.show();
    // Showing the sheet is what starts loading; the list page comes up once that is done.
    ASSERT_TRUE(waitUntil([&] { return pages->currentWidget() == view.list(); }));
    QPushButton* close = nullptr;
    for (QPushButton* button : view.findChildren<QPushButton*>())
        if (button->text() == "Schließen")
            close = button;
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.result(), QDialog::Rejected);
}

} // namespace
