/*
 * Walks through the onboarding pages: sign-in method, profile, picture and congregation, plus the
 * container that moves between them and records the end in the settings. All but the last test use
 * fake accounts and a fake storage, mostly call the state directly, and read the profile documents
 * back; the last one goes the whole way with the embedded accounts service. view() must be called
 * before state(), because the state belongs to the view. A profile or picture step that fails
 * stays on its page, so the tests check the current step together with the error message.
 */
#include "../../viewmodels/services/FakeStorageBackend.h"
#include "../auth/AuthTestSupport.h"

#include "core/Settings.h"
#include "core/utilities/LinkOpener.h"
#include "services/AuthService.h"
#include "services/StorageService.h"
#include "viewmodels/auth/AuthScreenState.h"
#include "views/auth/AuthControls.h"
#include "views/onboarding/OnboardingView.h"
#include "views/onboarding/OnboardingWidgets.h"
#include <QPointer>

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using testing_support::drainEvents;
using testing_support::waitUntil;

// Encodes a small one-coloured image. The format name is handed to Qt, so "PNG" gives bytes to
// pick and "JPEG" the bytes the local server returns.
QByteArray picture(const char* format)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A complete congregation document. The fields matter as a whole: one fixture removes the city,
// and the entry then no longer shows in the list.
docdb::Map churchDoc(const QString& name, const QString& address)
{
    return {{"founderId", "f1"}, {"name", name}, {"website", "https://gemeinde.example"}, {"address", address},
            {"phoneNumber", "0301234"}, {"denomination", "evangelisch"}, {"city", "Musterstadt"},
            {"createdAt", docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 1, 5), QTime(10, 0)))}};
}

// The username and role are fixed, so tests can see which fields a step changes and which it
// leaves alone.
docdb::Map profileDoc(const QString& fullName)
{
    return {{"username", "mitglied_u1"}, {"fullName", fullName}, {"role", "member"},
            {"createdAt", docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 1, 5), QTime(10, 0)))}};
}

// The arguments are all strings and their order is the only guard against mixing them up: e-mail,
// password, its repetition, first name, last name, username.
OnboardingState::Form form(const QString& email, const QString& password, const QString& confirm,
                          const QString& first, const QString& last, const QString& username)
{
    OnboardingState::Form out;
    out.email = email;
    out.password = password;
    out.confirmPassword = confirm;
    out.firstName = first;
    out.lastName = last;
    out.username = username;
    return out;
}

class OnboardingTest : public EngineFixture {
protected:
    // The settings are shared by the whole process, so values left by an earlier test are cleared
    // before each one.
    OnboardingTest()
    {
        Settings::shared().setValue(OnboardingState::onboardingKey, false);
        Settings::shared().remove(AuthScreenState::setupSiteKey);
    }
    // A handler may refer to variables of a test body, so it must not stay installed after the
    // test.
    ~OnboardingTest() override { LinkOpener::setHandler({}); }

    // The view with the accounts and storage of the test; `signedIn` signs
    // the fixture's uid in first.
    OnboardingView& view(bool signedIn)
    {
        // Signing in comes before the service is created, so the service finds the account from
        // the start.
        if (signedIn)
            backend->user = account(uid);
        // The old view refers to the service in auth and has to go before that is replaced further
        // down.
        m_view.reset();
        // Reads and commits carry the signed-in account, as the hosts set it.
        // The first answer comes through the event loop, perhaps after the test.
        backend->addAuthStateListener([database = QPointer<docdb::Database>(db.get())](const std::optional<auth::User>& user) {
            if (database)
                database->setAuthUid(user ? user->uid : QString());
        });
        auth = std::make_unique<AuthService>(backend, db.get());
        m_view = std::make_unique<OnboardingView>(*auth, service, &storage);
        // The account is reported through the event loop; tests that act on the signed-in user
        // depend on this wait.
        EXPECT_TRUE(waitUntil([&] { return auth->uid() == (signedIn ? uid : QString()); }));
        return *m_view;
    }
    // Belongs to the view made last. After another view() call, references taken before are
    // dangling.
    OnboardingState& state() { return m_view->state(); }
    // Waits for the running request of the profile or picture page.
    bool settled() { return waitUntil([&] { return !state().isLoading(); }); }

