/*
 * Runs the account engine and the client built on it through password, phone and Google sign-in,
 * token refresh, password changes and the slowing of failed attempts. The fixture opens an engine
 * on a temporary folder and puts a client in front of it. Both are given the same hand-moved
 * clock, so expiry is reached by adding seconds instead of waiting. Client calls answer through a
 * callback that waitFor turns into a returned Result, while engine calls return theirs directly. A
 * restart is played by dropping client and engine and opening them again on the same folder, so
 * what still holds afterwards must have come from files.
 */
#include "HostedTestSupport.h"

#include "platform/auth/AttemptThrottle.h"
#include "platform/auth/AuthClient.h"
#include "platform/auth/NetworkAddress.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace auth;
using hosted_test::waitFor;
using Code = AuthError::Code;

namespace {

// The file's mode bits, as `ls -l` shows them.
int unixMode(const QString& path)
{
    // The struct keyword is needed here, because the function stat hides the type of the same
    // name.
    struct stat info {};
    // The mask drops the file type bits, so a regular file readable and writable by its owner
    // alone compares equal to 0600. A failed stat gives -1, which equals no mode, so a missing
    // file fails the check instead of passing it.
    return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// GoogleTest builds a new fixture object for each test, so accounts, sessions and clock changes do
// not carry over from one test to the next.
class AuthTest : public ::testing::Test {
protected:
    // Opens the engine with an empty Google configuration. The Google fixture overrides this to
    // pass in its own issuer.
    void SetUp() override { startEngine(); }

    // Also called in mid-test to play a restart; the caller then resets client and engine first.
    // It returns void because ASSERT_TRUE can only be used in such a function. A failed open
    // returns before a client is made on a null engine.
    void startEngine(AuthEngine::GoogleConfig google = {})
    {
        AuthEngine::Options options;
        options.dataFolder = dir.filePath("data");
        options.clock = clock.clock();
        options.google = google;
        // Text messages go to a file under the data folder, which is where lastSmsCode picks up
        // the code a user would read on the phone.
        options.smsSender = std::make_shared<OutboxSmsSender>(outboxPath(), clock.clock());
        QString error;
        engine = AuthEngine::open(options, &error);
        ASSERT_TRUE(engine) << error.toStdString();
        client = makeClient();
    }

    // Each client made here uses the same session file, so a new one takes up the session its
    // predecessor stored. Without an argument the client has no Google settings, even when the
    // engine has some.
    std::unique_ptr<AuthClient> makeClient(GoogleSignIn::Config google = {})
    {
        AuthClient::Options options;
        options.sessionPath = dir.filePath("session.json");
        options.clock = clock.clock();
        options.google = google;
        return std::make_unique<AuthClient>(engine, options);
    }

    QString outboxPath() const { return dir.filePath("data/outbox/sms.txt"); }

    Result<User> signIn(const QString& email, const QString& password)
    {
        return waitFor<Result<User>>([&](auto done) { client->signIn(email, password, done); });
    }
    Result<User> createUser(const QString& email, const QString& password)
    {
        return waitFor<Result<User>>([&](auto done) { client->createUser(email, password, done); });
    }
    // Without force the client may answer from its cached token. With force it has to go to the
    // engine, which is how a test finds out that a session was ended there.
    Result<QString> idToken(bool force = false)
    {
        return waitFor<Result<QString>>([&](auto done) { client->getIdToken(force, done); });
    }
    // The last code written to the SMS outbox.
    QString lastSmsCode() const
    {
        QFile file(outboxPath());
        file.open(QIODevice::ReadOnly);
        // Empty parts are skipped so that a line break at the end of the file does not count as
        // the last line. With no file or an empty one the list is empty, and so is the returned
        // code.
        const auto lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // The word boundaries accept six digits standing alone and pass over longer runs: the
        // twelve digits of +491511234567 in the same line do not match, while a separate 123456
        // does.
        static const QRegularExpression code(QStringLiteral("\\b(\\d{6})\\b"));
        return lines.isEmpty() ? QString() : code.match(lines.last()).captured(1);
    }

    // Members are destroyed in reverse order: the client first, then the fixture's hold on the
    // engine, then the clock, and last the folder their files lie in.
    testing_support::TempDir dir;
    hosted_test::ManualClock clock;
    std::shared_ptr<AuthEngine> engine;
    std::unique_ptr<AuthClient> client;
};

TEST_F(AuthTest, EmailAccountsAndTheirErrors)
{
    const auto created = createUser(QStringLiteral("  Anna.Berg@Example.org "), QStringLiteral("geheim123"));
    ASSERT_TRUE(created.ok()) << created.error->message.toStdString();
    // Blanks around the address are removed but its capitals are kept as typed. Comparison ignores
    // case, as the first row below and the later sign-in in capitals show.
    EXPECT_EQ(created.value->email, QStringLiteral("Anna.Berg@Example.org"));
    ASSERT_TRUE(client->currentUser());
    EXPECT_EQ(client->currentUser()->uid, created.value->uid);
    EXPECT_EQ(client->currentUser()->providerId, QStringLiteral("password"));

    struct Case {
        const char* name;
        bool create;
        QString email;
        QString password;
        Code expected;
    };
    // The rows lean on the account created above: "address in use" and "wrong password" need it to
    // exist. No row may succeed, since a success would replace the signed-in user that the
    // sign-out further down expects.
    const Case cases[] = {
        {"address in use, other case", true, QStringLiteral("anna.berg@example.ORG"), QStringLiteral("anders123"), Code::EmailAlreadyInUse},
        {"weak password", true, QStringLiteral("neu@example.org"), QStringLiteral("12345"), Code::WeakPassword},
        {"invalid address", true, QStringLiteral("kein-at.example.org"), QStringLiteral("geheim123"), Code::InvalidEmail},
        // Addresses that look like another's.
        {"domain with a trailing dot", true, QStringLiteral("anna.berg@example.org."), QStringLiteral("geheim123"), Code::InvalidEmail},
        {"invisible character", true, QStringLiteral("anna.berg@example.org\u200b"), QStringLiteral("geheim123"), Code::InvalidEmail},
        {"full-width letter", true, QStringLiteral("\uff41nna.berg@example.org"), QStringLiteral("geheim123"), Code::InvalidEmail},
        {"empty domain label", true, QStringLiteral("anna.berg@example..org"), QStringLiteral("geheim123"), Code::InvalidEmail},
        {"wrong password", false, QStringLiteral("anna.berg@example.org"), QStringLiteral("falsch123"), Code::WrongPassword},
        {"unknown account", false, QStringLiteral("niemand@example.org"), QStringLiteral("geheim123"), Code::UserNotFound},
    };
    for (const auto& c : cases) {
        const auto result = c.create ? createUser(c.email, c.password) : signIn(c.email, c.password);
        ASSERT_TRUE(result.error) << c.name;
        EXPECT_EQ(result.error->code, c.expected) << c.name;
        EXPECT_FALSE(result.error->message.isEmpty()) << c.name;
    }

    // Listeners hear of the sign-out while the account is still signed in.
    std::optional<QString> signedInDuringNotice;
    // The optional tells two failures apart: unset means the signal did not come before signOut
    // returned, an empty string means it came when the user was already gone. Connected without a
    // context object, the lambda runs inside the emit.
    QObject::connect(client.get(), &auth::AuthClient::aboutToSignOut, [&](const QString& uid) {
        EXPECT_EQ(uid, created.value->uid);
        signedInDuringNotice = client->currentUser() ? client->currentUser()->uid : QString();
    });
    client->signOut();
    EXPECT_EQ(signedInDuringNotice, created.value->uid);
    EXPECT_FALSE(client->currentUser());
    const auto again = signIn(QStringLiteral("ANNA.BERG@example.org"), QStringLiteral("geheim123"));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value->uid, created.value->uid);

    // Address and password are right and have just worked, so the switched-off network is the one
    // thing left to cause the error.
    client->setNetworkEnabled(false);
    const auto offline = signIn(QStringLiteral("anna.berg@example.org"), QStringLiteral("geheim123"));
    ASSERT_TRUE(offline.error);
    EXPECT_EQ(offline.error->code, Code::NetworkError);
}

TEST_F(AuthTest, PasswordsAreStoredOnlyAsArgon2idHashes)
{
    ASSERT_TRUE(createUser(QStringLiteral("hash@example.org"), QStringLiteral("klartext-geheim")).ok());
    sqlite3* db = nullptr;
    // Opens a second connection beside the engine's own, to read what really lies on disk and not
    // what the engine reports about it.
    ASSERT_EQ(sqlite3_open(dir.filePath("data/accounts.sqlite").toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT password_hash FROM accounts", -1, &stmt, nullptr);
    // One account was created, so the first row is the one wanted.
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The text belongs to the statement and is gone once it is finalized, so it is copied into a
    // QString before that.
    const QString hash = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    // The order matters: sqlite3_close refuses with SQLITE_BUSY while a statement of the
    // connection is still open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // An encoded Argon2 hash starts with the name of its variant, so the prefix shows which one
    // was used.
    EXPECT_TRUE(hash.startsWith(QStringLiteral("$argon2id$")));
    EXPECT_FALSE(hash.contains(QStringLiteral("klartext")));
    EXPECT_EQ(unixMode(dir.filePath("data/auth-signing.key")), 0600);
}

TEST_F(AuthTest, StateListenerFiresAtOnceAndOnEveryChange)
{
    std::vector<std::optional<User>> events;
    const int handle = client->addAuthStateListener([&](const std::optional<User>& user) { events.push_back(user); });
    EXPECT_TRUE(events.empty()); // never inside the registration
    // The first event reports the state at registration, here nobody signed in. It comes through
    // the event loop, so the test has to let that run before it can count.
    ASSERT_TRUE(testing_support::waitUntil([&] { return events.size() == 1; }));
    EXPECT_FALSE(events[0]);

    const auto user = createUser(QStringLiteral("lisa@example.org"), QStringLiteral("geheim123"));
    // The listener may hear of the change after createUser has already answered, so the count is
    // waited for and not simply read.
    ASSERT_TRUE(testing_support::waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1]->uid, user.value->uid);
    client->signOut();
    ASSERT_TRUE(testing_support::waitUntil([&] { return events.size() == 3; }));
    EXPECT_FALSE(events[2]);

    client->removeAuthStateListener(handle);
    signIn(QStringLiteral("lisa@example.org"), QStringLiteral("geheim123"));
    // A call still on its way to the removed listener would arrive here. Without this step the
    // count could be checked too early and pass for the wrong reason.
    testing_support::drainEvents();
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(AuthTest, SessionSurvivesRestartInAnOwnerOnlyFile)
{
    const auto user = createUser(QStringLiteral("bleibt@example.org"), QStringLiteral("geheim123"));
    ASSERT_TRUE(user.ok());
    const QString sessionPath = dir.filePath("session.json");
    EXPECT_EQ(unixMode(sessionPath), 0600);

    // The client goes first because it was handed the shared engine and could otherwise keep it
    // alive. The new engine should open the folder with nothing of the old one left in memory.
    client.reset();
    engine.reset();
    startEngine(); // a new process: engine and client from their files
    // The user is there as soon as the client is made, with no waiting and no new sign-in.
    ASSERT_TRUE(client->currentUser());
    EXPECT_EQ(client->currentUser()->uid, user.value->uid);
    std::optional<User> first;
    client->addAuthStateListener([&](const std::optional<User>& u) { first = u; });
    ASSERT_TRUE(testing_support::waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(first->email, QStringLiteral("bleibt@example.org"));

    const auto token = idToken();
    ASSERT_TRUE(token.ok());
    // The reopened engine both answers the refresh and checks the token, so account, session and
    // signing key must all have outlived the restart.
    EXPECT_EQ(engine->verifyIdToken(*token.value).value->uid, user.value->uid);

    client->signOut();
    // With the file gone, a later start finds no session to take up again.
    EXPECT_FALSE(QFile::exists(sessionPath));
}

TEST_F(AuthTest, IdTokensExpireAfterAnHourAndAreRefreshed)
{
    const auto user = createUser(QStringLiteral("token@example.org"), QStringLiteral("geheim123"));
    const QString first = *idToken().value;
    EXPECT_EQ(*idToken().value, first); // cached while fresh

    // The first token is good for 60 minutes. At minute 56 it has 4 left, so the client fetches a
    // new one although the old one would still be accepted.
    clock.now = clock.now.addSecs(56 * 60); // under five minutes left
    const QString second = *idToken().value;
    EXPECT_NE(second, first);
    EXPECT_EQ(engine->verifyIdToken(second).value->uid, user.value->uid);

    clock.now = clock.now.addSecs(5 * 60); // 61 minutes after the first token
    // At minute 61 the first token is one minute past its end, while the second, issued at minute
    // 56, is 5 minutes old.
    EXPECT_EQ(engine->verifyIdToken(first).error->code, Code::UserTokenExpired);
    EXPECT_TRUE(engine->verifyIdToken(second).ok());
    // One added character spoils the token. That is reported as a bad credential and not as
    // expiry, so a caller can tell the two apart.
    EXPECT_EQ(engine->verifyIdToken(second + QStringLiteral("x")).error->code, Code::InvalidCredential);

    // A password reset ends every session: the next refresh signs out.
    const auto code = engine->createPasswordResetCode(QStringLiteral("TOKEN@example.org"));
    ASSERT_TRUE(code);
    // confirmPasswordReset answers with an error or with nothing, so false means the reset worked
    // and true on the next line means it was refused.
    EXPECT_FALSE(engine->confirmPasswordReset(*code, QStringLiteral("neues-geheim")));
    EXPECT_TRUE(engine->confirmPasswordReset(*code, QStringLiteral("nochmal-neu"))); // one use only
    // The refresh has to be forced: the second token still has 55 of its 60 minutes, so an
    // unforced call could answer from the cache and not notice the reset.
    const auto refused = idToken(true);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, Code::UserTokenExpired);
    EXPECT_FALSE(client->currentUser());
    // The password of the first reset counts; the refused second use of the code changed nothing.
    EXPECT_TRUE(signIn(QStringLiteral("token@example.org"), QStringLiteral("neues-geheim")).ok());
}

// A password change or reset ends every session of the account: ID tokens
// issued before it are refused wherever they are checked, refresh tokens
// too, and the handler that closes open connections hears of it. The
// change hands its caller a fresh session; other accounts keep theirs.
TEST_F(AuthTest, APasswordChangeOrResetEndsEverySessionOfTheAccount)
{
    QStringList ended;
    // The handler adds one entry per notice, so the list shows how often it was called as well as
    // for whom.
    engine->setSessionsEndedHandler([&](const QString& uid) { ended << uid; });
    const QString email = QStringLiteral("anna@example.org");
    const Session bystander = *engine->createAccount(QStringLiteral("ben@example.org"), QStringLiteral("geheim123")).value;
    // Two sessions of one account, opened at the engine directly. The fixture's client takes no
    // part in this test.
    const Session laptop = *engine->createAccount(email, QStringLiteral("geheim123")).value;
    const Session phone = *engine->signInWithPassword(email, QStringLiteral("geheim123")).value;
    const QString uid = laptop.user.uid;

    // A wrong old password must leave everything as it was: the phone's token still verifies and
    // no notice is sent.
    EXPECT_EQ(engine->changePassword(uid, QStringLiteral("falsch123"), QStringLiteral("neues-geheim")).error->code,
              Code::WrongPassword);
    EXPECT_TRUE(engine->verifyIdToken(phone.idToken).ok());
    EXPECT_TRUE(ended.isEmpty());

    const auto changed = engine->changePassword(uid, QStringLiteral("geheim123"), QStringLiteral("neues-geheim"));
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(ended, QStringList{uid});
    for (const Session* before : {&laptop, &phone}) {
        EXPECT_EQ(engine->verifyIdToken(before->idToken).error->code, Code::UserTokenExpired);
        EXPECT_FALSE(engine->refreshSession(before->refreshToken).ok());
    }
    // The test does not move the clock, so this token and the refused ones were issued at the same
    // reading. The issue time alone cannot tell them apart.
    EXPECT_EQ(engine->verifyIdToken(changed.value->idToken).value->uid, uid);
    // This uses up the refresh token handed out by the change; its successor lives only inside
    // this line.
    EXPECT_TRUE(engine->verifyIdToken(engine->refreshSession(changed.value->refreshToken).value->idToken).ok());
    EXPECT_TRUE(engine->verifyIdToken(bystander.idToken).ok());

    const auto code = engine->createPasswordResetCode(email);
    ASSERT_TRUE(code);
    EXPECT_FALSE(engine->confirmPasswordReset(*code, QStringLiteral("drittes-geheim")));
    EXPECT_EQ(ended, (QStringList{uid, uid}));
    EXPECT_EQ(engine->verifyIdToken(changed.value->idToken).error->code, Code::UserTokenExpired);
    // The token was used once above, but its successor is unused and no time has passed, so a
    // retry would normally still be answered. The refusal therefore comes from the reset.
    EXPECT_FALSE(engine->refreshSession(changed.value->refreshToken).ok());
    EXPECT_TRUE(engine->verifyIdToken(bystander.idToken).ok());

    // The ended sessions stay ended after a restart; a new sign-in works.
    client.reset();
    engine.reset();
    startEngine();
    // By the clock the phone's token is still good, so the reopened engine can refuse it only from
    // what was stored about the ended sessions.
    EXPECT_EQ(engine->verifyIdToken(phone.idToken).error->code, Code::UserTokenExpired);
    const auto fresh = engine->signInWithPassword(email, QStringLiteral("drittes-geheim"));
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(engine->verifyIdToken(fresh.value->idToken).value->uid, uid);
}

// A new password, set by a reset or by a change, ends every reset code the
// account had asked for: a mail sent earlier no longer replaces it. Another
// account's code is untouched.
TEST_F(AuthTest, ANewPasswordEndsEveryOutstandingResetCode)
{
    const QString email = QStringLiteral("anna@example.org");
    const QString other = QStringLiteral("ben@example.org");
    const QString uid = engine->createAccount(email, QStringLiteral("geheim123")).value->user.uid;
    ASSERT_TRUE(engine->createAccount(other, QStringLiteral("geheim123")).ok());

    struct Case {
        const char* name;
        std::function<bool(const QString& password)> setPassword; // true when it worked
    };
    // Holds the password in force, which the "change" row must give as the old one. It is captured
    // by reference: round one sets neu-geheim-1, and round two reads that value and moves on to
    // neu-geheim-2.
    QString current = QStringLiteral("geheim123");
    const Case cases[] = {
        {"reset with another code",
         [&](const QString& password) {
             const auto code = engine->createPasswordResetCode(email);
             // True needs both a code and an empty answer from confirmPasswordReset, since a
             // returned value there is an error.
             return code && !engine->confirmPasswordReset(*code, password);
         }},
        {"change",
         [&](const QString& password) { return engine->changePassword(uid, current, password).ok(); }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked for before the password is set, and left unused. In the first row a second code is
        // then requested and used, so two codes are open for the account at once.
        const auto earlier = engine->createPasswordResetCode(email);
        const auto bystander = engine->createPasswordResetCode(other);
        ASSERT_TRUE(earlier && bystander);
        const QString password = QStringLiteral("neu-geheim-%1").arg(++round);
        ASSERT_TRUE(c.setPassword(password));
        current = password;

        // The code is neither used nor old, as the clock stands still, so the new password is the
        // only thing that can have ended it.
        const auto refused = engine->confirmPasswordReset(*earlier, QStringLiteral("vom-angreifer"));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code, Code::InvalidCredential);
        // Signing in with the round's password shows that the refused code did not replace it.
        EXPECT_TRUE(engine->signInWithPassword(email, password).ok());
        // The other account's code still works.
        EXPECT_FALSE(engine->confirmPasswordReset(*bystander, QStringLiteral("ben-neu-%1").arg(round)));
    }
}

// Limits per address count a peer's network: an IPv6 /64 is one, an IPv4
// address written IPv4-mapped is that IPv4 address.
TEST(AddressGroupTest, AddressesOfOneNetworkCountAsOne)
{
    // An IPv6 pair counts as one when the first four groups agree: 2001:db8:1:2 is shared in the
    // first row, while the second differs with 2 against 3. By the same rule ::1 and ::2 fall
    // together, as their first 64 bits are all zero.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } rows[] = {
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"::ffff:192.0.2.1", "192.0.2.1", true},
        {"192.0.2.1", "192.0.2.2", false},
        {"::1", "::2", true},
        {"127.0.0.1", "::1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " / " + row.b);
        const QHostAddress a(QString::fromLatin1(row.a)), b(QString::fromLatin1(row.b));
        EXPECT_EQ(addressGroup(a) == addressGroup(b), row.same);
        // Equal groups must hash alike or they would land in different entries of a hash table.
        // Different groups may share a hash by chance, so that is not checked.
        if (row.same) {
            EXPECT_EQ(qHash(addressGroup(a)), qHash(addressGroup(b)));
        }
        // The text form has to agree with the parsed form on every row, or two limits could count
        // the same peer differently.
        EXPECT_EQ(addressGroupKey(a.toString()) == addressGroupKey(b.toString()), row.same);
    }
    EXPECT_EQ(addressGroupKey(QStringLiteral("::ffff:192.0.2.1")), QStringLiteral("192.0.2.1"));
    EXPECT_EQ(addressGroupKey(QStringLiteral("2001:db8:1:2::7")), QStringLiteral("2001:db8:1:2::/64"));
    // Text that is no address is its own key, so it still gets a count of its own.
    EXPECT_EQ(addressGroupKey(QStringLiteral("kein-ort")), QStringLiteral("kein-ort"));
}

// Wrong passwords slow down the address that sends them; they never keep
// the owner, typing the right password on another address, out. Many
// addresses against one account gain about one guess each.
TEST(SignInThrottleTest, AnOutsidersFailuresSlowTheOutsiderButNeverLockTheOwnerOut)
{
    hosted_test::ManualClock clock;
    SignInThrottle throttle(SignInThrottle::Options{}, clock.clock());
    const QString anna = QStringLiteral("anna@example.org");
    const QString owner = QStringLiteral("192.0.2.1");
    const QString attacker = QStringLiteral("198.51.100.7");

    // One address, a thousand wrong passwords, one a second: only those
    // let through are guessed.
    int guesses = 0;
    // The clock moves in the loop header so that it also advances when continue skips an attempt.
    // Moved in the body, it would stop at the first wait and that wait would not end.
    for (int i = 0; i < 1000; ++i, clock.now = clock.now.addSecs(1)) {
        if (throttle.secondsToWait(anna, attacker))
            continue;
        throttle.recordFailure(anna, attacker);
        ++guesses;
        EXPECT_EQ(throttle.secondsToWait(anna, owner), 0) << i;
    }
    // With one attempt a second, at most 15 guesses in 1000 seconds means the waits must grow; a
    // fixed wait of a few seconds would let through far more.
    EXPECT_LE(guesses, 15);
    EXPECT_GT(throttle.secondsToWait(anna, attacker), 0);
    EXPECT_EQ(throttle.secondsToWait(QStringLiteral("ben@example.org"), owner), 0);

    // Many addresses: past the account's ceiling every failure makes its
    // address wait, while the owner's address still goes through at once.
    for (int i = 0; i < 300; ++i) {
        const QString address = QStringLiteral("203.0.%1.%2").arg(i / 200).arg(i % 200 + 1);
        // An address with no failure of its own gets its first try at once, however many others
        // have failed on the account before it.
        ASSERT_EQ(throttle.secondsToWait(anna, address), 0) << i;
        throttle.recordFailure(anna, address);
        // Waits are demanded from the 102nd address on, well past the start, so the test does not
        // fix at which failure the account's ceiling lies.
        if (i > 100) {
            EXPECT_GT(throttle.secondsToWait(anna, address), 0) << i;
        }
        EXPECT_EQ(throttle.secondsToWait(anna, owner), 0) << i;
    }
    // The owner who mistypes once is slowed, not refused for long.
    throttle.recordFailure(anna, owner);
    // About 300 failures by others already stand against the account, yet the owner's first
    // mistake costs one second, as it would on an untouched account.
    EXPECT_EQ(throttle.secondsToWait(anna, owner), 1);
    clock.now = clock.now.addSecs(1);
    EXPECT_EQ(throttle.secondsToWait(anna, owner), 0);
    throttle.recordSuccess(anna, owner);

    // One address trying many accounts is slowed down on all of them.
    const QString prober = QStringLiteral("198.51.100.99");
    for (int i = 0; i < 21; ++i)
        throttle.recordFailure(QStringLiteral("probe%1@example.org").arg(i), prober);
    // The 21 failures went to 21 different accounts and none to this one, so only the count kept
    // for the address can cause the wait.
    EXPECT_GT(throttle.secondsToWait(QStringLiteral("ben@example.org"), prober), 0);
    EXPECT_GT(throttle.addressWait(prober), 0);
    // Another address of the same IPv6 network is the same prober.
    for (int i = 0; i < 21; ++i)
        throttle.recordFailure(QStringLiteral("probe%1@example.org").arg(i), QStringLiteral("2001:db8:1:2::%1").arg(i + 1, 0, 16));
    // The failures came from ::1 to ::15, as the last group is written in hexadecimal, with one
    // from each. The address asked about sent none itself but shares their first 64 bits.
    EXPECT_GT(throttle.addressWait(QStringLiteral("2001:db8:1:2:ffff::1")), 0);
    EXPECT_EQ(throttle.addressWait(QStringLiteral("2001:db8:1:3::1")), 0);
    EXPECT_EQ(throttle.secondsToWait(QStringLiteral("ben@example.org"), owner), 0);
}

TEST_F(AuthTest, PhoneCodesExpireAndAllowFiveTries)
{
    auto verify = [&](const QString& number) {
        return waitFor<Result<QString>>([&](auto done) { client->verifyPhoneNumber(number, done); });
    };
    auto enter = [&](const QString& id, const QString& code) {
        return waitFor<Result<User>>(
            [&](auto done) { client->signInWithCredential(AuthCredential::phone(id, code), done); });
    };

    // A national number without a country code is refused before any message is sent for it to be
    // checked against.
    EXPECT_EQ(verify(QStringLiteral("0151 1234567")).error->code, Code::InvalidPhoneNumber);

    // Wrong codes: five tries, then even the right code is refused.
    const QString id = *verify(QStringLiteral("+49 151 1234567")).value;
    const QString code = lastSmsCode();
    ASSERT_EQ(code.size(), 6);
    EXPECT_EQ(unixMode(outboxPath()), 0600);
    // Picks a code sure to differ from the real one, even in the rare case that the real one is
    // 000000.
    const QString wrong = code == u"000000" ? QStringLiteral("111111") : QStringLiteral("000000");
    // A blank before the right code makes it wrong and costs a try. With the four wrong codes
    // below that makes five, so the right code comes sixth and is refused.
    EXPECT_EQ(enter(id, QStringLiteral(" ") + code).error->code, Code::InvalidVerificationCode);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(enter(id, wrong).error->code, Code::InvalidVerificationCode);
    EXPECT_EQ(enter(id, code).error->code, Code::TooManyRequests);

    // Expiry after five minutes.
    const QString late = *verify(QStringLiteral("+491511234567")).value;
    const QString lateCode = lastSmsCode();
    // One second past the five minutes, so the right code fails because of its age alone.
    clock.now = clock.now.addSecs(5 * 60 + 1);
    EXPECT_EQ(enter(late, lateCode).error->code, Code::SessionExpired);
    EXPECT_EQ(enter(QStringLiteral("unbekannt"), lateCode).error->code, Code::InvalidVerificationId);

    // The right code in time signs in; the number finds the same account again.
    const QString good = *verify(QStringLiteral("+491511234567")).value;
    const auto user = enter(good, lastSmsCode());
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(user.value->phoneNumber, QStringLiteral("+491511234567"));
    EXPECT_EQ(user.value->providerId, QStringLiteral("phone"));
    const QString next = *verify(QStringLiteral("+49 151 1234567")).value;
    // Blanks in the number do not matter: both spellings lead to the same account.
    EXPECT_EQ(enter(next, lastSmsCode()).value->uid, user.value->uid);
    // No new message was sent, so this is the same pair of ID and code as on the line before.
    // Success ended the ID, hence the answer for an unknown one.
    EXPECT_EQ(enter(next, lastSmsCode()).error->code, Code::InvalidVerificationId); // used up
}

// Runs on an engine that accepts a local fake issuer, so Google sign-in is tested without the real
// service.
class GoogleAuthTest : public AuthTest {
protected:
    void SetUp() override
    {
        // The issuer keeps its own copy of the time. It has to match the engine's clock before
        // tokens are made, and a test that moves the clock later does not move this copy.
        issuer.now = clock.now;
        startEngine(AuthEngine::GoogleConfig{issuer.clientId, issuer.issuer(), issuer.jwksUrl()});
    }
    // The access token is the same fixed text in every call, so whether a sign-in is accepted
    // turns on the ID token.
    Result<User> signInWithToken(const QString& token)
    {
        return waitFor<Result<User>>([&](auto done) {
            client->signInWithCredential(AuthCredential::google(token, QStringLiteral("access")), done);
        });
    }
    hosted_test::FakeIssuer issuer;
};

TEST_F(GoogleAuthTest, BrowserFlowWithPkceSignsIn)
{
    // The fixture's client was made without Google settings, so one that knows the client ID and
    // the issuer takes its place.
    client = makeClient(issuer.signInConfig(issuer.clientId));
    QUrl opened;
    // Stands in for the system browser: it keeps the address for the checks below and lets the
    // fake issuer play the user who agrees.
    client->google().setBrowser([&](const QUrl& url) {
        opened = url;
        hosted_test::FakeIssuer::browse(url);
    });
    const auto account = waitFor<Result<GoogleSignIn::Account>>([&](auto done) { client->google().signIn(done); });
    ASSERT_TRUE(account.ok()) << account.error->message.toStdString();
    const QUrlQuery query(opened);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    // The answer comes back to a local port. The compared text ends at the colon because the test
    // does not prescribe the port. The value is percent-encoded in the query, hence the full
    // decoding.
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)
                    .startsWith(QStringLiteral("http://127.0.0.1:")));
    EXPECT_EQ(account.value->name, QStringLiteral("Lena Google"));
    EXPECT_EQ(account.value->accessToken, QStringLiteral("access-1"));

