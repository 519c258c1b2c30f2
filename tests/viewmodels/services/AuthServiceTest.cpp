/*
 * Checks account handling against a fake sign-in backend, a database on a test engine and a local
 * reply server. A test sets what the backend will answer, calls start to create the service, and
 * then runs an operation with an Outcome that records its completion. Input errors are expected to
 * complete within the call, while backend and network answers need the event loop. Tests then look
 * at the recorded error, at what reached the backend and at the profile document left in the
 * store. Settings are shared by the whole process, so they are set and removed around single
 * checks.
 */
#include "platform/functions/FunctionsClient.h"
#include "services/AuthService.h"

#include "core/Settings.h"

#include "../ViewModelTestSupport.h"

#include <QPointer>

#include <QJsonDocument>
#include <QJsonObject>


namespace {

using testing_support::waitUntil;

// One completion, recorded.
struct Outcome {
    // Set by any completion and used for waiting; the counter below is what can show that a
    // completion ran exactly once.
    bool called = false;
    int calls = 0;
    std::optional<AppError> error;
    // The callback writes into this object, so the Outcome must stay in place until the answer has
    // come.
    AuthService::Completion callback()
    {
        return [this](const std::optional<AppError>& e) {
            called = true;
            ++calls;
            error = e;
        };
    }
};

class AuthServiceTest : public EngineFixture {
protected:
    // Tests begin signed out; the account comes from the backend once the service is started.
    AuthServiceTest() { uid.clear(); }

    // Shared with the service, so a test can go on changing answers and reading the recorded calls
    // after start.
    std::shared_ptr<FakeAuthBackend> backend = std::make_shared<FakeAuthBackend>();
    std::unique_ptr<AuthService> auth;

