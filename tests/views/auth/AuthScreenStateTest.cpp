/*
 * Runs the sign-in screen's state against a test account service: signing in, registering in three
 * steps, the founder role, Google sign-in and password reset. A test fills fields with setText(),
 * triggers an action and calls settled() before reading the message, because requests finish later
 * than the call that starts them. Checks placed before settled() describe the screen while a
 * request runs. Time comes from the member now, so the cooldown can be tested without waiting.
 */
#include "viewmodels/auth/AuthScreenState.h"

#include "core/utilities/LinkOpener.h"

#include "AuthTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

namespace {

using testing_support::waitUntil;
using Field = AuthScreenState::Field;
using Code = auth::AuthError::Code;

// The state gets its clock as a lambda over now, so a test moves time forward by assigning to now.
// Table tests build further screens without a clock of their own on the same service.
class AuthScreenStateTest : public HostedAccountsTest {
protected:
    AuthScreenState state{*service, [this] { return now; }};
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0));

    // Waits until neither kind of request is running and returns false if that takes too long. It
    // is true at once when nothing was started, so it does not prove that a request took place.
    bool settled() { return waitUntil([this] { return !state.isLoading() && !state.isResettingPassword(); }); }
    // Gives a missing message a visible text, so that a failed comparison shows it as such.
    QString error() const { return state.errorMessage().value_or(QStringLiteral("<none>")); }
    void fill(std::initializer_list<std::pair<Field, const char*>> values)
    {
        for (const auto& [field, text] : values)
            state.setText(field, QString::fromUtf8(text));
    }
    // A member registration filled in up to step 3.
    void registerUpToStep3(const char* email, const char* username = "anna")
    {
        // Expects a screen in sign-in mode, since toggling a registering one would leave
        // registration. The password fields stay untouched for the caller to fill.
        state.toggleMode();
        fill({{Field::FirstName, "Anna"}, {Field::LastName, "Berg"}, {Field::Username, username}});
        state.nextStep();
        fill({{Field::Email, email}});
        state.nextStep();
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(state.registrationStep(), 3) << error().toStdString();
    }
};

TEST_F(AuthScreenStateTest, EmailSignInShowsTheServiceMessagesAndKeepsTheInput)
{
    createAccount("anna@example.de", "geheim1");
    struct Case {
        const char* email;
        const char* password;
        QString expected;
    };
    const Case cases[] = {
        {"", "", message(Code::InvalidEmail)},
        {"niemand@example.de", "geheim1", message(Code::UserNotFound)},
        {"anna@example.de", "falsch", message(Code::WrongPassword)},
    };
    for (const Case& c : cases) {
        fill({{Field::Email, c.email}, {Field::Password, c.password}});
        state.handleAuthAction();
        EXPECT_TRUE(state.isLoading());
        ASSERT_TRUE(settled());
        EXPECT_EQ(error(), c.expected) << c.email;
        // A refused sign-in keeps both fields exactly as typed, the password included.
        EXPECT_EQ(state.text(Field::Email), QString::fromUtf8(c.email));
        EXPECT_EQ(state.text(Field::Password), QString::fromUtf8(c.password));
    }

    // The outer spaces show that the address is trimmed before it is sent.
    fill({{Field::Email, " anna@example.de "}, {Field::Password, "geheim1"}});
    state.handleAuthAction();
    EXPECT_FALSE(state.errorMessage()); // cleared when the request starts
    ASSERT_TRUE(settled());
    EXPECT_FALSE(state.errorMessage());
    // The end of loading and the new uid are waited for separately, so the test does not depend on
    // which comes first.
    ASSERT_TRUE(waitUntil([this] { return !service->uid().isEmpty(); }));
}