    // The browser flow alone signs nobody in to the engine. It yields an ID token, which is handed
    // over here in a second step.
    const auto user = signInWithToken(account.value->idToken);
    ASSERT_TRUE(user.ok()) << user.error->message.toStdString();
    EXPECT_EQ(user.value->displayName, QStringLiteral("Lena Google"));
    EXPECT_EQ(user.value->photoUrl, QStringLiteral("https://example.org/lena.png"));
    EXPECT_EQ(user.value->providerId, QStringLiteral("google.com"));
    // A second token from the same issuer finds the account made by the first one instead of
    // creating another.
    EXPECT_EQ(signInWithToken(issuer.idToken()).value->uid, user.value->uid);
}

TEST_F(GoogleAuthTest, RefusesForeignAndStaleTokensAndMissingClientId)
{
    // The first four tokens each differ from an accepted one in a single point, so a missing check
    // would show in its own row. The expired one ended one second before the engine's clock, which
    // leaves no room for leeway.
    const struct {
        const char* name;
        QString token;
    } refused[] = {
        {"other audience", issuer.idToken({{QStringLiteral("aud"), QStringLiteral("fremd")}})},
        {"other issuer", issuer.idToken({{QStringLiteral("iss"), QStringLiteral("https://evil.example")}})},
        {"expired", issuer.idToken({{QStringLiteral("exp"), clock.now.toSecsSinceEpoch() - 1}})},
        {"other key", issuer.idToken({}, true)},
        {"garbage", QStringLiteral("a.b.c")},
    };
    for (const auto& c : refused)
        EXPECT_EQ(signInWithToken(c.token).error->code, Code::InvalidCredential) << c.name;

    // The engine has Google settings but this client was made without any, and the sign-in has to
    // stop there with an error of its own.
    const auto unset = waitFor<Result<GoogleSignIn::Account>>([&](auto done) { client->google().signIn(done); });
    ASSERT_TRUE(unset.error);
    EXPECT_EQ(unset.error->code, Code::MissingClientId);
    EXPECT_TRUE(client->googleClientId().isEmpty());
}

