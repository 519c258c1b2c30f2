/*
 * Checks how a congregation's data and its members' rights are edited, from plain rules up to two
 * connected clients. The TESTs without a fixture run static rules against tables of cases. The
 * ChurchEditorTest ones share seeded documents, change them through put() and grant(), and watch
 * the states and views follow. An edit goes from screen to state to database and comes back as a
 * live update, which is why most checks come after a waitUntil. A state listens between appeared()
 * and disappeared(); where a test uses a view, showing and hiding it has the same effect.
 */
#include "../profile/ProfileTestSupport.h"
#include "models/Church.h"
#include "views/admin/EditChurchView.h"
#include "views/admin/GemeindeManagementView.h"
#include "views/admin/PermissionEditSheet.h"
#include "views/menu/MenuView.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QRegularExpression>

using namespace profile_test;
using testing_support::drainEvents;
using testing_support::waitUntil;

namespace {

// Returns 1.0 both for a widget without an effect and for one whose effect is of another kind, so
// a result of 1.0 means "not dimmed", not "has an opacity effect".
qreal opacityOf(QWidget* widget)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// Turns the sheet's six flags into the type the permission reader returns, so that both can be
// compared with one EXPECT_EQ. The indices here are the ones the tests below use as bare numbers:
// {true, false, true, false, false, true} means calendar, news and rooms, and flag 3 is the
// congregation's details.
MemberRights rightsOf(const PermissionEditState::Flags& flags)
{
    // The sheet's key order differs from MemberRights' field order.
    MemberRights rights;
    rights.canEditCalendar = flags[0];
    rights.canManageMembers = flags[1];
    rights.canPostNews = flags[2];
    rights.canEditChurchDetails = flags[3];
    rights.canCreateChannels = flags[4];
    rights.canReserveRooms = flags[5];
    return rights;
}

} // namespace

// Either the role or the stored founder id can make a founder. The role matches in any letter
// case, umlaut included, but is not trimmed, so " founder" fails. A matching id wins over the
// role: "member" with u1/u1 is a founder. An empty uid is refused first, otherwise it would equal
// an empty founderId.
TEST(ChurchFounder, RuleTable)
{
    const struct {
        const char* uid;
        const char* role;
        const char* founderId;
        bool founder;
    } cases[] = {
        {"u1", "founder", "", true},
        {"u1", "FOUNDER", "u9", true},
        {"u1", "Gründer", "u9", true},
        {"u1", "GRÜNDER", "", true},
        {"u1", " founder", "u9", false},
        {"u1", "founder ", "", false},
        {"u1", "admin", "u1", true},
        {"u1", "member", "u1", true},
        {"u1", "member", "u9", false},
        {"u1", "member", "", false},
        {"", "founder", "", false},
        {"", "member", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EditChurchState::founderRule(QString::fromUtf8(c.uid), QString::fromUtf8(c.role),
                                               QString::fromUtf8(c.founderId)),
                  c.founder)
            << c.uid << "/" << c.role << "/" << c.founderId;
    }
}

// The keys are tried in the order founderId, createdBy, founder, and a value that is not text is
// passed over instead of ending the search: with founderId 7 the answer is "c". Without any of the
// keys the result is an empty string.
TEST(ChurchFounder, NamedByTheFirstTextOfThreeKeys)
{
    EXPECT_EQ(EditChurchState::founderIdOf({{"founderId", "a"}, {"createdBy", "b"}, {"founder", "c"}}), "a");
    EXPECT_EQ(EditChurchState::founderIdOf({{"createdBy", "b"}, {"founder", "c"}}), "b");
    EXPECT_EQ(EditChurchState::founderIdOf({{"founderId", 7}, {"founder", "c"}}), "c");
    EXPECT_EQ(EditChurchState::founderIdOf({{"name", "x"}}), "");
}

// The pattern accepts only upper-case hex digits, so a UUID written in lower case would fail here.
// The second call must give another path, which keeps a new logo from overwriting the file of an
// earlier one.
TEST(ChurchLogo, PathCarriesTheCongregationAndAnUpperCaseUuid)
{
    const QString first = EditChurchState::logoPath("c1");
    EXPECT_TRUE(QRegularExpression("^church_logos/c1_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.jpg$")
                    .match(first)
                    .hasMatch())
        << first.toStdString();
    EXPECT_NE(first, EditChurchState::logoPath("c1"));
}