TEST_F(AuthScreenStateTest, ModeSwitchClearsMessagesAndRoleButKeepsInputAndBusyState)
{
    fill({{Field::Email, "a@b.de"}, {Field::FirstName, "Anna"}});
    // No password has been entered, so this request will end in an error, and it is still running
    // when the mode changes.
    state.handleAuthAction();
    state.toggleMode();
    EXPECT_TRUE(state.isRegistering());
    EXPECT_TRUE(state.isLoading()); // the mode switch stays usable while a request runs
    ASSERT_TRUE(settled());
    EXPECT_TRUE(state.errorMessage()); // the late result is still shown
    // Last name and username are empty, so the step is refused and leaves a message. The two
    // switches that follow have to clear it and return to the same mode.
    state.nextStep();
    state.toggleMode();
    state.toggleMode();
    EXPECT_EQ(state.registrationStep(), 1);
    EXPECT_FALSE(state.isAdminRole());
    EXPECT_FALSE(state.errorMessage());
    EXPECT_EQ(state.text(Field::Email), "a@b.de");
    EXPECT_EQ(state.text(Field::FirstName), "Anna");
    EXPECT_EQ(state.title(), "Konto erstellen");
    EXPECT_EQ(state.modeSwitchTitle(), "Bereits ein Konto? Hier anmelden");
}

TEST_F(AuthScreenStateTest, RegistrationStepChecks)
{
    // One character more than the 200 that are allowed.
    const std::string kLongName(201, 'n');
    // The limit covers the joined name: 195 + 5 for " Berg" is exactly 200 and still passes.
    const std::string kLongestFirstName(195, 'n'); // with " Berg": 200
    struct Case {
        bool founder;
        int step;
        // Applied only when the step under test has been reached. The texts are bare pointers, so
        // the two long strings above have to live as long as the table.
        std::vector<std::pair<Field, const char*>> change;
        const char* expected; // nullptr: the step advances
    };
    const Case cases[] = {
        {false, 1, {{Field::Username, "   "}}, "Bitte fülle Vorname, Nachname und Benutzername aus."},
        {false, 1, {{Field::LastName, ""}}, "Bitte fülle Vorname, Nachname und Benutzername aus."},
        {false, 1, {{Field::Username, "anna@example.de"}}, nullptr}, // its form is checked at registration
        {false, 2, {{Field::Email, "anna@example"}}, "Bitte gib eine gültige E-Mail-Adresse ein."},
        {false, 3, {{Field::ConfirmPassword, ""}}, "Bitte gib dein Passwort zur Bestätigung zweimal ein."},
        {false, 3, {{Field::ConfirmPassword, "geheim1 "}}, "Die Passwörter stimmen nicht überein."},
        {true, 1, {{Field::ChurchName, " "}}, "Bitte fülle die Verantwortlichen- und Gemeindefelder aus."},
        // Names as long as chats and bookings keep them (first and last name together).
        {false, 1, {{Field::FirstName, kLongName.c_str()}}, "Der Name darf höchstens 200 Zeichen lang sein."},
        {true, 1, {{Field::ResponsiblePersonName, kLongName.c_str()}}, "Der Name darf höchstens 200 Zeichen lang sein."},
        {false, 1, {{Field::FirstName, kLongestFirstName.c_str()}}, nullptr},
        {true, 2, {{Field::Address, "  "}}, "Bitte gib eine Adresse ein."},
        {true, 2, {{Field::Website, ""}, {Field::PhoneNumber, ""}}, nullptr},
        {true, 3, {{Field::Password, ""}}, "Bitte gib dein Passwort zur Bestätigung zweimal ein."},
    };
    // Holds the fields of both roles, so one set of values serves member and founder cases alike.
    const std::vector<std::pair<Field, const char*>> valid = {
        {Field::FirstName, "Anna"}, {Field::LastName, "Berg"}, {Field::Username, "anna"},
        {Field::ResponsiblePersonName, "Anna Berg"}, {Field::ChurchName, "Gemeinde am Markt"},
        {Field::Website, "https://markt.example.de"}, {Field::Address, "Markt 1"}, {Field::PhoneNumber, "0301234"},
        {Field::Email, "anna@example.de"}, {Field::Password, "geheim1"}, {Field::ConfirmPassword, "geheim1"}};
    for (const Case& c : cases) {
        // A fresh screen for each case, so that no message or step is carried over.
        AuthScreenState screen(*service);
        screen.toggleMode();
        screen.setAdminRole(c.founder); // no set-up site configured: the founder role stays
        for (const auto& [field, text] : valid)
            screen.setText(field, QString::fromUtf8(text));
        // The values in valid have to pass each earlier step: a refused step leaves the number as
        // it is, and the loop would not end.
        while (screen.registrationStep() < c.step)
            screen.nextStep();
        for (const auto& [field, text] : c.change)
            screen.setText(field, QString::fromUtf8(text));
        screen.nextStep();
        const std::string label = std::to_string(c.step) + (c.founder ? " founder" : " member");
        // A case without a message expects the next step. Those cases stay at steps 1 and 2,
        // because passing step 3 starts the registration and does not lead to a step 4.
        if (c.expected) {
            EXPECT_EQ(screen.errorMessage().value_or(QString()), QString::fromUtf8(c.expected)) << label;
            EXPECT_EQ(screen.registrationStep(), c.step) << label;
            EXPECT_FALSE(screen.isLoading()) << label;
        }
        else {
            EXPECT_FALSE(screen.errorMessage()) << label;
            EXPECT_EQ(screen.registrationStep(), c.step + 1) << label;
        }
    }
}