    // Held by pointer so that a test can swap in a fresh one before calling view().
    std::shared_ptr<FakeAuthBackend> backend = std::make_shared<FakeAuthBackend>();
    std::shared_ptr<FakeStorageBackend> files = std::make_shared<FakeStorageBackend>();
    StorageService storage {files};
    std::unique_ptr<AuthService> auth;
    // Declared last, so it is destroyed first, while the accounts and storage it uses still exist.
    std::unique_ptr<OnboardingView> m_view;
};

// --- Container ---------------------------------------------------------------------

TEST_F(OnboardingTest, PagesShowTheirControlsInOrder)
{
    // What a page shows, one entry per step. bottomTitle is compared only where bottom is true.
    struct Row {
        QString icon;
        bool skip;
        bool bottom;
        QString bottomTitle;
    };
    const std::vector<Row> rows = {
        {"hand.wave.fill", true, true, "Weiter"},      {"lock.shield.fill", true, false, ""},
        {"person.crop.circle.fill", true, false, ""},  {"camera.circle.fill", true, false, ""},
        {"building.columns.fill", true, true, "Weiter"}, {"sparkles", true, true, "Weiter"},
        {"checkmark.circle.fill", false, true, "Starten"},
    };
    OnboardingView& onboarding = view(false);
    onboarding.resize(560, 800);
    onboarding.show();
    // Must hold before the loop, which indexes both lists with the same step.
    ASSERT_EQ(OnboardingState::stepCount(), int(rows.size()));
    for (int step = 0; step < int(rows.size()); ++step) {
        SCOPED_TRACE(step);
        state().setCurrentStep(step);
        EXPECT_EQ(OnboardingState::steps()[step].icon, rows[step].icon);
        EXPECT_EQ(OnboardingState::steps()[step].isLast, step == 6);
        EXPECT_EQ(onboarding.skipButton()->isVisible(), rows[step].skip);
        EXPECT_EQ(onboarding.bottomButton()->isVisible(), rows[step].bottom);
        if (rows[step].bottom) {
            EXPECT_EQ(onboarding.bottomButton()->text(), rows[step].bottomTitle);
        }
        EXPECT_TRUE(onboarding.page(step)->isVisible());
    }
    // The last valid index is 6 for seven pages; a request for 7 is ignored and the page stays.
    state().setCurrentStep(OnboardingState::stepCount()); // no such page
    EXPECT_EQ(state().currentStep(), 6);
}

TEST_F(OnboardingTest, WeiterGoesOnAndStartenOrSkipFinishes)
{
    view(false);
    QSignalSpy finished(&state(), &OnboardingState::finished);
    state().advance();
    EXPECT_EQ(state().currentStep(), 1);
    EXPECT_FALSE(Settings::shared().value(OnboardingState::onboardingKey).toBool());

    // Straight to the last page, then "Starten".
    state().setCurrentStep(6);
    state().advance();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(Settings::shared().value(OnboardingState::onboardingKey).toBool());

    // Cleared again so that the second finish has to write the value itself and cannot pass on the
    // first one's.
    Settings::shared().setValue(OnboardingState::onboardingKey, false);
    state().setCurrentStep(0);
    m_view->skipButton()->click(); // nobody signed in: skipping still finishes
    EXPECT_EQ(finished.count(), 2);
    EXPECT_TRUE(Settings::shared().value(OnboardingState::onboardingKey).toBool());
}