// Without a map only the exact role "admin" has rights; "Admin" needs a map. A map counts as soon
// as it holds a right that is true, whatever the role, and one with only false values does not.
// Founder roles are reported by hasFounderRole() alone: "Gründer" without a map has no rights by
// this rule.
TEST(ChurchMembers, FounderRowAndRightsTable)
{
    const struct {
        const char* role;
        std::optional<std::map<QString, bool>> map;
        bool hasRights;
        bool founderRole;
    } cases[] = {
        {"admin", std::nullopt, true, false},
        {"Admin", std::nullopt, false, false},
        {"Admin", std::map<QString, bool>{{"canPostNews", true}}, true, false},
        {"staff", std::map<QString, bool>{{"canPostNews", false}}, false, false},
        {"member", std::map<QString, bool>{{"canReserveRooms", true}}, true, false},
        {"Gründer", std::nullopt, false, true},
        {"FOUNDER", std::nullopt, false, true},
        {" founder", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        ChurchMember member{"m", "M", "m", QString::fromUtf8(c.role), c.map, std::nullopt};
        EXPECT_EQ(member.hasRights(), c.hasRights) << c.role;
        EXPECT_EQ(member.hasFounderRole(), c.founderRole) << c.role;
    }
}

TEST(ChurchMembers, ALapsedExpiryIsHeldAsMember)
{
    // The time is fixed and passed to each call, so the expiry cases do not depend on the clock of
    // the machine: 60 seconds before it has lapsed, two days after it is still valid.
    const QDateTime now = QDateTime::fromString("2026-05-01T12:00:00", Qt::ISODate);
    const ChurchMember row{"m", "Max", "max", "member", std::nullopt, std::nullopt};
    const docdb::Map map{{"canPostNews", true}};
    ChurchMember lapsed = EditChurchState::memberFromProfile(
        row, {{"role", "staff"}, {"customPermissions", map}, {"permissionsValidUntil", now.addSecs(-60)}}, now);
    EXPECT_EQ(lapsed.role, "member");
    EXPECT_TRUE(lapsed.hasRights()); // the stored map still says so
    // The role and the second line follow the expiry, while hasRights() looks at the map that was
    // kept. A caller that needs the rights in force must therefore not rely on hasRights() alone.
    EXPECT_EQ(ChurchMemberRow::secondLine(lapsed, now), "@max");

    ChurchMember current = EditChurchState::memberFromProfile(
        row, {{"role", "staff"}, {"customPermissions", map}, {"permissionsValidUntil", now.addDays(2)}}, now);
    EXPECT_EQ(current.role, "staff");
    EXPECT_TRUE(ChurchMemberRow::secondLine(current, now).startsWith("Rechte bis: "));

    // Values of another type count as absent.
    ChurchMember odd = EditChurchState::memberFromProfile(
        row, {{"role", 3}, {"customPermissions", docdb::Map{{"canPostNews", "ja"}}}, {"permissionsValidUntil", "morgen"}},
        now);
    EXPECT_EQ(odd.role, "member");
    // One value of the wrong type, the text "ja" in place of a bool, makes the map as a whole
    // count as absent.
    EXPECT_FALSE(odd.customPermissions.has_value());
    EXPECT_FALSE(odd.permissionsValidUntil.has_value());
}

// --- Data editor -------------------------------------------------------------

class ChurchEditorTest : public SignedInTest {
protected:
    // Seeds congregation c1 with u9 as founder by id only; the profile role of u9 is "member". The
    // numbers in "city" and "logoUrl" and the null website are there to be read as empty. The
    // profile x1 belongs to c2 and must not turn up in a list of c1.
    void SetUp() override
    {
        put("churches/c1", {{"founderId", "u9"},
                            {"name", "St. Markus"},
                            {"city", 42},
                            {"address", "Marktplatz 1"},
                            {"website", docdb::Value()},
                            {"phoneNumber", "0711 123"},
                            {"logoUrl", 5},
                            {"icsUrls", QStringList{"https://a.example/cal.ics"}}});
        put("profiles/u1", profileDocument("Anna Berg", "anna", {{"churchId", "c1"}}));
        put("profiles/u2", profileDocument("Bert Kaiser", "bert", {{"churchId", "c1"}}));
        put("profiles/u9", profileDocument("Gerda Gründerin", "gerda", {{"churchId", "c1"}}));
        put("profiles/x1", profileDocument("Fremd", "fremd", {{"churchId", "c2"}}));
    }
    // Hands out pointers to objects the fixture owns, so a state or view built with them has to be
    // gone before the fixture is.
    EditChurchState::Services services() { return {db.get(), &storage, &service, {}}; }
    // Writes the whole profile anew instead of adding to it. Rights given by an earlier call are
    // lost unless they are named again, and the full name becomes the user id. Called with an
    // empty map and "member" it takes all rights away.
    void grant(const QString& user, const docdb::Map& rights, const QString& role = "staff")
    {
        put("profiles/" + user, profileDocument(user, user, {{"churchId", "c1"}, {"role", role},
                                                              {"customPermissions", rights}}));
    }
};

TEST_F(ChurchEditorTest, ReadsTheDocumentLiveAndWrongTypesAsEmpty)
{
    // u1 is not the founder, so the stored right is the only thing that can open the form for
    // editing here.
    grant("u1", {{"canEditChurchDetails", true}});
    signInAs("u1");
    EditChurchView view("c1", false, *auth, *permissions, services());
    view.show();
    EditChurchState& state = view.state();
    ASSERT_TRUE(waitUntil([&] { return state.churchName() == "St. Markus"; }));
    EXPECT_EQ(state.city(), "");
    EXPECT_EQ(state.website(), "");
    EXPECT_EQ(state.address(), "Marktplatz 1");
    EXPECT_FALSE(state.logoUrl().has_value());
    EXPECT_EQ(state.icsUrls(), QStringList{"https://a.example/cal.ics"});
    EXPECT_EQ(state.churchFounderId(), "u9");
    // The name comes from the congregation's document and the right from the user's profile.
    // Either can arrive first, so each gets its own wait.
    ASSERT_TRUE(waitUntil([&] { return state.mayEditData(); }));
    EXPECT_FALSE(view.saveButton()->isHidden());

    // A change elsewhere replaces what was typed.
    state.setChurchName("Getippt");
    // The new document has no address, and put() replaces the old one completely. The address
    // therefore has to become empty and must not keep its earlier value.
    put("churches/c1", {{"founderId", "u9"}, {"name", "Neu"}});
    ASSERT_TRUE(waitUntil([&] { return state.churchName() == "Neu"; }));
    EXPECT_EQ(state.address(), "");

    // Hiding has to remove the listeners; a hidden editor would otherwise go on receiving changes.
    view.hide();
    EXPECT_FALSE(state.hasListeners());
}

TEST_F(ChurchEditorTest, SavesTheFiveFieldsAsTypedAndCloses)
{
    signInAs("u9"); // named by "founderId"
    EditChurchView view("c1", false, *auth, *permissions, services());
    view.show();
    EditChurchState& state = view.state();
    // The profile of u9 says "member", so isFounder() can only turn true once the congregation's
    // document has been read. Waiting for it also makes sure that the address and phone number are
    // loaded before the save writes them back.
    ASSERT_TRUE(waitUntil([&] { return state.isFounder(); }));
    bool closed = false;
    QObject::connect(&view, &EditChurchView::closeRequested, [&] { closed = true; });
    // An empty name, outer spaces and a website that is no link are all accepted: the save neither
    // checks nor trims.
    state.setChurchName("");
    state.setCity("  Stuttgart ");
    state.setWebsite("kein link");
    state.saveChurchDetails();
    // The second call arrives while the first save is running and must not disturb it.
    state.saveChurchDetails();
    EXPECT_TRUE(state.isSaving());
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    const docdb::Map stored = this->stored("churches/c1").fields;
    EXPECT_EQ(stored.at("name").toString(), "");
    EXPECT_EQ(stored.at("city").toString(), "  Stuttgart ");
    EXPECT_EQ(stored.at("website").toString(), "kein link");
    // Address and phone number were not typed, so the save writes the values that were loaded.
    // founderId is not among the five fields and survives, which shows that the save updates the
    // document and does not replace it.
    EXPECT_EQ(stored.at("address").toString(), "Marktplatz 1");
    EXPECT_EQ(stored.at("phoneNumber").toString(), "0711 123");
    EXPECT_EQ(stored.at("founderId").toString(), "u9");
}

TEST_F(ChurchEditorTest, WithoutTheRightTheFormIsDimmedAndNothingIsWritten)
{
    // u2 has the plain profile from SetUp: no rights map, role "member", and not the founder.
    signInAs("u2");
    EditChurchView view("c1", false, *auth, *permissions, services());
    view.show();
    // Waits for the data first, so that the checks below see a loaded form that is closed for lack
    // of the right, not one that is still empty.
    ASSERT_TRUE(waitUntil([&] { return view.state().churchName() == "St. Markus"; }));
    EXPECT_FALSE(view.state().mayEditData());
    EXPECT_TRUE(view.saveButton()->isHidden());
    EXPECT_FALSE(view.logoSection()->isEnabled());
    EXPECT_FALSE(view.fieldsSection()->isEnabled());
    EXPECT_FALSE(view.feedSection()->isEnabled());
    EXPECT_DOUBLE_EQ(opacityOf(view.logoSection()), 0.5);
    EXPECT_DOUBLE_EQ(opacityOf(view.fieldsSection()), 0.6);
    // The feed section is disabled like the other two but not dimmed, so isEnabled() and the
    // opacity have to be checked separately.
    EXPECT_DOUBLE_EQ(opacityOf(view.feedSection()), 1.0);
    view.state().setChurchName("Übernahme");
    view.state().saveChurchDetails();
    // The refusal happens inside the call: saving never starts, so there is nothing to wait for.
    EXPECT_FALSE(view.state().isSaving());
    // A readable picture is passed on purpose, so that the missing right is the only reason to
    // refuse it.
    view.state().uploadLogo(pictureBytes({4, 4}, "PNG"));
    drainEvents();
    EXPECT_EQ(this->stored("churches/c1").fields.at("name").toString(), "St. Markus");
}

TEST_F(ChurchEditorTest, LogoIsStoredAsJpegAndANonImageIsRefused)
{
    signInAs("u9");
    EditChurchState state("c1", false, *auth, *permissions, services());
    // No view is involved here, so the test itself calls appeared() and, at the end,
    // disappeared().
    state.appeared();
    ASSERT_TRUE(waitUntil([&] { return state.isFounder(); }));
    // Unreadable bytes are turned down within the call: no upload starts, no file is stored, and
    // the message is set at once.
    state.uploadLogo(QByteArray("kein Bild"));
    EXPECT_FALSE(state.isUploadingLogo());
    EXPECT_TRUE(files->puts.empty());
    EXPECT_EQ(state.logoError(), "Ausgewähltes Bild konnte nicht gelesen werden.");

    state.uploadLogo(pictureBytes({40, 20}, "PNG"));
    EXPECT_TRUE(state.isUploadingLogo());
    ASSERT_TRUE(waitUntil([&] { return !state.isUploadingLogo(); }));
    ASSERT_EQ(files->puts.size(), 1u);
    EXPECT_TRUE(files->puts[0].path.startsWith("church_logos/c1_"));
    EXPECT_TRUE(files->puts[0].data.startsWith("\xFF\xD8")); // a JPEG
    // A 40 x 20 PNG goes in and a JPEG of the same size comes out, so a picture this small is
    // converted but not scaled.
    EXPECT_EQ(QImage::fromData(files->puts[0].data).size(), QSize(40, 20));
    EXPECT_FALSE(state.logoError());
    ASSERT_TRUE(state.logoUrl().has_value());
    // The address must stand in both places, in the state for display and in the document for
    // other readers. It replaces the number 5 from SetUp, which had counted as no logo.
    EXPECT_EQ(this->stored("churches/c1").fields.at("logoUrl").toString(), *state.logoUrl());
    state.disappeared();
}

// --- Rights list -------------------------------------------------------------

TEST_F(ChurchEditorTest, ListsOtherMembersLiveAndTakesTheSheetsResult)
{
    grant("u2", {{"canPostNews", true}});
    signInAs("u9");
    ChurchPermissionsManagementView view("c1", *auth, *permissions, services());
    view.show();
    EditChurchState& state = view.state();
    // Four profiles are stored. u9 is the signed-in user and x1 belongs to c2, which leaves u1 and
    // u2.
    ASSERT_TRUE(waitUntil([&] { return state.members().rowCount() == 2; }));
    QStringList ids;
    for (const ChurchMember& m : state.members().members())
        ids << m.id;
    // Sorted because the order of the list is not what this test is about.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"u1", "u2"})); // never the own row, never another congregation
    // A row can be in the list before its own listener has brought the stored rights, so the map
    // needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] {
        const int row = state.members().rowOf("u2");
        return state.members().members()[row].customPermissions.has_value();
    }));
    EXPECT_TRUE(state.members().members()[state.members().rowOf("u2")].hasRights());
    EXPECT_EQ(state.listenerCount(), 3); // the congregation and one per member

    // The sheet's result replaces the row at once.
    ChurchMember updated = state.members().members()[state.members().rowOf("u1")];
    updated.role = "staff";
    updated.customPermissions = std::map<QString, bool>{{"canPostNews", true}};
    // onSave() only takes over what the sheet has already stored; the row changes within the call,
    // without waiting for the listener.
    state.onSave(updated);
    EXPECT_EQ(state.members().members()[state.members().rowOf("u1")], updated);
    ChurchMember stranger = updated;
    stranger.id = "nobody";
    // A result for an id that is not in the list is dropped and adds no row.
    state.onSave(stranger);
    EXPECT_EQ(state.members().rowCount(), 2);

    // A profile change shows while the list is shown.
    grant("u1", {{"canEditCalendar", true}}, "staff");
    EXPECT_TRUE(waitUntil([&] {
        const auto& m = state.members().members()[state.members().rowOf("u1")];
        return m.customPermissions && m.customPermissions->count("canEditCalendar");
    }));
    view.hide();
    EXPECT_EQ(state.listenerCount(), 0);
}