TEST_F(AuthScreenStateTest, StepsMoveBackAndForthAndNameTheMainButton)
{
    state.toggleMode();
    EXPECT_EQ(state.mainButtonTitle(), "Weiter");
    EXPECT_EQ(state.visibleFields(), (std::vector{Field::FirstName, Field::LastName, Field::Username}));
    fill({{Field::FirstName, "Anna"}, {Field::LastName, " "}, {Field::Username, "anna"}});
    // A last name of spaces adds nothing, not even the space between the names.
    EXPECT_EQ(state.fullName(), "Anna");
    state.nextStep();
    EXPECT_TRUE(state.errorMessage());
    state.setText(Field::LastName, "Berg");
    state.nextStep();
    EXPECT_EQ(state.stepText(), "Schritt 2 von 3");
    EXPECT_EQ(state.mainButtonTitle(), "Weiter");
    state.setText(Field::Email, "kein-at");
    state.nextStep();
    ASSERT_TRUE(state.errorMessage());
    // Going back removes the message that belonged to the step but keeps the rejected address for
    // correction.
    state.prevStep();
    EXPECT_EQ(state.registrationStep(), 1);
    EXPECT_FALSE(state.errorMessage());
    EXPECT_EQ(state.text(Field::Email), "kein-at");
    // Already at step 1, so this must do nothing.
    state.prevStep();
    EXPECT_EQ(state.registrationStep(), 1);
    // Step 1 is still filled in, so one call is enough to return to step 2.
    state.nextStep();
    state.setText(Field::Email, "anna@example.de");
    state.nextStep();
    EXPECT_EQ(state.mainButtonTitle(), "Konto erstellen");
    EXPECT_EQ(state.visibleFields(), (std::vector{Field::Password, Field::ConfirmPassword}));
}

TEST_F(AuthScreenStateTest, MemberRegistrationShowsServiceErrorsAndStaysOnTheLastStep)
{
    // Makes the first case's address taken.
    createAccount("belegt@example.de", "geheim1");
    struct Case {
        const char* email;
        const char* username;
        const char* password;
        QString expected;
    };
    // All three pass the screen's own checks and are refused only at registration. "123" is
    // entered the same way twice, and the username check at step 1 asks only for some text.
    const Case cases[] = {
        {"belegt@example.de", "anna", "geheim1", message(Code::EmailAlreadyInUse)},
        {"neu@example.de", "anna", "123", message(Code::WeakPassword)},
        {"neu@example.de", "anna@example.de", "geheim1",
         QStringLiteral("Bitte gib einen Namen, eine gültige E-Mail und einen öffentlichen Benutzernamen ohne "
                        "E-Mail-Adresse oder Telefonnummer ein.")},
    };
    for (const Case& c : cases) {
        AuthScreenState screen(*service);
        screen.toggleMode();
        screen.setText(Field::FirstName, "Anna");
        screen.setText(Field::LastName, "Berg");
        screen.setText(Field::Username, QString::fromUtf8(c.username));
        screen.nextStep();
        screen.setText(Field::Email, QString::fromUtf8(c.email));
        screen.nextStep();
        screen.setText(Field::Password, QString::fromUtf8(c.password));
        screen.setText(Field::ConfirmPassword, QString::fromUtf8(c.password));
        // On step 3 the same call that moved through the form sends the registration.
        screen.nextStep();
        EXPECT_TRUE(screen.isLoading());
        EXPECT_FALSE(screen.errorMessage()); // even an immediate refusal is shown a turn later
        ASSERT_TRUE(waitUntil([&] { return !screen.isLoading(); }));
        EXPECT_EQ(screen.errorMessage().value_or(QString()), c.expected) << c.email;
        EXPECT_EQ(screen.registrationStep(), 3);
    }
    // None of the refused attempts may leave a user signed in.
    EXPECT_TRUE(service->uid().isEmpty());
}