TEST_F(OnboardingTest, FullNameJoinsAndTrims)
{
    view(false);
    // The two names are joined with a blank and only the ends are trimmed: "A " and "B" give "A
    // B" with two blanks, and a missing first name leaves no blank before "Berg".
    const std::vector<std::tuple<QString, QString, QString>> rows = {
        {"A", "", "A"}, {"", "", ""}, {"A ", "B", "A  B"}, {"  ", " \n", ""}, {"", "Berg", "Berg"},
    };
    for (const auto& [first, last, expected] : rows) {
        state().form.firstName = first;
        state().form.lastName = last;
        EXPECT_EQ(state().fullName(), expected) << first.toStdString() << "|" << last.toStdString();
    }
}

TEST_F(OnboardingTest, SigningInPartWayKeepsThePage)
{
    OnboardingView& onboarding = view(false);
    state().setCurrentStep(OnboardingState::churchStep);
    // The sign-in arrives from outside while the user is on the congregation page, as an account
    // change and not through a button.
    backend->setUser(account(uid));
    ASSERT_TRUE(waitUntil([&] { return auth->uid() == uid; }));
    drainEvents();
    EXPECT_EQ(state().currentStep(), OnboardingState::churchStep);
    // The view itself is not shown in this test, so visibility is asked relative to it.
    EXPECT_EQ(onboarding.page(OnboardingState::churchStep)->isVisibleTo(&onboarding), true);

    // Registering on the profile page signs the new member in and goes one
    // page on, not back to the start.
    backend->setUser(std::nullopt);
    state().setCurrentStep(OnboardingState::authChoiceStep);
    state().chooseEmail();
    ASSERT_EQ(state().currentStep(), OnboardingState::profileStep);
    state().form = form("neu@example.org", "geheim123", "geheim123", "Neu", "Mitglied", "neu");
    state().handleProfileCreation();
    ASSERT_TRUE(settled());
    EXPECT_EQ(state().errorMessage(), "");
    EXPECT_EQ(auth->uid(), "new-member");
    EXPECT_EQ(state().currentStep(), OnboardingState::avatarStep);
    EXPECT_EQ(stored("profiles/new-member").fields.at("fullName").toString(), "Neu Mitglied");
}

// --- Sign-in method page -----------------------------------------------------------

TEST_F(OnboardingTest, SignInMethodsMoveOnOnlyWhenSignedIn)
{
    view(false);
    state().setCurrentStep(OnboardingState::authChoiceStep);

    // A failed Google sign-in changes neither the page nor the method, which is still e-mail.
    backend->googleResult = auth::Result<auth::GoogleSignIn::Account>(auth::AuthError::Code::NetworkError);
    state().signInWithGoogle(nullptr);
    drainEvents();
    EXPECT_EQ(state().currentStep(), OnboardingState::authChoiceStep);
    EXPECT_EQ(state().chosenAuthMethod(), AuthMethod::email);

    QSignalSpy sheet(&state(), &OnboardingState::phoneSheetRequested);
    // Asking for phone sign-in only requests the sheet. The page moves once phoneSignedIn()
    // reports that the sheet succeeded.
    state().requestPhoneSignIn();
    EXPECT_EQ(sheet.count(), 1);
    EXPECT_EQ(state().currentStep(), OnboardingState::authChoiceStep);
    state().phoneSignedIn();
    EXPECT_EQ(state().chosenAuthMethod(), AuthMethod::phone);
    EXPECT_EQ(state().currentStep(), OnboardingState::profileStep);

    state().setCurrentStep(OnboardingState::authChoiceStep);
    // The later method replaces the earlier choice, here phone by Google.
    backend->googleResult = auth::GoogleSignIn::Account {"id-token", "access", "Anna Berg", "anna@example.org", {}};
    state().signInWithGoogle(nullptr);
    ASSERT_TRUE(waitUntil([&] { return state().currentStep() == OnboardingState::profileStep; }));
    EXPECT_EQ(state().chosenAuthMethod(), AuthMethod::google);
}

// --- Profile page ------------------------------------------------------------------

