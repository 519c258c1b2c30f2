/*
 * Checks the rules for roles, progress and initials as plain functions, then the profile page and
 * its editor against a signed-in user. The page fixture stores profile u1 and church c1 before
 * signing in, and the editor tests inherit that state. Tests trigger an action, wait until its
 * result arrives and then compare; checks made without a wait cover what must already hold when
 * the call returns. Saved values are followed from the editor into the database and back into the
 * profile that auth holds.
 */
#include "ProfileTestSupport.h"
#include "models/Church.h"
#include "viewmodels/profile/ProfileViewModel.h"
#include "views/components/UploadProgressOverlay.h"
#include "views/profile/EditProfileView.h"
#include "views/profile/ProfileView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace profile_test;
using testing_support::drainEvents;
using testing_support::waitUntil;

TEST(ProfileRules, RoleNameAndHighlight)
{
    // Posting news or editing the calendar lifts a plain role to "Mitarbeiter" with a highlight,
    // while creating channels or reserving rooms leaves it at "Mitglied". "GRÜNDER" matches only
    // if the comparison also folds the case of Ü.
    const MemberRights none;
    MemberRights calendar;
    calendar.canEditCalendar = true;
    MemberRights news;
    news.canPostNews = true;
    MemberRights channels;
    channels.canCreateChannels = true;
    MemberRights rooms;
    rooms.canReserveRooms = true;
    const struct {
        const char* role;
        MemberRights rights;
        const char* name;
        bool highlighted;
    } cases[] = {
        {"founder", none, "Gründer", true},
        {"Gründer", none, "Gründer", true},
        {"GRÜNDER", none, "Gründer", true},
        {" founder ", none, "Gründer", false}, // only the name trims
        {"admin", none, "Admin", true},
        {"ADMIN", none, "Admin", true},
        {" admin", none, "Admin", false},
        {"staff", channels, "Mitglied", false},
        {"staff", rooms, "Mitglied", false},
        {"staff", news, "Mitarbeiter", true},
        {"member", calendar, "Mitarbeiter", true},
        {"member", none, "Mitglied", false},
        {"", none, "Mitglied", false},
    };
    for (const auto& c : cases) {
        const QString role = QString::fromUtf8(c.role);
        EXPECT_EQ(ProfileRules::roleDisplayName(role, c.rights), QString::fromUtf8(c.name)) << c.role;
        EXPECT_EQ(ProfileRules::hasAnyPrivileges(role, c.rights), c.highlighted) << c.role;
    }
}

TEST(ProfileRules, ProgressStaysWithinTheBarAndInitialFollowsTheName)
{
    EXPECT_EQ(ProfileRules::shownProgress(-0.5), 0.0);
    EXPECT_EQ(ProfileRules::shownProgress(0.25), 0.25);
    EXPECT_EQ(ProfileRules::shownProgress(3.0), 1.0);
    // NaN is neither below 0 nor above 1, so a clamp built on comparisons alone could let it
    // through.
    EXPECT_EQ(ProfileRules::shownProgress(std::nan("")), 0.0);
    EXPECT_EQ(ProfileRules::initial(std::nullopt), "U");
    // A name that is present but empty gives an empty initial; the "U" above stands for no name at
    // all.
    EXPECT_EQ(ProfileRules::initial(QString()), "");
    EXPECT_EQ(ProfileRules::initial(QStringLiteral("élise")), "é");
    // The emoji takes two UTF-16 units, so cutting after the first QChar would leave half a
    // character.
    EXPECT_EQ(ProfileRules::initial(QStringLiteral("😀 Max")), QStringLiteral("😀"));
}

class ProfilePageTest : public SignedInTest {
protected:
    // The profile points to c1 and the church names u9 as founder, so u1 starts as an ordinary
    // member.
    void SetUp() override
    {
        put("profiles/u1", profileDocument("Anna Berg", "anna", {{"churchId", "c1"}}));
        Church church;
        church.founderId = "u9";
        church.name = "St. Markus";
        church.createdAt = {1, 0};
        put("churches/c1", church.toDocument());
        signInAs("u1");
    }
};