TEST_F(ChurchEditorTest, AFetchCompletingAfterTheListDisappearedAttachesNothing)
{
    signInAs("u9");
    EditChurchState state("c1", true, *auth, *permissions, services());
    state.appeared();
    // Runs straight after appeared(), so the answer to the fetch finds a state that is no longer
    // shown. It must then neither fill the list nor attach listeners, since no later disappeared()
    // would remove them.
    state.disappeared(); // before the fetch answers
    drainEvents();
    // The condition never holds, so this waits out its whole limit and gives a late answer time to
    // arrive before the checks.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(state.listenerCount(), 0);
    EXPECT_EQ(state.members().rowCount(), 0);
}

TEST_F(ChurchEditorTest, OnlyAMemberManagerOpensTheSheetAndNeverForAFounder)
{
    signInAs("u2");
    EditChurchState state("c1", true, *auth, *permissions, services());
    state.appeared();
    // u2 is signed in this time, so the two rows are u1 and the founder u9.
    ASSERT_TRUE(waitUntil([&] { return state.members().rowCount() == 2; }));
    int requested = 0;
    QObject::connect(&state, &EditChurchState::permissionSheetRequested, [&] { ++requested; });
    const ChurchMember anna = state.members().members()[state.members().rowOf("u1")];
    const ChurchMember gerda = state.members().members()[state.members().rowOf("u9")];
    EXPECT_TRUE(state.isFounderRow(gerda)); // by "founderId", with role "member"
    state.openPermissions(anna);
    EXPECT_EQ(requested, 0);
    // Granted while the state is running: the right has to take effect without opening the list
    // again.
    grant("u2", {{"canManageMembers", true}});
    ASSERT_TRUE(waitUntil([&] { return state.mayManageMembers(); }));
    // The founder is tried before the ordinary member, so a count still at 0 shows that the
    // refusal comes from the row and not from a missing right.
    state.openPermissions(gerda);
    EXPECT_EQ(requested, 0);
    state.openPermissions(anna);
    EXPECT_EQ(requested, 1);
    state.disappeared();
}