TEST_F(OnboardingTest, ProfilePageChecksItsInputs)
{
    const QString names = "Bitte gib deinen Namen und einen öffentlichen Benutzernamen ohne E-Mail oder "
                          "Telefonnummer ein.";
    const QString registration = "Bitte gib einen Namen, eine gültige E-Mail und einen öffentlichen Benutzernamen "
                                 "ohne E-Mail-Adresse oder Telefonnummer ein.";
    struct Row {
        AuthMethod method;
        bool signedIn;
        OnboardingState::Form input;
        QString message;
    };
    // Each row pairs an input with the message it must produce. Passwords are compared untrimmed,
    // so "geheim" and "geheim " differ, while names made of blanks count as empty. A username that
    // is an e-mail address or a phone number is refused for accounts that are already signed in
    // too.
    const std::vector<Row> rows = {
        {AuthMethod::google, false, form({}, {}, {}, "Anna", "Berg", "anna"), OnboardingState::expiredSignInMessage},
        {AuthMethod::phone, true, form({}, {}, {}, "  ", " ", "anna"), names},
        {AuthMethod::google, true, form({}, {}, {}, "Anna", "Berg", "anna@example.org"), names},
        {AuthMethod::phone, true, form({}, {}, {}, "Anna", "Berg", "+4930123"), names},
        {AuthMethod::email, false, form("a@example.org", "", "geheim", "Anna", "Berg", "anna"),
         "Bitte gib dein Passwort zweimal ein."},
        {AuthMethod::email, false, form("a@example.org", "geheim", "geheim ", "Anna", "Berg", "anna"),
         "Passwörter stimmen nicht überein."},
        {AuthMethod::email, false, form("keine-adresse", "geheim", "geheim", "Anna", "Berg", "anna"), registration},
        {AuthMethod::email, false, form("a@example.org", "geheim", "geheim", " ", "", "anna"), registration},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        // A fresh backend for each row, so an account from the row before does not leak into this
        // one.
        backend = std::make_shared<FakeAuthBackend>();
        view(row.signedIn);
        state().setCurrentStep(OnboardingState::authChoiceStep);
        if (row.method == AuthMethod::email) {
            state().chooseEmail();
        }
        else if (row.method == AuthMethod::phone) {
            state().phoneSignedIn();
        }
        else {
            // Choosing Google works only through a completed sign-in, so the account is signed in
            // here even for a row that expects nobody; that row signs out again afterwards to get
            // an expired sign-in.
            backend->googleResult = auth::GoogleSignIn::Account {"t", "a", {}, {}, {}};
            backend->credentialUser = account(uid);
            state().signInWithGoogle(nullptr);
            ASSERT_TRUE(waitUntil([&] { return state().chosenAuthMethod() == AuthMethod::google; }));
            if (!row.signedIn)
                backend->setUser(std::nullopt);
            // Lets a sign-out reach the service before the form is sent.
            drainEvents();
        }
        ASSERT_EQ(state().currentStep(), OnboardingState::profileStep);
        state().form = row.input;
        state().handleProfileCreation();
        ASSERT_TRUE(settled());
        EXPECT_EQ(state().errorMessage(), row.message);
        EXPECT_EQ(state().currentStep(), OnboardingState::profileStep);
    }
}

TEST_F(OnboardingTest, NameOnlyPathWritesTheTrimmedUserName)
{
    // With a phone account there is nothing to register: the form only fills in the existing
    // profile.
    view(true);
    state().setCurrentStep(OnboardingState::authChoiceStep);
    state().phoneSignedIn();
    state().form.firstName = "Anna";
    state().form.lastName = "Berg";
    state().form.username = "  anna.b  ";
    state().handleProfileCreation();
    ASSERT_TRUE(settled());
    // The profile the first sign-in should have written is missing.
    EXPECT_FALSE(state().errorMessage().isEmpty());
    EXPECT_EQ(state().currentStep(), OnboardingState::profileStep);

    put("profiles/u1", profileDoc("Neues Mitglied"));
    // The form kept its input, so the same call succeeds now that the document exists.
    state().handleProfileCreation();
    ASSERT_TRUE(settled());
    EXPECT_EQ(state().errorMessage(), "");
    EXPECT_EQ(state().currentStep(), OnboardingState::avatarStep);
    const auto fields = stored("profiles/u1").fields;
    EXPECT_EQ(fields.at("fullName").toString(), "Anna Berg");
    EXPECT_EQ(fields.at("username").toString(), "anna.b");
    // The update touches the names and leaves the role as it was.
    EXPECT_EQ(fields.at("role").toString(), "member");
}