TEST_F(AuthScreenStateTest, SuccessfulRegistrationSignsInAndLeadsToOnboarding)
{
    // Starts as true, so the false read below can only come from the registration.
    ScopedSetting onboarded(QStringLiteral("hasCompletedOnboarding"), true);
    registerUpToStep3("neu@example.de");
    fill({{Field::Password, "geheim1"}, {Field::ConfirmPassword, "geheim1"}});
    state.nextStep();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(state.errorMessage());
    EXPECT_FALSE(service->uid().isEmpty());
    EXPECT_FALSE(Settings::shared().value(QStringLiteral("hasCompletedOnboarding")).toBool());
    // Reads the profile from the engine directly, so the check covers what was stored and not what
    // the screen holds.
    const auto profile = engine->readDocumentAndWait(QStringLiteral("profiles/") + service->uid());
    ASSERT_TRUE(profile.exists);
    EXPECT_EQ(UserProfile::fromDocument(service->uid(), profile.fields)->fullName, "Anna Berg");
}

TEST_F(AuthScreenStateTest, FounderRoleOpensTheSetupSiteOrEndsInTheRefusal)
{
    QList<QUrl> opened;
    // The handler is shared by the whole program and refers to the local list opened; it is
    // cleared again further down, before the list goes away.
    LinkOpener::setHandler([&](const QUrl& url) { opened << url; });
    {
        ScopedSetting site(AuthScreenState::setupSiteKey, QStringLiteral("https://einrichtung.example.org/start"));
        state.toggleMode();
        state.setAdminRole(true);
        // With a usable address the founder role is not kept: the site opens and the screen falls
        // back to the member role.
        EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://einrichtung.example.org/start"))});
        EXPECT_FALSE(state.isAdminRole());
        EXPECT_EQ(state.roleText(), "Mitglied");
    }
    // An address with another scheme or a bare word is not opened. The screen then keeps the
    // founder role and offers its own form.
    for (const char* invalid : {"", "javascript:alert(1)", "einrichtung"}) {
        ScopedSetting site(AuthScreenState::setupSiteKey, QString::fromLatin1(invalid));
        state.setAdminRole(true);
        EXPECT_TRUE(state.isAdminRole()) << invalid;
        // Back to member, so that the next value is again a real change of role.
        state.setAdminRole(false);
    }
    // Still the one address from the block above: none of the unusable values was opened.
    EXPECT_EQ(opened.size(), 1);
    LinkOpener::setHandler({});

    state.setAdminRole(true);
    EXPECT_EQ(state.roleText(), "Gemeindegründer");
    fill({{Field::ResponsiblePersonName, "Anna Berg"}, {Field::ChurchName, "Gemeinde am Markt"}});
    state.nextStep();
    EXPECT_EQ(state.visibleFields(), (std::vector{Field::Website, Field::Address, Field::PhoneNumber}));
    // Website and phone number stay empty; of the three fields on this step only the address is
    // required.
    fill({{Field::Address, "Markt 1"}});
    state.nextStep();
    fill({{Field::Email, "gruender@example.de"}, {Field::Password, "geheim1"}, {Field::ConfirmPassword, "geheim1"}});
    state.nextStep();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(error().contains(QStringLiteral("kein Konto"))) << error().toStdString();
    // The refusal must leave nothing behind, so the address is looked up among the accounts as
    // well.
    EXPECT_FALSE(accounts->findUserByEmail(QStringLiteral("gruender@example.de")).ok());
}

TEST_F(AuthScreenStateTest, GoogleSignInNeedsAWindowAndKeepsTheOldMessageUntilItsResult)
{
    state.handleGoogleSignIn(); // no window to show the sign-in over
    // Without a window the call returns without starting and without a message.
    EXPECT_FALSE(state.isLoading());
    EXPECT_FALSE(state.errorMessage());

    QWidget window;
    state.setPresentingWindow([&window] { return &window; });
    // The form is empty, so this fails and supplies the old message for the comparison.
    state.handleAuthAction(); // leaves an error behind
    ASSERT_TRUE(settled());
    const QString old = error();
    state.handleGoogleSignIn();
    EXPECT_TRUE(state.isLoading());
    // Sign-in by e-mail clears the message when it starts; this one leaves it until the result is
    // there.
    EXPECT_EQ(error(), old);
    ASSERT_TRUE(settled());
    EXPECT_EQ(error(), QStringLiteral("Die Client-ID für die Google-Anmeldung konnte nicht geladen werden."));
}