    // Call this after setting backend->user if the test is to begin signed in. The service is
    // created here, not in the constructor, to leave room for that.
    void start()
    {
        // Reads and commits carry the signed-in account, as the hosts set it.
        // The first answer comes through the event loop, perhaps after the test.
        backend->addAuthStateListener([database = QPointer<docdb::Database>(db.get())](const std::optional<auth::User>& user) {
            if (database)
                database->setAuthUid(user ? user->uid : QString());
        });
        auth = std::make_unique<AuthService>(backend, db.get());
        testing_support::drainEvents();
    }
    // Waits for the completion only. Whether it brought an error is for the test to check.
    bool run(Outcome& outcome) { return waitUntil([&] { return outcome.called; }); }
};

TEST_F(AuthServiceTest, FollowsTheAccountAndItsProfile)
{
    put("profiles/a", UserProfile {std::nullopt, "anna", "Anna A", "member", {}, {}, {100, 0}, {}}.toDocument());
    put("profiles/b", {{"username", "bert"}}); // not a profile
    backend->user = account("a");
    start();
    int events = 0;
    QObject::connect(auth.get(), &AuthService::profileEventReceived, [&] { ++events; });
    ASSERT_TRUE(waitUntil([&] { return auth->hasUserProfile(); }));
    EXPECT_EQ(auth->userProfile()->fullName, "Anna A");
    EXPECT_EQ(auth->userProfile()->id, "a");

    // Switching accounts clears the profile before the new account shows.
    bool profileClearedFirst = false;
    // The state is recorded inside the signal, since a look after the switch could not tell
    // whether the profile was cleared before or after the new account was announced.
    QObject::connect(auth.get(), &AuthService::currentUserChanged,
                     [&] { profileClearedFirst = !auth->hasUserProfile(); });
    backend->setUser(account("b"));
    EXPECT_TRUE(profileClearedFirst);
    EXPECT_EQ(auth->uid(), "b");
    // An undecodable profile stays absent but still counts as an arrival.
    const int before = events;
    // The profile of b lacks required fields and never becomes visible, so the event counter is
    // the only sign that its document has been read.
    ASSERT_TRUE(waitUntil([&] { return events > before; }));
    EXPECT_FALSE(auth->hasUserProfile());

    // Account and profile are gone when the call returns; nothing is awaited before the checks.
    auth->signOut();
    EXPECT_EQ(auth->uid(), "");
    EXPECT_FALSE(auth->hasUserProfile());
}

TEST_F(AuthServiceTest, ProfileFollowsItsDocumentWhileSignedIn)
{
    put("profiles/a", UserProfile {std::nullopt, "anna", "Anna A", "member", {}, {}, {100, 0}, {}}.toDocument());
    backend->user = account("a");
    start();
    ASSERT_TRUE(waitUntil([&] { return auth->hasUserProfile(); }));
    // Another callback for the same account re-attaches the listener without
    // clearing the profile first.
    backend->setUser(account("a"));
    // Looked at without waiting: had the new listener started from an empty profile, this would
    // fail.
    EXPECT_TRUE(auth->hasUserProfile());
    // A deleted document leaves the account signed in without a profile.
    docdb::Mutation remove;
    remove.kind = docdb::Mutation::Kind::Delete;
    remove.path = "profiles/a";
    // The commit goes straight to the engine and not through the service, so only the profile
    // listener can bring the news.
    ASSERT_FALSE(engine->applyCommitAndWait({remove}).error);
    ASSERT_TRUE(waitUntil([&] { return !auth->hasUserProfile(); }));
    EXPECT_EQ(auth->uid(), "a");
}

// Refused input must be answered before the backend is asked. Valid input creates the account
// first and then its profile under the new uid.
TEST_F(AuthServiceTest, RegisterMemberChecksInputAndWritesTheProfile)
{
    start();
    const char* message = "Bitte gib einen Namen, eine gültige E-Mail und einen öffentlichen Benutzernamen ohne "
                          "E-Mail-Adresse oder Telefonnummer ein.";
    // Each row has a single fault: a domain without a dot, a blank name, a username with "@" and a
    // username that is a phone number. All four give the same message.
    const std::vector<std::array<QString, 3>> refused = {
        {"anna@example", "Anna", "anna"}, {"anna@example.de", "   ", "anna"}, {"anna@example.de", "Anna", "a@b"},
        {"anna@example.de", "Anna", "+4917012345"}};
    for (const auto& [email, name, username] : refused) {
        Outcome outcome;
        auth->registerMember(email, "geheim1", name, username, outcome.callback());
        EXPECT_TRUE(outcome.called); // at once
        EXPECT_EQ(outcome.error, (AppError {"AuthService", 400, QString::fromUtf8(message)}));
    }
    // Still empty after four refusals, so no account was requested for any of them.
    EXPECT_TRUE(backend->lastEmail.isEmpty());

    // Set to true beforehand, so that the false at the end proves the registration has reset it.
    Settings::shared().setValue("hasCompletedOnboarding", true);
    Outcome outcome;
    auth->registerMember(" neu@example.de ", "geheim1", " Neue Person ", " neu ", outcome.callback());
    ASSERT_TRUE(run(outcome));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(backend->lastEmail, "neu@example.de");
    const auto doc = stored("profiles/new-member");
    ASSERT_TRUE(doc.exists);
    const auto profile = UserProfile::fromDocument("new-member", doc.fields);
    ASSERT_TRUE(profile);
    // Name and username keep their outer spaces in the document, while the email above reached the
    // backend trimmed.
    EXPECT_EQ(profile->fullName, " Neue Person ");
    EXPECT_EQ(profile->username, " neu ");
    EXPECT_EQ(profile->role, "member");
    EXPECT_FALSE(profile->churchId);
    EXPECT_FALSE(Settings::shared().value("hasCompletedOnboarding").toBool());
}

TEST_F(AuthServiceTest, SignInTrimsAndPassesErrorsOn)
{
    start();
    Outcome outcome;
    auth->signIn(" anna@example.de\n", " pw ", outcome.callback());
    ASSERT_TRUE(run(outcome));
    EXPECT_EQ(backend->lastEmail, "anna@example.de");
    // The backend's refusal arrives as the AppError made by the shared conversion, without a text
    // of the service's own.
    EXPECT_EQ(outcome.error, AuthBackend::toAppError(auth::AuthError::of(auth::AuthError::Code::WrongPassword)));

    Outcome admin;
    // Registering an admin is refused within the call with 403, whatever the input.
    auth->registerAdmin("a@b.de", "x", "n", "c", "w", "a", "p", admin.callback());
    ASSERT_TRUE(admin.called);
    EXPECT_EQ(admin.error->code, 403);
    Settings::shared().setValue("setupSiteUrl", "https://einrichtung.example.org/start");
    Outcome named;
    auth->registerAdmin("a@b.de", "x", "n", "c", "w", "a", "p", named.callback());
    ASSERT_TRUE(named.called);
    // With a setup site configured the message names its host only; the "/start" of the address is
    // left out.
    EXPECT_EQ(named.error->message, "Neue Gemeinden werden mit einem Einrichtungscode auf einrichtung.example.org "
                                    "eingerichtet. Es wurde kein Konto angelegt.");
    Settings::shared().remove("setupSiteUrl");
}

// The caller gets either an id or an error in all three cases. A successful answer with an empty
// id is turned into error 500, so nobody goes on to ask for a code that can't be checked.
TEST_F(AuthServiceTest, PhoneCodeRequestAlwaysAnswers)
{
    start();
    struct Case {
        auth::Result<QString> answer;
        std::optional<QString> id;
        std::optional<int> code;
    };
    const std::vector<Case> cases = {
        {QString("verification-1"), QString("verification-1"), std::nullopt},
        {QString(), std::nullopt, 500},
        {auth::AuthError::of(auth::AuthError::Code::InvalidPhoneNumber), std::nullopt,
         int(auth::AuthError::Code::InvalidPhoneNumber)},
    };
    for (const Case& c : cases) {
        backend->phoneResult = c.answer;
        bool called = false;
        std::optional<QString> id;
        std::optional<AppError> error;
        auth->sendSMSCode(" +49 170 1234567 ", [&](const std::optional<QString>& i, const std::optional<AppError>& e) {
            called = true;
            id = i;
            error = e;
        });
        ASSERT_TRUE(waitUntil([&] { return called; }));
        // Outer spaces are removed, those between the digits stay.
        EXPECT_EQ(backend->lastPhone, "+49 170 1234567");
        EXPECT_EQ(id, c.id);
        // Absent errors are compared as absent codes, so one line covers success and failure.
        EXPECT_EQ(error ? std::optional(error->code) : std::nullopt, c.code);
    }
}

TEST_F(AuthServiceTest, FirstCredentialSignInCreatesTheProfileOnce)
{
    start();
    Outcome first;
    auth->verifySMSCode("verification-1", " 123456 ", first.callback());
    ASSERT_TRUE(run(first));
    EXPECT_FALSE(first.error);
    // The code is handed on exactly as typed, spaces included.
    EXPECT_EQ(backend->lastCredential->code, " 123456 ");
    auto profile = UserProfile::fromDocument("phone-user-1234", stored("profiles/phone-user-1234").fields);
    ASSERT_TRUE(profile);
    // The name is built from a prefix and the first eight characters of the uid: "phone-user-1234"
    // gives "phone-us".
    EXPECT_EQ(profile->username, "mitglied_phone-us");
    EXPECT_EQ(profile->fullName, "Neues Mitglied");
    EXPECT_FALSE(profile->avatarUrl);

    // A second sign-in leaves the document alone.
    put("profiles/phone-user-1234", UserProfile {std::nullopt, "x", "Geändert", "admin", {}, {}, {5, 0}, {}}.toDocument());
    Outcome second;
    // A name is passed along this time. The document exists already, so neither this name nor a
    // default may replace the stored one.
    auth->signInWithCredential(auth::AuthCredential::phone("v", "1"), QString("Anderer Name"), second.callback());
    ASSERT_TRUE(run(second));
    EXPECT_FALSE(second.error);
    EXPECT_EQ(stored("profiles/phone-user-1234").fields.at("fullName"), docdb::Value("Geändert"));
}

// A given name wins even when it is empty; only an absent one lets the account's display name
// through. The uid "abc" is shorter than eight characters and is used whole.
TEST_F(AuthServiceTest, FirstSignInProfileNames)
{
    const auth::User google {"abc", "g@example.de", "Google Name", "https://img.test/p.jpg", {}, "google.com"};
    const docdb::Timestamp now {1, 0};
    EXPECT_EQ(AuthService::firstSignInProfile(google, std::nullopt, now).fullName, "Google Name");
    EXPECT_EQ(AuthService::firstSignInProfile(google, QString(), now).fullName, "");
    EXPECT_EQ(AuthService::firstSignInProfile(google, QString("Gegeben"), now).fullName, "Gegeben");
    EXPECT_EQ(AuthService::firstSignInProfile(google, std::nullopt, now).avatarUrl, "https://img.test/p.jpg");
    EXPECT_EQ(AuthService::firstSignInProfile(google, std::nullopt, now).username, "mitglied_abc");
}

TEST_F(AuthServiceTest, GoogleSignInErrors)
{
    start();
    // Without a client id there is nothing to open a sign-in with, so the error comes within the
    // call.
    backend->clientId.clear();
    Outcome noClient;
    auth->signInWithGoogle(nullptr, noClient.callback());
    ASSERT_TRUE(noClient.called);
    EXPECT_EQ(noClient.error->code, 500);

    backend->clientId = "id";
    // The sign-in itself succeeds here but brings no id token, which is reported as an error of
    // its own.
    backend->googleResult = auth::GoogleSignIn::Account {};
    Outcome noToken;
    auth->signInWithGoogle(nullptr, noToken.callback());
    ASSERT_TRUE(run(noToken));
    EXPECT_EQ(noToken.error, (AppError {"AuthService", 500, "Google ID Token konnte nicht geladen werden."}));

    // The Google account and the signed-in user carry different names, so the stored profile shows
    // which is used: the one from the Google account.
    backend->googleResult = auth::GoogleSignIn::Account {"id-token", "access", "Gerda Google", "g@x.de", {}};
    backend->credentialUser = auth::User {"google-uid", "g@x.de", "Anzeigename", {}, {}, "google.com"};
    Outcome ok;
    auth->signInWithGoogle(nullptr, ok.callback());
    ASSERT_TRUE(run(ok));
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(backend->lastCredential->idToken, "id-token");
    EXPECT_EQ(stored("profiles/google-uid").fields.at("fullName"), docdb::Value("Gerda Google"));
}

TEST_F(AuthServiceTest, AccountChangeDuringTheProfileCheckCancels)
{
    start();
    // Swaps the current user just before the credential is answered, so the sign-in returns for
    // one account while another is already current.
    backend->beforeCredentialAnswer = [this] { backend->user = account("someone-else"); };
    Outcome outcome;
    auth->verifySMSCode("v", "1", outcome.callback());
    ASSERT_TRUE(run(outcome));
    // The cancellation must be the one and only answer, and no profile may be written for the
    // account that was left behind.
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error->code, -999);
    EXPECT_FALSE(stored("profiles/phone-user-1234").exists);
}