TEST_F(ProfilePageTest, ShowsTheProfileAndFollowsTheRights)
{
    // The view gets a pointer to the model. Declared first, the model is destroyed last and
    // outlives the view.
    ProfileViewModel model(&service, &storage, db.get());
    ProfileView view(*auth, *permissions, &model, db.get());
    view.show();
    // The profile holds just the churchId, so the name shows that the church document has been
    // read as well.
    ASSERT_TRUE(waitUntil([&] { return model.churchName() == "St. Markus"; }));
    EXPECT_EQ(view.roleBadge()->text(), "Mitglied");
    EXPECT_EQ(view.state().email(), "u1@example.org");
    EXPECT_EQ(view.state().usernameLine(), "@anna");
    // Rights granted later reach the badge while the page is shown.
    put("profiles/u1", profileDocument("Anna Berg", "anna",
                                       {{"churchId", "c1"},
                                        {"role", "staff"},
                                        {"customPermissions", docdb::Map{{"canPostNews", true}}}}));
    // The role "staff" alone would still read "Mitglied", so this text proves that the custom
    // permission arrived too.
    EXPECT_TRUE(waitUntil([&] { return view.roleBadge()->text() == "Mitarbeiter"; }));
    EXPECT_TRUE(view.state().hasAnyPrivileges());
}

TEST_F(ProfilePageTest, AFailedUploadShowsItsTextAndTheSameFileCanBeTriedAgain)
{
    ProfileViewModel model(&service, &storage, db.get());
    ProfileView view(*auth, *permissions, &model, db.get());
    testing_support::TempDir dir;
    const QString path = dir.filePath("kaputt.png");
    {
        // The block closes the file and so flushes its bytes before the view reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kein Bild");
    }
    view.setPicturePicker([&](QWidget*) { return path; });
    view.pickPicture();
    ASSERT_TRUE(waitUntil([&] { return !model.errorMessage().isEmpty(); }));
    EXPECT_EQ(model.errorMessage(), "Ausgewähltes Bild konnte nicht gelesen werden.");
    EXPECT_FALSE(view.errorLabel()->isHidden());
    EXPECT_TRUE(view.progressCard()->isHidden());

    // The same file, now a picture, starts a new upload and clears the text.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(pictureBytes({8, 8}, "PNG"));
    }
    // The picture can be read now, so the next error comes from the storage and not from decoding.
    files->putError = AppError{QStringLiteral("Storage"), 7, QStringLiteral("Speicher voll")};
    view.pickPicture();
    // No events are processed since the pick, so the upload state, the cleared text and the locked
    // button must be set before pickPicture() returns.
    EXPECT_TRUE(model.isUploadingPhoto());
    EXPECT_TRUE(view.errorLabel()->isHidden());
    EXPECT_FALSE(view.cameraButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !model.isUploadingPhoto(); }));
    // The unreadable file never reached the storage. The one entry is the second try, recorded
    // although it was refused.
    EXPECT_EQ(files->puts.size(), 1u);
    EXPECT_EQ(model.errorMessage(), "Speicher voll");
    EXPECT_TRUE(view.cameraButton()->isEnabled());
}

TEST_F(ProfilePageTest, SignOutOnlyAfterConfirmation)
{
    // Signing out works without a view model, hence the null pointer.
    ProfileView view(*auth, *permissions, nullptr, db.get());
    view.setSignOutConfirmation([] { return false; });
    view.requestSignOut();
    EXPECT_TRUE(auth->currentUser().has_value());
    view.setSignOutConfirmation([] { return true; });
    view.requestSignOut();
    EXPECT_TRUE(waitUntil([&] { return !auth->currentUser().has_value(); }));
}

// --- Editor ------------------------------------------------------------------

class EditProfileTest : public ProfilePageTest { };