// --- Password reset -----------------------------------------------------------

class PasswordResetTest : public AuthScreenStateTest {
protected:
    // Has to be declared before functions, which asks it for its port: members are initialised in
    // the order of their declaration.
    ReplyServer server;
    ScopedSetting functions{QStringLiteral("functionsBaseUrl"),
                            QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())};
    // The text says nothing about whether an account exists. The reset tests create none and still
    // get it as the success message.
    const QString sent = QStringLiteral(
        "Falls für diese Adresse ein Konto vorhanden ist und ein Zurücksetzen möglich ist, erhältst du eine E-Mail. "
        "Bitte prüfe auch Spam und Werbung. Bei Google- oder SMS-Anmeldung kannst du dich weiterhin über diese "
        "Methode anmelden.");

    // Presses the button, waits, and returns the one message shown, an error before a success. A
    // press that is refused on the spot starts no request, so settled() returns immediately.
    QString press()
    {
        state.handleForgotPassword();
        settled();
        return state.errorMessage().value_or(state.successMessage().value_or(QString()));
    }
};

TEST_F(PasswordResetTest, SendsTheTrimmedAddressAndCoolsDownForAMinute)
{
    // One reply is listed, and it answers both requests this test makes.
    server.replies = {ReplyServer::reply(200, R"({"ok":true})")};
    EXPECT_EQ(press(), "Bitte gib zuerst eine gültige E-Mail-Adresse ein.");
    // An unusable address is refused on the screen and never reaches the server.
    EXPECT_TRUE(server.requests.isEmpty());

    state.setText(Field::Email, " anna@example.de \n");
    state.handleForgotPassword();
    EXPECT_TRUE(state.isResettingPassword());
    EXPECT_EQ(state.forgotPasswordTitle(), "E-Mail wird angefordert …");
    state.handleForgotPassword(); // ignored while one runs
    ASSERT_TRUE(settled());
    EXPECT_EQ(state.successMessage().value_or(QString()), sent);
    EXPECT_EQ(state.forgotPasswordTitle(), "Passwort vergessen?");
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(server.requests[0]).object().value("email").toString(), "anna@example.de");

    const QString wait = QStringLiteral("Bitte warte noch %1 Sekunden, bevor du eine weitere E-Mail anforderst.");
    // Half a second has passed and 59.5 seconds are left, which is shown as 60: the rest is
    // rounded up.
    now = now.addMSecs(500);
    EXPECT_EQ(press(), wait.arg(60));
    state.toggleMode();
    state.toggleMode(); // the cooldown survives the mode switch
    state.setText(Field::Email, "bert@example.de");
    now = now.addSecs(30);
    // 30.5 seconds have passed, so 29.5 remain and 30 is shown. The other address does not help,
    // since the cooldown belongs to the screen and not to the address.
    EXPECT_EQ(press(), wait.arg(30));
    state.setText(Field::Email, "bert");
    // The address is checked before the cooldown, so a wrong one gets its own message even during
    // the wait.
    EXPECT_EQ(press(), "Bitte gib zuerst eine gültige E-Mail-Adresse ein.");
    state.setText(Field::Email, "bert@example.de");
    // 0.5 + 30 + 29.5 makes exactly 60 seconds, and at that instant the next request is already
    // allowed.
    now = now.addMSecs(29500);
    EXPECT_EQ(press(), sent);
    EXPECT_EQ(server.requests.size(), 2);
}