// Success needs both status 200 and a JSON object with ok set to true. The status becomes the
// error code even when it is 200, and the server's own text is used if there is one, else the
// fallback.
TEST_F(AuthServiceTest, ResetPasswordReadsTheFunctionsReply)
{
    start();
    ReplyServer server;
    Settings::shared().setValue("functionsBaseUrl", QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
    struct Case {
        QByteArray reply;
        std::optional<AppError> error;
    };
    const QString fallback = "Die E-Mail konnte gerade nicht angefordert werden.";
    const std::vector<Case> cases = {
        {ReplyServer::reply(200, R"({"ok":true})"), std::nullopt},
        {ReplyServer::reply(200, R"({"ok":false,"error":"Zu viele Anfragen."})"),
         AppError {"AuthService", 200, "Zu viele Anfragen."}},
        {ReplyServer::reply(429, ""), AppError {"AuthService", 429, fallback}},
        {ReplyServer::reply(500, R"({"ok":true})"), AppError {"AuthService", 500, fallback}},
        {ReplyServer::reply(200, R"(["ok"])"), AppError {"AuthService", 200, fallback}},
    };
    for (const Case& c : cases) {
        server.replies = {c.reply};
        Outcome outcome;
        auth->resetPassword("  anna@example.de\n", outcome.callback());
        // A valid address is answered only through the event loop, never within the call.
        EXPECT_FALSE(outcome.called);
        ASSERT_TRUE(run(outcome));
        EXPECT_EQ(outcome.error, c.error);
    }
    // The request carries the trimmed address.
    EXPECT_EQ(QJsonDocument::fromJson(server.requests.first()).object(),
              (QJsonObject {{"kind", "reset"}, {"email", "anna@example.de"}}));

    Outcome invalid;
    auth->resetPassword("anna@", invalid.callback());
    ASSERT_TRUE(invalid.called);
    EXPECT_EQ(invalid.error, (AppError {"AuthService", 400, "Bitte gib eine gültige E-Mail-Adresse ein."}));
    // Still one request per case, so the invalid address was refused without asking the server.
    EXPECT_EQ(server.requests.size(), qsizetype(cases.size()));
}

TEST(AuthServiceAddresses, TheSettingElseTheRunningServices)
{
    // Removed first, since a value left in the shared settings would win over the running client.
    Settings::shared().remove("functionsBaseUrl");
    functions::FunctionsClient running(QUrl("http://127.0.0.1:4711/functions"));
    functions::FunctionsClient::setInstance(&running);
    EXPECT_EQ(AuthService::resetPasswordUrl(), QUrl("http://127.0.0.1:4711/functions/vantorellAuthEmail"));
    // Derived from the running client's host and port; its "/functions" path is dropped here,
    // while the password address above keeps it.
    EXPECT_EQ(AuthService::setupSiteUrl(), QUrl("http://127.0.0.1:4711/einrichtung"));
    Settings::shared().setValue("setupSiteUrl", " https://einrichtung.example.org/start ");
    EXPECT_EQ(AuthService::setupSiteUrl(), QUrl("https://einrichtung.example.org/start"));
    Settings::shared().remove("setupSiteUrl");
    // The trailing slash must not lead to a double one in the joined address.
    Settings::shared().setValue("functionsBaseUrl", "https://functions.example.org/");
    EXPECT_EQ(AuthService::resetPasswordUrl(), QUrl("https://functions.example.org/vantorellAuthEmail"));
    // The client is a local variable, so the global pointer has to be cleared before it goes out
    // of scope.
    functions::FunctionsClient::setInstance(nullptr);
    Settings::shared().remove("functionsBaseUrl");
}

} // namespace