// --- Rights sheet ------------------------------------------------------------

TEST_F(ChurchEditorTest, SheetWritesTheStoredFormatThatTheReaderApplies)
{
    signInAs("u9");
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime later = now.addDays(3);
    using Flags = PermissionEditState::Flags;
    // Role and expiry follow from the flags. Without any flag the member is stored as "member",
    // and a time limit that is switched on is dropped, as in the first case. One flag or more
    // gives "staff", and the expiry is stored only with the limit on.
    const struct {
        Flags flags;
        bool timeLimited;
        const char* role;
        bool expiryStored;
    } cases[] = {
        {{false, false, false, false, false, false}, true, "member", false},
        {{false, false, false, false, false, false}, false, "member", false},
        {{true, false, true, false, false, true}, false, "staff", false},
        {{false, true, false, true, true, false}, true, "staff", true},
    };
    for (const auto& c : cases) {
        ChurchMember member{"u2", "Bert Kaiser", "bert", "member", std::nullopt, std::nullopt};
        std::optional<ChurchMember> handed;
        PermissionEditState sheet(member, "c1", [&](const ChurchMember& m) { handed = m; }, db.get());
        // load() sets the flags from the member, so it has to come before setFlag(); called later
        // it would overwrite the case's values.
        sheet.load();
        for (int i = 0; i < 6; ++i)
            sheet.setFlag(i, c.flags[i]);
        sheet.setTimeLimited(c.timeLimited);
        sheet.setExpiryDate(later);
        sheet.savePermissions();
        ASSERT_TRUE(waitUntil([&] { return handed.has_value(); }));
        const docdb::Map stored = this->stored("profiles/u2").fields;
        EXPECT_EQ(stored.at("role").toString(), c.role);
        // All six keys are written, the false ones too, so the size is 6 even when no right is
        // given.
        EXPECT_EQ(stored.at("customPermissions").toMap().size(), 6u);
        EXPECT_EQ(stored.count("permissionsValidUntil"), c.expiryStored ? 1u : 0u);
        EXPECT_EQ(handed->role, c.role);
        EXPECT_EQ(handed->permissionsValidUntil.has_value(), c.expiryStored);
        // Reads the stored fields back with the class that applies them, so writer and reader are
        // checked against each other. The expiry lies three days after now, which is why the
        // rights of the last case still count.
        EXPECT_EQ(PermissionManager::decide(stored, now).rights, rightsOf(c.flags));
        EXPECT_EQ(stored.at("fullName").toString(), "Bert Kaiser"); // other fields stay
    }

    // "Alle Rechte entziehen".
    std::optional<ChurchMember> handed;
    PermissionEditState sheet({"u2", "Bert", "bert", "staff", std::nullopt, std::nullopt}, "c1",
                              [&](const ChurchMember& m) { handed = m; }, db.get());
    // The last case above left "staff", a map and an expiry in the document. Finding neither key
    // afterwards shows that they are removed, not set to empty values.
    sheet.resetToNormalMember();
    ASSERT_TRUE(waitUntil([&] { return handed.has_value(); }));
    const docdb::Map stored = this->stored("profiles/u2").fields;
    EXPECT_EQ(stored.at("role").toString(), "member");
    EXPECT_EQ(stored.count("customPermissions"), 0u);
    EXPECT_EQ(stored.count("permissionsValidUntil"), 0u);
    EXPECT_FALSE(handed->customPermissions.has_value());
}