TEST_F(PasswordResetTest, AFailureShowsTheServerTextAndAllowsARetryAtOnce)
{
    // The first reply brings its own text, which is passed on unchanged, tags included. The second
    // has status 200 but ok false and no text, so it counts as a failure and gets the general
    // message.
    server.replies = {ReplyServer::reply(429, R"({"ok":false,"error":"<b>Zu viele Anfragen</b>"})"),
                      ReplyServer::reply(200, R"({"ok":false})"), ReplyServer::reply(200, R"({"ok":true})")};
    state.setText(Field::Email, "anna@example.de");
    EXPECT_EQ(press(), "<b>Zu viele Anfragen</b>");
    EXPECT_EQ(press(), "Die E-Mail konnte gerade nicht angefordert werden.");
    EXPECT_FALSE(state.resetCooldownUntil());
    // The clock has not moved since the failures, so this press would be refused if one of them
    // had started the cooldown.
    EXPECT_EQ(press(), sent);
    EXPECT_EQ(server.requests.size(), 3);
}

TEST_F(PasswordResetTest, ANewErrorReplacesTheGreenNotice)
{
    server.replies = {ReplyServer::reply(200, R"({"ok":true})")};
    state.setText(Field::Email, "anna@example.de");
    EXPECT_EQ(press(), sent);
    // The Google sign-in keeps the messages while it runs; its failure is
    // then the only message under the form.
    QWidget window;
    state.setPresentingWindow([&window] { return &window; });
    state.handleGoogleSignIn();
    EXPECT_EQ(state.successMessage().value_or(QString()), sent);
    ASSERT_TRUE(settled());
    EXPECT_EQ(error(), QStringLiteral("Die Client-ID für die Google-Anmeldung konnte nicht geladen werden."));
    EXPECT_FALSE(state.successMessage());
}

// A member the host signs out (her password changed or reset on another
// device ended her sessions) is told why, on the screen shown when it
// happens and on one made afterwards; signing in again, or her own
// sign-out, leaves no such word.
TEST_F(AuthScreenStateTest, AMemberTheHostSignedOutIsToldWhy)
{
    const QString expired = QStringLiteral("Deine Sitzung ist abgelaufen. Bitte melde dich erneut an.");
    const QString email = QStringLiteral("anna@example.de");
    // Changed by each case, so that the next signIn() uses the password then in force: geheim1,
    // geheim1x, geheim1xy.
    QString password = QStringLiteral("geheim1");
    createAccount(email, password);
    const auto signIn = [&] {
        // The temporary behind constData() lives until the end of this statement, which covers the
        // whole call of fill().
        fill({{Field::Email, "anna@example.de"}, {Field::Password, password.toUtf8().constData()}});
        state.handleAuthAction();
        EXPECT_TRUE(settled());
        EXPECT_TRUE(waitUntil([this] { return !service->uid().isEmpty(); })) << error().toStdString();
    };
    struct Case {
        const char* what;
        // Gets the uid as an argument because it is taken while the member is still signed in.
        std::function<void(const QString& uid)> endSessions;
    };
    const Case cases[] = {
        {"password changed elsewhere",
         [&](const QString& uid) {
             EXPECT_TRUE(accounts->changePassword(uid, password, password + "x").ok());
             password += "x";
         }},
        {"password reset",
         [&](const QString&) {
             const auto code = accounts->createPasswordResetCode(email);
             ASSERT_TRUE(code);
             // The call returns an error if there is one, so a false result means that the reset
             // worked.
             EXPECT_FALSE(accounts->confirmPasswordReset(*code, password + "y"));
             password += "y";
         }},
    };
    for (const Case& c : cases) {
        signIn();
        // From the second case on, this also shows that signing in again has removed the earlier
        // notice.
        EXPECT_FALSE(state.errorMessage()) << c.what;
        c.endSessions(service->uid());
        // The next renewal of the session is refused: the host's text stays.
        client->getIdToken(true, [](const auth::Result<QString>&) { });
        ASSERT_TRUE(waitUntil([this] { return service->uid().isEmpty(); })) << c.what;
        EXPECT_EQ(error(), expired) << c.what;
        // Made after the session ended, so it cannot have seen it happen; the reason must come
        // from the service.
        AuthScreenState later(*service);
        EXPECT_EQ(later.errorMessage().value_or(QString()), expired) << c.what;
    }

    signIn();
    service->signOut();
    ASSERT_TRUE(waitUntil([this] { return service->uid().isEmpty(); }));
    // A new screen after her own sign-out must not show the notice, although the same service had
    // given it out before.
    AuthScreenState afterOwnSignOut(*service);
    EXPECT_FALSE(afterOwnSignOut.errorMessage());
}

} // namespace