TEST_F(GoogleAuthTest, UnverifiedAddressOfAnotherAccountIsRefused)
{
    // Takes the address the fake issuer puts in its tokens, so the Google sign-ins below meet an
    // existing password account.
    ASSERT_TRUE(createUser(QStringLiteral("lena.google@example.org"), QStringLiteral("geheim123")).ok());
    // An address the issuer has not verified proves nothing about who owns it, so it must not open
    // the account that already has it.
    EXPECT_EQ(signInWithToken(issuer.idToken({{QStringLiteral("email_verified"), false}})).error->code,
              Code::AccountExistsWithDifferentCredential);
    const auto linked = signInWithToken(issuer.idToken());
    ASSERT_TRUE(linked.ok());
    EXPECT_EQ(linked.value->email, QStringLiteral("lena.google@example.org"));
}

} // namespace

// A refresh token is used once: its use answers a new one and ends it. A
// copy used again (a replay after theft) is refused and ends every token of
// its session, on every device holding one; only a retry a moment later
// whose answer was lost (the new token still unused) is answered anew.
// Other sessions of the account go on.
TEST_F(AuthTest, RefreshTokensAreReplacedOnUseAndACopyEndsItsSession)
{
    const QString email = QStringLiteral("rita@example.org");
    // Belongs to the same account as the sessions below, so it shows that ending one session does
    // not reach the others.
    const Session bystander = *engine->createAccount(email, QStringLiteral("geheim123")).value;
    struct Case {
        const char* what;
        int secondsLater;
        bool successorUsed;
        bool answered;
    };
    // The first two rows differ only in whether the successor was used, the first and third only
    // in the time passed. The limit for a retry thus lies somewhere from 30 to 120 seconds, and
    // the test does not fix it further.
    const Case cases[] = {
        {"a retry whose answer was lost", 30, false, true},
        {"a copy after the session went on", 30, true, false},
        {"a copy long after its use", 120, false, false},
    };
    for (const Case& c : cases) {
        const Session signedIn = *engine->signInWithPassword(email, QStringLiteral("geheim123")).value;
        const auto next = engine->refreshSession(signedIn.refreshToken);
        ASSERT_TRUE(next.ok()) << c.what;
        EXPECT_NE(next.value->refreshToken, signedIn.refreshToken) << c.what;
        EXPECT_TRUE(engine->verifyIdToken(next.value->idToken).ok()) << c.what;
        // Follows the newest token of the session, which after a refused copy must be dead as
        // well.
        QString latest = next.value->refreshToken;
        if (c.successorUsed) {
            const auto after = engine->refreshSession(latest);
            ASSERT_TRUE(after.ok()) << c.what;
            latest = after.value->refreshToken;
        }
        clock.now = clock.now.addSecs(c.secondsLater);
        const auto again = engine->refreshSession(signedIn.refreshToken);
        EXPECT_EQ(again.ok(), c.answered) << c.what;
        if (c.answered) {
            // The retry gets a token of its own and not the one handed out before, and that token
            // must work.
            EXPECT_NE(again.value->refreshToken, latest) << c.what;
            EXPECT_TRUE(engine->refreshSession(again.value->refreshToken).ok()) << c.what;
        } else {
            EXPECT_EQ(again.error->code, Code::UserTokenExpired) << c.what;
            // The holder of the newest token is signed out as well.
            const auto ended = engine->refreshSession(latest);
            ASSERT_FALSE(ended.ok()) << c.what;
            EXPECT_EQ(ended.error->code, Code::UserTokenExpired) << c.what;
            EXPECT_TRUE(ended.error->message.contains(QStringLiteral("Bitte melde dich erneut an."))) << c.what;
        }
    }
    EXPECT_TRUE(engine->refreshSession(bystander.refreshToken).ok());

    // A copy presented in the moment after the owner's use gets a token
    // beside hers, never hers: the first of the two used ends the other, and
    // the other presented then ends the session for both. A second retry is
    // a copy.
    for (const bool ownerFirst : {true, false}) {
        const Session signedIn = *engine->signInWithPassword(email, QStringLiteral("geheim123")).value;
        const QString owner = engine->refreshSession(signedIn.refreshToken).value->refreshToken;
        clock.now = clock.now.addSecs(10);
        const auto thief = engine->refreshSession(signedIn.refreshToken);
        ASSERT_TRUE(thief.ok());
        const QString first = ownerFirst ? owner : thief.value->refreshToken;
        const QString second = ownerFirst ? thief.value->refreshToken : owner;
        // The order of the three refreshes is the point. Using the first token goes well and ends
        // the second; presenting the second then counts as a copy, which takes down even the token
        // just handed out.
        const auto goesOn = engine->refreshSession(first);
        ASSERT_TRUE(goesOn.ok()) << ownerFirst;
        EXPECT_FALSE(engine->refreshSession(second).ok()) << ownerFirst;
        EXPECT_FALSE(engine->refreshSession(goesOn.value->refreshToken).ok()) << ownerFirst;
    }
    {
        const Session signedIn = *engine->signInWithPassword(email, QStringLiteral("geheim123")).value;
        const QString owner = engine->refreshSession(signedIn.refreshToken).value->refreshToken;
        EXPECT_TRUE(engine->refreshSession(signedIn.refreshToken).ok());
        // The clock has not moved since the retry just answered, so it is the number of retries
        // and not their age that makes this one a copy.
        EXPECT_FALSE(engine->refreshSession(signedIn.refreshToken).ok());
        EXPECT_FALSE(engine->refreshSession(owner).ok());
    }
    // What one session keeps of its used tokens is bounded: a copy older
    // than those is refused as unknown and the session goes on; a newer
    // copy still ends it.
    {
        const Session signedIn = *engine->signInWithPassword(email, QStringLiteral("geheim123")).value;
        std::vector<QString> tokens{signedIn.refreshToken};
        for (int i = 0; i < 300; ++i) {
            // Two minutes between refreshes put each used token beyond the time in which a retry
            // is answered, so old ones count as copies. The loop covers ten hours and leaves 301
            // tokens in the list.
            clock.now = clock.now.addSecs(120);
            const auto next = engine->refreshSession(tokens.back());
            ASSERT_TRUE(next.ok()) << i;
            tokens.push_back(next.value->refreshToken);
        }
        EXPECT_FALSE(engine->refreshSession(tokens.front()).ok());
        EXPECT_TRUE(engine->refreshSession(tokens.back()).ok()) << "an unknown old copy ended the session";
        // This one was replaced only nine refreshes before the end of the loop, so the session
        // still knows it and treats it as a copy.
        EXPECT_FALSE(engine->refreshSession(tokens[tokens.size() - 10]).ok());
        // Used two lines above with its successor unused and no time passed, this token would
        // normally be answered again. Its refusal shows that the copy before it ended the session.
        EXPECT_FALSE(engine->refreshSession(tokens.back()).ok());
    }

    // Signing out ends the session's tokens, also those used before.
    const Session leaving = *engine->signInWithPassword(email, QStringLiteral("geheim123")).value;
    const auto used = engine->refreshSession(leaving.refreshToken);
    ASSERT_TRUE(used.ok());
    engine->revokeRefreshToken(used.value->refreshToken);
    EXPECT_FALSE(engine->refreshSession(used.value->refreshToken).ok());
    // Its successor was revoked unused and no time has passed, so without the sign-out this would
    // pass as a retry. Revoking the newest token must reach the earlier ones too.
    EXPECT_FALSE(engine->refreshSession(leaving.refreshToken).ok());
}