TEST_F(OnboardingTest, FounderChoiceOpensTheSetUpSite)
{
    view(false);
    QList<QUrl> opened;
    LinkOpener::setHandler([&](const QUrl& url) { opened << url; });
    // Setting, and the site opened (none: the founder choice stays).
    const std::vector<std::pair<QString, QString>> rows = {
        {"", ""},
        {"https://", ""},
        {"keine Adresse", ""},
        {"https://einrichtung.example/start", "https://einrichtung.example/start"},
        {"  https://einrichtung.example/start \n", "https://einrichtung.example/start"},
    };
    for (const auto& [setting, site] : rows) {
        SCOPED_TRACE(setting.toStdString());
        opened.clear();
        Settings::shared().setValue(AuthScreenState::setupSiteKey, setting);
        state().setAdminRole(true);
        EXPECT_EQ(state().isAdminRole(), site.isEmpty());
        EXPECT_EQ(opened, site.isEmpty() ? QList<QUrl>() : QList<QUrl>({QUrl(site)}));
        state().setAdminRole(false);
    }
}

// --- Picture page ------------------------------------------------------------------

class AvatarStepTest : public OnboardingTest {
protected:
    AvatarStepTest()
    {
        // The port is known only once the server runs, so the address is put together here. Stored
        // pictures get addresses under it, and fetching one returns a JPEG.
        files->baseUrl = QStringLiteral("http://127.0.0.1:%1/o/").arg(server.serverPort());
        server.replies = {ReplyServer::reply(200, picture("JPEG"))};
    }
    // Picks a picture through the view's picker.
    void pick(const QByteArray& bytes)
    {
        // Writes the bytes to a file and lets the picker return its path, so the picture takes the
        // same way as one chosen by the user. A second call overwrites the file.
        QFile file(dir.filePath("bild"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        m_view->setAvatarPicker([this](QWidget*) { return dir.filePath("bild"); });
        m_view->pickAvatar();
    }
    ReplyServer server;
    testing_support::TempDir dir;
};

TEST_F(AvatarStepTest, WithoutAPictureTheStepOnlyMovesOn)
{
    view(true);
    state().setCurrentStep(OnboardingState::avatarStep);
    // What is no picture, or too much of one, is named, never just dropped.
    const QString unusable = "Dieses Bild kann nicht verwendet werden: Es ist zu groß (höchstens 30 MB) oder kein "
                             "lesbares Bild.";
    pick("kein Bild");
    // The verdict need not be there when pick() returns, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return state().errorMessage() == unusable; }));
    EXPECT_FALSE(state().selectedAvatarData());
    // A device without a size or an end is read only up to the limit.
    state().setCurrentStep(OnboardingState::avatarStep);
    m_view->setAvatarPicker([](QWidget*) { return QStringLiteral("/dev/zero"); });
    m_view->pickAvatar();
    drainEvents();
    EXPECT_FALSE(state().selectedAvatarData());
    EXPECT_EQ(state().errorMessage(), unusable);
    // Without a chosen picture nothing is uploaded and the page just moves on, even with an error
    // on show.
    state().uploadAvatarAndProceed();
    EXPECT_EQ(state().currentStep(), OnboardingState::churchStep);
    EXPECT_FALSE(state().isLoading());
    EXPECT_TRUE(files->puts.empty());

    // The "&" of the button's caption is no key: Alt+Space uploads nothing,
    // and the caption is read out whole.
    const auto buttons = m_view->page(OnboardingState::avatarStep)->findChildren<AuthUi::BusyButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_TRUE(buttons[0]->shortcut().isEmpty());
    EXPECT_EQ(buttons[0]->accessibleName(), "Profilbild speichern & Weiter");
}

TEST_F(AvatarStepTest, FailuresAreShownAndTheStepStays)
{
    view(true);
    state().setCurrentStep(OnboardingState::avatarStep);
    pick(picture("PNG"));
    ASSERT_TRUE(waitUntil([&] { return state().selectedAvatarData().has_value(); }));
    EXPECT_FALSE(state().selectedAvatarImage().isNull());

    files->putError = AppError {"Storage", 500, "Hochladen fehlgeschlagen."};
    state().uploadAvatarAndProceed();
    EXPECT_TRUE(state().isLoading());
    ASSERT_TRUE(settled());
    EXPECT_EQ(state().errorMessage(), "Hochladen fehlgeschlagen.");
    EXPECT_EQ(state().currentStep(), OnboardingState::avatarStep);

    // Stored, but the profile to name it in is missing: no success either.
    files->putError.reset();
    state().uploadAvatarAndProceed();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(state().errorMessage().isEmpty());
    EXPECT_EQ(state().currentStep(), OnboardingState::avatarStep);

    // The third try succeeds without picking again: the chosen picture survived both failures.
    put("profiles/u1", profileDoc("Anna Berg"));
    state().uploadAvatarAndProceed();
    ASSERT_TRUE(settled());
    EXPECT_EQ(state().errorMessage(), "");
    EXPECT_EQ(state().currentStep(), OnboardingState::churchStep);
    // The last entry belongs to the successful try, since earlier uploads may be recorded too.
    const auto& upload = files->puts.back();
    EXPECT_TRUE(upload.path.startsWith("avatars/u1_") && upload.path.endsWith(".jpg"));
    EXPECT_TRUE(upload.data.startsWith("\xFF\xD8\xFF")); // re-encoded, not the picked PNG
    EXPECT_TRUE(stored("profiles/u1").fields.at("avatarUrl").toString().startsWith(files->baseUrl));
}

// --- Congregation page -------------------------------------------------------------

class ChurchStepTest : public OnboardingTest {
protected:
    // The last congregation lacks its city. The list has to leave it out and still show the other
    // three.
    ChurchStepTest()
    {
        put("churches/c-markt", churchDoc("Gemeinde am Markt", "Marktplatz 1, Musterstadt"));
        put("churches/c-bethel", churchDoc("BETHEL", "Lindenweg 4"));
        put("churches/c-anker", churchDoc("Ankerkirche", ""));
        docdb::Map broken = churchDoc("Ohne Stadt", "Weg 1");
        broken.erase("city");
        put("churches/c-broken", broken);
    }
    QStringList names(const QList<Church>& churches)
    {
        QStringList out;
        for (const Church& church : churches)
            out << church.name;
        return out;
    }
    // Counts rows that are not hidden explicitly. The window is not shown in these tests, so
    // isVisible() would be false for each row.
    qsizetype shownRows()
    {
        const auto rows = m_view->page(OnboardingState::churchStep)->findChildren<OnboardingUi::ChurchRow*>();
        return std::count_if(rows.begin(), rows.end(), [](QWidget* row) { return !row->isHidden(); });
    }
    // Returns once the list is loaded, so tests may search or select at once.
    void open(bool signedIn)
    {
        view(signedIn);
        state().setCurrentStep(OnboardingState::churchStep); // loads the list
        ASSERT_TRUE(waitUntil([&] { return !state().isLoadingChurches(); }));
    }
};

TEST_F(ChurchStepTest, ListsSortsAndFilters)
{
    open(true);
    EXPECT_EQ(names(state().availableChurches()), QStringList({"Ankerkirche", "BETHEL", "Gemeinde am Markt"}));
    // A query is trimmed and compared without regard to case, anywhere in the name or address:
    // "kirche" finds "Ankerkirche" and "marktplatz" an address. Blanks alone count as no query.
    const std::vector<std::pair<QString, QStringList>> rows = {
        {"", {"Ankerkirche", "BETHEL", "Gemeinde am Markt"}},
        {" \n ", {"Ankerkirche", "BETHEL", "Gemeinde am Markt"}},
        {"bethel", {"BETHEL"}},
        {"  Bethel ", {"BETHEL"}},
        {"marktplatz", {"Gemeinde am Markt"}}, // in the address only
        {"kirche", {"Ankerkirche"}},
        {"<b>Zion</b>", {}},
    };
    for (const auto& [query, expected] : rows) {
        state().setChurchSearchQuery(query);
        EXPECT_EQ(names(state().filteredChurches()), expected) << query.toStdString();
        EXPECT_EQ(shownRows(), expected.size());
    }
    EXPECT_EQ(state().emptyChurchesText(), "Keine Gemeinde für '<b>Zion</b>' gefunden");
    // The echoed query is shown as typed, never as markup.
    const auto labels = m_view->page(OnboardingState::churchStep)->findChildren<QLabel*>();
    const auto echo = std::find_if(labels.begin(), labels.end(),
                                   [&](QLabel* label) { return label->text() == state().emptyChurchesText(); });
    ASSERT_NE(echo, labels.end());
    EXPECT_EQ((*echo)->textFormat(), Qt::PlainText);
    // An empty query switches to the other text, even though congregations are loaded; the text
    // goes by the query and not by the list.
    state().setChurchSearchQuery("");
    EXPECT_EQ(state().emptyChurchesText(), "Noch keine Gemeinden geladen");
}

TEST_F(ChurchStepTest, JoiningWritesTheProfileAndFailuresTakeTheMarkBack)
{
    open(true);
    put("profiles/u1", profileDoc("Anna Berg"));
    // The mark is set at once, before the write is answered, which is why a failure has to take it
    // back.
    state().selectChurch("c-bethel");
    EXPECT_EQ(state().selectedChurchId(), std::optional<QString>("c-bethel"));
    ASSERT_TRUE(waitUntil([&] { return stored("profiles/u1").fields.count("churchId") == 1; }));
    EXPECT_EQ(stored("profiles/u1").fields.at("churchId").toString(), "c-bethel");
    // Lets a late answer arrive, so that an error would be seen here.
    drainEvents();
    EXPECT_EQ(state().errorMessage(), "");

    // The profile is gone: the join fails, is shown, and the mark returns to
    // the congregation joined before.
    docdb::Mutation removal;
    removal.kind = docdb::Mutation::Kind::Delete;
    removal.path = "profiles/u1";
    ASSERT_FALSE(engine->applyCommitAndWait({removal}).error);
    state().selectChurch("c-anker");
    ASSERT_TRUE(waitUntil([&] { return !state().errorMessage().isEmpty(); }));
    EXPECT_EQ(state().selectedChurchId(), std::optional<QString>("c-bethel"));
    EXPECT_EQ(state().currentStep(), OnboardingState::churchStep);
}

TEST_F(ChurchStepTest, WithoutAnAccountNothingIsJoined)
{
    // Signed out, or signed in under an id that names no profile document.
    for (const QString& signedInAs : {QString(), QStringLiteral("u1/gruppen/g1")}) {
        SCOPED_TRACE(signedInAs.toStdString());
        // The view signs in account(uid), so changing the fixture's uid signs in under the odd id.
        // Appended to "profiles/" it would address a document in a subcollection, four segments
        // deep.
        if (!signedInAs.isEmpty())
            uid = signedInAs;
        open(!signedInAs.isEmpty());
        // The document exists, so a join that used the id as it is would succeed and leave a
        // churchId for the check below to find.
        put("profiles/u1/gruppen/g1", profileDoc("Anna Berg"));
        state().selectChurch("c-markt");
        drainEvents();
        EXPECT_EQ(state().errorMessage(), OnboardingState::signInToJoinMessage);
        EXPECT_FALSE(state().selectedChurchId());
        EXPECT_EQ(stored("profiles/u1/gruppen/g1").fields.count("churchId"), 0u);
    }
}

// --- The whole road ------------------------------------------------------------------

// A new member on the embedded accounts service: welcome, e-mail, profile,
// picture, congregation, features and done.
class NewMemberWalkTest : public HostedAccountsTest {
protected:
    NewMemberWalkTest()
    {
        files->baseUrl = QStringLiteral("http://127.0.0.1:%1/o/").arg(server.serverPort());
        server.replies = {ReplyServer::reply(200, picture("JPEG"))};
    }
    // The client service works on the same database as the accounts service, so the profile
    // created by registering is the one later steps update.
    DatabaseService database {db.get()};
    std::shared_ptr<FakeStorageBackend> files = std::make_shared<FakeStorageBackend>();
    StorageService storage {files};
    ReplyServer server;
};

TEST_F(NewMemberWalkTest, FromTheFirstPageToASignedInMember)
{
    Settings::shared().setValue(OnboardingState::onboardingKey, false);
    docdb::Mutation church;
    church.kind = docdb::Mutation::Kind::Set;
    church.path = "churches/demo";
    church.fields = churchDoc("Gemeinde am Markt", "Marktplatz 1");
    // Stored directly in the engine before the view exists, so the congregation page finds one
    // entry to load.
    ASSERT_FALSE(engine->applyCommitAndWait({church}).error);

    OnboardingView onboarding(*service, database, &storage);
    OnboardingState& state = onboarding.state();
    onboarding.bottomButton()->click();
    state.chooseEmail();
    state.form = form("neu@example.org", "sicheres-Passwort1", "sicheres-Passwort1", "Neu", "Mitglied", "neu");
    state.handleProfileCreation();
    // Waits for the page itself, as registering runs through the embedded service; the message
    // tells why if it does not come.
    ASSERT_TRUE(waitUntil([&] { return state.currentStep() == OnboardingState::avatarStep; }))
        << state.errorMessage().toStdString();
    // Kept for the end, where the same account must still be signed in.
    const QString uid = service->uid();
    ASSERT_FALSE(uid.isEmpty());

    testing_support::TempDir pictures;
    QFile file(pictures.filePath("ich.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(picture("PNG"));
    file.close();
    onboarding.setAvatarPicker([&](QWidget*) { return file.fileName(); });
    onboarding.pickAvatar();
    ASSERT_TRUE(waitUntil([&] { return state.selectedAvatarData().has_value(); }));
    state.uploadAvatarAndProceed();
    ASSERT_TRUE(waitUntil([&] { return state.currentStep() == OnboardingState::churchStep; }))
        << state.errorMessage().toStdString();

    ASSERT_TRUE(waitUntil([&] { return state.availableChurches().size() == 1; }));
    state.selectChurch("demo");
    // Checks the profile held by the accounts service, so the change has to come back from the
    // database and not just be written.
    ASSERT_TRUE(waitUntil([&] {
        return service->userProfile() && service->userProfile()->churchId == std::optional<QString>("demo");
    }));
    EXPECT_TRUE(service->userProfile()->avatarUrl.has_value());
    EXPECT_EQ(service->userProfile()->fullName, "Neu Mitglied");

    // Three clicks lead from the congregation page, step 4, over 5 to the last page, 6, and the
    // third finishes there.
    for (int i = 0; i < 3; ++i)
        onboarding.bottomButton()->click(); // "Weiter", "Weiter", "Starten"
    EXPECT_TRUE(Settings::shared().value(OnboardingState::onboardingKey).toBool());
    EXPECT_EQ(service->uid(), uid);
}

} // namespace