TEST_F(ChurchEditorTest, SheetNeverWritesAFounderAndLoadsAnAdminWhole)
{
    signInAs("u9");
    bool saved = false;
    PermissionEditState founder({"u9", "Gerda", "gerda", "Gründer", std::nullopt, std::nullopt}, "c1",
                                [&](const ChurchMember&) { saved = true; }, db.get());
    founder.load();
    // The founder role alone switches on all six flags, though this member has no map.
    EXPECT_EQ(founder.flags(), (PermissionEditState::Flags{true, true, true, true, true, true}));
    founder.setFlag(0, false);
    founder.savePermissions();
    founder.resetToNormalMember();
    EXPECT_FALSE(founder.isSaving());
    drainEvents();
    EXPECT_FALSE(saved);
    // A save with rights set would have stored "staff" here. That no reset was written either is
    // shown by saved, which is still false.
    EXPECT_EQ(this->stored("profiles/u9").fields.at("role").toString(), "member");

    // An admin without a map holds every right; "Übernehmen" unchanged keeps them.
    PermissionEditState admin({"u2", "Bert", "bert", "admin", std::map<QString, bool>{}, std::nullopt}, "c1",
                              [&](const ChurchMember&) { saved = true; }, db.get());
    admin.load();
    EXPECT_EQ(admin.flags(), (PermissionEditState::Flags{true, true, true, true, true, true}));
    admin.savePermissions();
    ASSERT_TRUE(waitUntil([&] { return saved; }));
    EXPECT_EQ(PermissionManager::decide(this->stored("profiles/u2").fields, QDateTime::currentDateTime()).rights,
              MemberRights::all(true));

    // A stored expiry in the past loads with the limit on, at that instant.
    const QDateTime past = QDateTime::currentDateTime().addDays(-1);
    PermissionEditState lapsed({"u2", "Bert", "bert", "member", std::map<QString, bool>{{"canPostNews", true}}, past},
                               "c1", {}, db.get());
    lapsed.load();
    EXPECT_TRUE(lapsed.isTimeLimited());
    EXPECT_EQ(lapsed.expiryDate(), past);
    // Flag 2 stands for canPostNews, the one right in the map; rights the map does not name are
    // loaded as off.
    EXPECT_TRUE(lapsed.flags()[2]);
    EXPECT_FALSE(lapsed.flags()[0]);
}