// The app keeps the refresh token each refresh answers: it stays signed in
// over many refreshes and across a restart.
TEST_F(AuthTest, TheAppStaysSignedInOverManyRefreshesAndRestarts)
{
    ASSERT_TRUE(createUser(QStringLiteral("sara@example.org"), QStringLiteral("geheim123")).ok());
    QString previous = *idToken().value;
    for (int round = 0; round < 4; ++round) {
        for (int refresh = 0; refresh < 3; ++refresh) {
            // Leaves the current token 4 of its 60 minutes, so the unforced call below has to
            // refresh. Twelve such steps make a little over eleven hours.
            clock.now = clock.now.addSecs(56 * 60);
            const auto token = idToken();
            ASSERT_TRUE(token.ok()) << round << "/" << refresh;
            EXPECT_NE(*token.value, previous);
            EXPECT_TRUE(engine->verifyIdToken(*token.value).ok());
            previous = *token.value;
        }
        // Only the client starts anew; the engine keeps running. Had the client stored an older
        // refresh token than its last, the next refresh, 56 minutes on, would present a used one
        // and end the session.
        client = makeClient(); // the app starts again from its stored session
        ASSERT_TRUE(client->currentUser()) << round;
    }
    EXPECT_TRUE(idToken(true).ok());
}