TEST_F(EditProfileTest, ValidationTable)
{
    // A plus followed by digits alone is refused, as is a lone plus, but one blank or letter makes
    // it valid: "+4917012" fails while "+49 170" and "+49a" pass. Digits without a plus pass too.
    // The last column is read for valid rows only.
    const struct {
        const char* fullName;
        const char* username;
        bool valid;
        const char* storedUsername;
    } cases[] = {
        {"Anna", "  anna.b \n", true, "anna.b"},
        {"   ", "anna", false, ""},
        {"Anna", "anna@x.de", false, ""},
        {"Anna", "@anna", false, ""},
        {"Anna", "+4917012", false, ""},
        {"Anna", "+", false, ""},
        {"Anna", "+49 170", true, "+49 170"},
        {"Anna", "+49a", true, "+49a"},
        {"Anna", "12345", true, "12345"},
    };
    for (const auto& c : cases) {
        // A new state for each row keeps an error or typed text from reaching the next one. The
        // stored profile does carry over between rows.
        EditProfileState state(*auth, db.get());
        state.load();
        state.setFullName(QString::fromUtf8(c.fullName));
        state.setUsername(QString::fromUtf8(c.username));
        // Saving is offered for invalid input as well; the refusal comes from save() itself.
        EXPECT_TRUE(state.canSave()) << c.username;
        bool saved = false;
        QObject::connect(&state, &EditProfileState::saved, [&] { saved = true; });
        state.save();
        if (!c.valid) {
            // A refusal is complete when save() returns, so there is nothing to wait for and
            // loading must be off.
            EXPECT_EQ(state.errorMessage(), EditProfileState::invalidMessage) << c.username;
            EXPECT_FALSE(state.isLoading());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return saved; })) << c.username;
        EXPECT_EQ(stored("profiles/u1").fields.at("username").toString(), QString::fromUtf8(c.storedUsername));
        // The field keeps what was typed.
        EXPECT_EQ(state.username(), QString::fromUtf8(c.username));
    }
    // A name longer than chats and bookings keep is said before writing.
    EditProfileState state(*auth, db.get());
    state.load();
    // 201 characters is one more than the limit of 200.
    state.setFullName(QString(201, QLatin1Char('n')));
    state.setUsername(QStringLiteral("anna"));
    state.save();
    EXPECT_EQ(state.errorMessage(), QStringLiteral("Der Name darf höchstens 200 Zeichen lang sein."));
    EXPECT_FALSE(state.isLoading());
    EXPECT_EQ(state.fullName(), QString(201, QLatin1Char('n')));
}

TEST_F(EditProfileTest, ADoublePressWritesOnceAndTheProfileFollows)
{
    EditProfileView view(*auth, db.get());
    view.show();
    EXPECT_EQ(view.fullNameField()->text(), "Anna Berg");
    int alerts = 0;
    view.setSuccessPresenter([&] { ++alerts; });
    view.state().setFullName("  Anna Maria Berg ");
    int writes = 0;
    // The first snapshot still carries "Anna Berg" and isn't counted. The comparison uses the
    // trimmed name, so it also proves that the outer blanks were removed.
    auto listener = db->document("profiles/u1").addSnapshotListener(
        [&](const docdb::DocumentSnapshot& s, const std::optional<docdb::Error>&) {
            if (s.exists() && s.data().at("fullName").toString() == "Anna Maria Berg")
                ++writes;
        });
    view.state().save();
    // The second call comes before any events run, while the first save is still under way, and
    // must be ignored.
    view.state().save();
    EXPECT_FALSE(view.saveButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return alerts == 1; }));
    ASSERT_TRUE(waitUntil([&] { return auth->userProfile()->fullName == "Anna Maria Berg"; }));
    // Pending events run before the counts are compared, so a late second message or snapshot
    // would be noticed.
    drainEvents();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(alerts, 1);
    // The callback writes to a local variable, so it must be removed before the test returns.
    listener.remove();
}

TEST_F(EditProfileTest, AFailedUpdateShowsTheErrorAndKeepsTheValues)
{
    EditProfileState state(*auth, db.get());
    state.load();
    // The document is gone: the update fails.
    docdb::Mutation m;
    // Deleting after load() leaves the editor with valid values but no document to update.
    m.kind = docdb::Mutation::Kind::Delete;
    m.path = "profiles/u1";
    ASSERT_FALSE(engine->applyCommitAndWait({m}).error);
    state.setUsername("neu");
    state.save();
    ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
    EXPECT_FALSE(state.errorMessage().isEmpty());
    // "neu" passes the validation, so the text must come from the failed write.
    EXPECT_NE(state.errorMessage(), EditProfileState::invalidMessage);
    EXPECT_EQ(state.username(), "neu");
}

TEST_F(EditProfileTest, ReturnInAFieldOnlyEndsEditing)
{
    EditProfileView view(*auth, db.get());
    view.show();
    int alerts = 0;
    view.setSuccessPresenter([&] { ++alerts; });
    for (QLineEdit* field : {view.fullNameField(), view.usernameField()}) {
        // sendEvent() delivers at once and doesn't take ownership, so the event may live on the
        // stack.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(field, &press);
    }
    // A save or close started by the key press gets its chance to run before the checks.
    drainEvents();
    EXPECT_FALSE(view.state().isLoading());
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(alerts, 0);
}