TEST_F(ChurchEditorTest, AFailedWriteKeepsTheSheetOpen)
{
    signInAs("u9");
    bool saved = false;
    // No profile "ghost" was seeded, and a save must fail on it instead of creating the document.
    PermissionEditState sheet({"ghost", "Niemand", "niemand", "member", std::nullopt, std::nullopt}, "c1",
                              [&](const ChurchMember&) { saved = true; }, db.get());
    bool finished = false;
    QObject::connect(&sheet, &PermissionEditState::finished, [&] { finished = true; });
    sheet.setFlag(2, true);
    sheet.savePermissions();
    // Waits for isSaving() to end, because a failure calls neither the callback nor finished().
    ASSERT_TRUE(waitUntil([&] { return !sheet.isSaving(); }));
    EXPECT_FALSE(saved);
    EXPECT_FALSE(finished);
    // The choice is kept, so the user can try again without setting the toggles once more.
    EXPECT_TRUE(sheet.flags()[2]);
    EXPECT_FALSE(stored("profiles/ghost").exists);
}

// --- Administration menu -----------------------------------------------------

TEST(ManagementRows, FollowTheTwoRights)
{
    // The details right brings two rows and the member right one. With both, the member row stands
    // between the other two, so the position of a row depends on the rights.
    const auto titles = [](bool details, bool members) {
        QStringList result;
        for (const ManagementRow& row : ManagementRow::rows(details, members))
            result << row.title;
        return result;
    };
    EXPECT_EQ(titles(false, false), QStringList{});
    EXPECT_EQ(titles(false, true), QStringList{"Rechteverwaltung"});
    EXPECT_EQ(titles(true, false), (QStringList{"Gemeinde verwalten", "Raumverwaltung"}));
    EXPECT_EQ(titles(true, true), (QStringList{"Gemeinde verwalten", "Rechteverwaltung", "Raumverwaltung"}));
}

TEST_F(ChurchEditorTest, MenuRowsChangeWhileShownAndOpenTheirScreens)
{
    grant("u2", {{"canManageMembers", true}});
    signInAs("u2");
    // The menu follows the shared permissions object, which has to be listening before changes to
    // the profile can reach it.
    permissions->startListening();
    GemeindeManagementView menu("c1", *auth, *permissions, services());
    menu.show();
    ASSERT_TRUE(waitUntil([&] { return menu.cards().size() == 1; }));
    EXPECT_EQ(menu.cards()[0]->row().title, "Rechteverwaltung");
    // canManageMembers is named again because grant() replaces the map. canReserveRooms adds no
    // row: the three cards come from the other two rights.
    grant("u2", {{"canManageMembers", true}, {"canEditChurchDetails", true}, {"canReserveRooms", true}});
    ASSERT_TRUE(waitUntil([&] { return menu.cards().size() == 3; }));

    menu.cards()[0]->click();
    ASSERT_EQ(menu.depth(), 2);
    auto* editor = qobject_cast<EditChurchView*>(menu.topScreen());
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->state().permissionsOnly());
    // The editor only asks to be closed; the menu takes it off its stack, and the depth goes from
    // 2 back to 1.
    emit editor->closeRequested();
    EXPECT_EQ(menu.depth(), 1);

    QDialog* sheet = nullptr;
    // The presenter receives the dialog in place of having it shown, which keeps the test from
    // blocking. The test then has to delete the dialog itself.
    menu.setSheetPresenter([&](QDialog* d) { sheet = d; });
    menu.cards()[2]->click();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), "Raumverwaltung");
    delete sheet;

    grant("u2", {}, "member");
    EXPECT_TRUE(waitUntil([&] { return menu.cards().isEmpty(); }));
}

// --- Two clients ---------------------------------------------------------------

TEST_F(ChurchEditorTest, RightsGrantedOnOneClientReachTheMembersMenuOnAnother)
{
    signInAs("u9");
    // The member's own client.
    auto memberDb = std::make_unique<docdb::Database>(std::make_shared<docdb::InProcessTransport>(engine),
                                                      docdb::Database::Options{});
    // The second database shares the engine with the first but has its own connection and user, so
    // a change can reach it only through the engine.
    memberDb->setAuthUid("u2");
    PermissionManager memberRights(memberDb.get(), [] { return QStringLiteral("u2"); });
    memberRights.startListening();
    // Builds the cards anew from the rights at the time of each call, so the same lambda serves
    // before and after the grant.
    const auto menuFor = [&] {
        QStringList titles;
        for (const MenuCard& card : MenuView::cards({"u2", QStringLiteral("c1"), memberRights.canEditChurchDetails(),
                                                     memberRights.canManageMembers()}))
            titles << card.title;
        return titles;
    };
    drainEvents();
    EXPECT_FALSE(menuFor().contains("Gemeinde verwalten"));

    ChurchPermissionsManagementView list("c1", *auth, *permissions, services());
    list.show();
    ASSERT_TRUE(waitUntil([&] { return list.state().members().rowOf("u2") >= 0; }));
    // A QPointer becomes null when its object is deleted, which is how the last check sees that
    // the sheet has gone.
    QPointer<PermissionEditSheet> sheet;
    list.setSheetPresenter([&](QDialog* d) { sheet = qobject_cast<PermissionEditSheet*>(d); });
    list.state().openPermissions(list.state().members().members()[list.state().members().rowOf("u2")]);
    ASSERT_TRUE(sheet);
    sheet->show();
    sheet->toggles()[3]->click(); // "Gemeindedetails bearbeiten"
    sheet->confirmButton()->click();
    // The whole path in one wait: the sheet writes the profile, the engine passes the change on,
    // and the member's own permission object applies it.
    ASSERT_TRUE(waitUntil([&] { return memberRights.canEditChurchDetails(); }));
    EXPECT_TRUE(menuFor().contains("Gemeinde verwalten"));
    EXPECT_EQ(list.state().members().members()[list.state().members().rowOf("u2")].role, "staff");
    // The sheet closed itself after the write.
    EXPECT_TRUE(waitUntil([&] { return sheet.isNull(); }));
}

TEST_F(ChurchEditorTest, FeedTilesOpenThroughTheHookOrItsPlaceholder)
{
    signInAs("u9");
    GemeindeManagementView menu("c1", *auth, *permissions, services());
    menu.open(ManagementRow::Target::ChurchData);
    auto* editor = qobject_cast<EditChurchView*>(menu.topScreen());
    ASSERT_TRUE(editor);
    // With no builder set, the function supplies a placeholder screen. It was given no parent, so
    // the test deletes it.
    QWidget* placeholder = EditChurchView::buildFeedExtras("c1", true, nullptr);
    EXPECT_EQ(placeholder->windowTitle(), "Feed-Kacheln");
    delete placeholder;

    QStringList asked;
    // The hook is static and holds a reference to the local list asked. It has to be cleared
    // before this test ends, or a later call would write to a list that no longer exists.
    EditChurchView::setFeedExtrasBuilder([&](const QString& churchId, bool newsletter, QWidget* parent) {
        asked << churchId + (newsletter ? ":brief" : ":losung");
        auto* screen = new QWidget(parent);
        screen->setWindowTitle("Gemeindebrief");
        return screen;
    });
    emit editor->pushRequested(EditChurchView::buildFeedExtras("c1", true, nullptr));
    EditChurchView::setFeedExtrasBuilder({});
    EXPECT_EQ(asked, QStringList{"c1:brief"});
    // Menu, editor and tile make three. Going back once must uncover the same editor, not a new
    // one.
    EXPECT_EQ(menu.depth(), 3);
    EXPECT_TRUE(menu.goBack());
    EXPECT_EQ(menu.topScreen(), editor);
}
