/*
 * Drives the host's password reset, set-up page and feedback functions and checks status codes,
 * texts and the files they leave on disk. The tests share a fixture that starts a host with its
 * own data folder and a clock the test can move. Requests go in three ways: through the
 * FunctionsClient singleton, as plain HTTP to the host's pages, or straight into the host's
 * functions object where a test must choose the requester's address or the exact body. Limits and
 * token expiry are tested by moving the clock forward, so a token obtained before a jump has to be
 * renewed before it is used again.
 */
#include "HostedTestSupport.h"

#include "platform/auth/AuthClient.h"
#include "platform/functions/FunctionsClient.h"
#include "platform/host/Host.h"

#include <QDir>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

using functions::FunctionsClient;
using hosted_test::waitFor;

namespace {

// GoogleTest builds a new object of this class for each test, so accounts, stored mails, counters
// and clock start afresh and no test may rely on what another one left behind.
class FunctionsTest : public ::testing::Test {
protected:
    // Turns the callback API into a blocking call: waitFor hands in the done callback and returns
    // the response it receives. Without a token argument an empty string is passed on.
    FunctionsClient::Response post(const QString& name, const QJsonObject& body, const QString& token = {})
    {
        return waitFor<FunctionsClient::Response>(
            [&](auto done) { FunctionsClient::instance().post(name, body, token, done); });
    }
    FunctionsClient::Response reset(const QString& email)
    {
        return post(QStringLiteral("vantorellAuthEmail"),
                    QJsonObject{{QStringLiteral("kind"), QStringLiteral("reset")}, {QStringLiteral("email"), email}});
    }
    // Returns one text per file in the mail outbox, ordered by file name, so the size of the list
    // is the number of mails written so far.
    QStringList mails() const
    {
        QStringList texts;
        QDir folder(fixture.dataPath(QStringLiteral("outbox/mail")));
        for (const auto& name : folder.entryList(QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            file.open(QIODevice::ReadOnly);
            texts << QString::fromUtf8(file.readAll());
        }
        return texts;
    }
    // Creates the account as well as returning its token, so call it once per address. Later
    // tokens come from signInWithPassword with the same fixed password, which other tests spell
    // out again.
    QString idTokenFor(const QString& email)
    {
        auto session = fixture.host().accounts()->createAccount(email, QStringLiteral("geheim123"));
        return session.value->idToken;
    }

    // Holds the running host. Its clock is the one the host reads, which is why setting clock.now
    // makes limits and tokens run out without waiting.
    hosted_test::HostFixture fixture;
};

TEST_F(FunctionsTest, PasswordResetAnswersAlikeAndMailsOnlyKnownAccounts)
{
    ASSERT_TRUE(fixture.host().accounts()->createAccount(QStringLiteral("maria@example.org"), QStringLiteral("altes-pw")).ok());

    // The first address is the known account with stray spaces and capitals, the second has no
    // account. Both must get the same status and body, so the answer does not tell which addresses
    // are registered.
    for (const QString& email : {QStringLiteral(" Maria@Example.org "), QStringLiteral("fremd@example.org")}) {
        const auto response = reset(email);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, (QJsonObject{{QStringLiteral("ok"), true}}));
    }
    const QStringList sent = mails();
    // Two requests were answered with 200 but only one mail may exist, the one for the known
    // account.
    ASSERT_EQ(sent.size(), 1);
    // The spaces around the address are gone, while the capitals stay as they were typed in the
    // request.
    EXPECT_TRUE(sent[0].contains(QStringLiteral("To: Maria@Example.org")));

    // The link opens a form; sending it sets the new password once.
    static const QRegularExpression linkPattern(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+/__/auth/action\\S+)"));
    // The pattern takes everything up to the next white space. If nothing matches, captured(1) is
    // empty, the URL is invalid and the next assertion ends the test.
    const QUrl link(linkPattern.match(sent[0]).captured(1));
    ASSERT_TRUE(link.isValid());
    const auto [status, page] = hosted_test::httpGet(link);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(page.contains("Neues Passwort"));
    // Decoded here because the form below encodes the code again; keeping the encoded form would
    // encode it twice.
    const QString code = QUrlQuery(link).queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded);
    // Posts the form as a browser would and returns the HTTP status. Resolving an absolute path
    // against the link keeps host and port but drops the query, so the code travels in the form
    // body alone.
    auto submit = [&](const QString& password) {
        QNetworkAccessManager manager;
        QNetworkRequest request(link.resolved(QUrl(QStringLiteral("/__/auth/action"))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        QUrlQuery form{{QStringLiteral("oobCode"), code}};
        form.addQueryItem(QStringLiteral("newPassword"), password);
        form.addQueryItem(QStringLiteral("confirmPassword"), password);
        QNetworkReply* reply = manager.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
        testing_support::waitUntil([&] { return reply->isFinished(); });
        // The attribute is missing when no HTTP answer came, and toInt() then gives 0, which
        // matches neither expected status.
        const int result = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        return result;
    };
    EXPECT_EQ(submit(QStringLiteral("neues-pw")), 200);
    // The code was used up by the first submit, so a second one is refused, and the sign-in below
    // shows that the first new password stayed in force.
    EXPECT_EQ(submit(QStringLiteral("drittes-pw")), 400);
    EXPECT_TRUE(fixture.host().accounts()->signInWithPassword(QStringLiteral("maria@example.org"), QStringLiteral("neues-pw")).ok());
}

TEST_F(FunctionsTest, SetUpPageExplainsHowACongregationIsMade)
{
    const auto [status, page] = hosted_test::httpGet(fixture.host().baseUrl().resolved(QUrl(QStringLiteral("/einrichtung"))));
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(page.contains("Neue Gemeinde einrichten"));
    EXPECT_TRUE(page.contains("brisvaner-admin create-congregation"));
}

// The reset and set-up pages may not be shown in another site's frame;
// the reset form still works on its own address.
TEST_F(FunctionsTest, PagesRefuseToBeFramed)
{
    ASSERT_TRUE(fixture.host().accounts()->createAccount(QStringLiteral("lea@example.org"), QStringLiteral("geheim123")).ok());
    // Taken straight from the account store, since this test is about the pages and needs no mail.
    const auto code = fixture.host().accounts()->createPasswordResetCode(QStringLiteral("lea@example.org"));
    ASSERT_TRUE(code);
    const QUrl base = fixture.host().baseUrl();
    QUrl resetLink = base.resolved(QUrl(QStringLiteral("/__/auth/action")));
    // The code is percent-encoded first so that characters with a meaning in a query, such as an
    // ampersand, arrive as part of the value.
    resetLink.setQuery(QUrlQuery{{QStringLiteral("mode"), QStringLiteral("resetPassword")},
                                 {QStringLiteral("oobCode"), QString::fromLatin1(QUrl::toPercentEncoding(*code))}});
    const QByteArray form = "oobCode=" + QUrl::toPercentEncoding(*code) + "&newPassword=neu-geheim&confirmPassword=neu-geheim";
    // Two different passwords make the submit fail, which brings up the error page. The real code
    // is not sent here, so it is still unused for the last case.
    const QByteArray mismatch = "oobCode=x&newPassword=eins-eins&confirmPassword=zwei-zwei";
    // One request and the status it must bring; the header and HTML checks are the same for all
    // cases.
    struct Case {
        const char* name;
        QUrl url;
        QByteArray form; // empty: GET
        int status;
    };
    // The order matters: the last case uses up the code, so the page opened through the reset link
    // has to come before it.
    const Case cases[] = {
        {"reset page", resetLink, {}, 200},
        {"set-up page", base.resolved(QUrl(QStringLiteral("/einrichtung"))), {}, 200},
        {"reset refused", base.resolved(QUrl(QStringLiteral("/__/auth/action"))), mismatch, 400},
        {"reset done", base.resolved(QUrl(QStringLiteral("/__/auth/action"))), form, 200},
    };
    QNetworkAccessManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNetworkRequest request(c.url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        // The content type set above goes out with GET requests as well, because one request
        // object serves both branches.
        QNetworkReply* reply = c.form.isEmpty() ? manager.get(request) : manager.post(request, c.form);
        ASSERT_TRUE(testing_support::waitUntil([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status);
        // Checked inside the loop so that the refused submit, with its status 400, has to carry
        // the headers just like the pages answered with 200.
        EXPECT_EQ(reply->rawHeader("X-Frame-Options"), "DENY");
        EXPECT_EQ(reply->rawHeader("Content-Security-Policy"), "frame-ancestors 'none'");
        EXPECT_TRUE(reply->readAll().contains("<html"));
        delete reply;
    }
    // Shows that the last case changed the password and did not merely answer with a page.
    EXPECT_TRUE(fixture.host().accounts()->signInWithPassword(QStringLiteral("lea@example.org"), QStringLiteral("neu-geheim")).ok());
}

TEST_F(FunctionsTest, PasswordResetRefusesBadInputAndRateLimits)
{
    const auto invalid = reset(QStringLiteral("keine-adresse"));
    EXPECT_EQ(invalid.status, 400);
    EXPECT_EQ(invalid.body->value(QStringLiteral("error")).toString(), QStringLiteral("Bitte gib eine gültige E-Mail-Adresse ein."));
    // The address is well formed here; the request fails because the kind is missing.
    EXPECT_EQ(post(QStringLiteral("vantorellAuthEmail"), QJsonObject{{QStringLiteral("email"), QStringLiteral("a@b.de")}}).status, 400);

    // No account exists for this address, so the limit counts requests and not mails sent. Three
    // pass and the fourth is refused.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(reset(QStringLiteral("oft@example.org")).status, 200);
    // Written in capitals to show that another spelling of the same address does not open a new
    // count.
    const auto limited = reset(QStringLiteral("OFT@example.org"));
    EXPECT_EQ(limited.status, 429);
    EXPECT_FALSE(limited.body->value(QStringLiteral("error")).toString().isEmpty());

    // One second past a full hour, so the requests made above no longer count against the address
    // or the client.
    fixture.clock.now = fixture.clock.now.addSecs(3601);
    EXPECT_EQ(reset(QStringLiteral("oft@example.org")).status, 200);
    // The same client may ask ten times an hour, whatever the address.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(reset(QStringLiteral("person%1@example.org").arg(i)).status, 200);
    // The request right after the clock jump and the nine in the loop make ten, so this eleventh
    // one is refused although its address is new.
    EXPECT_EQ(reset(QStringLiteral("noch-eine@example.org")).status, 429);
}

// Reset mails count per requester's network and account: an outsider
// flooding one account from elsewhere never uses up the owner's mails, and
// many outsiders together get no more than the account's ceiling mailed.
TEST_F(FunctionsTest, PasswordResetFloodFromElsewhereLeavesTheOwnerHerMail)
{
    const QString email = QStringLiteral("maria@example.org");
    ASSERT_TRUE(fixture.host().accounts()->createAccount(email, QStringLiteral("altes-pw")).ok());
    // Called directly because authEmail takes the requester's address as an argument, which post()
    // offers no way to set.
    auto& functions = fixture.host().functions();
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("kind"), QStringLiteral("reset")},
                                                      {QStringLiteral("email"), email}})
                                .toJson(QJsonDocument::Compact);
    const QString owner = QStringLiteral("192.0.2.10");

    // One outsider, every address of its IPv6 network and its IPv4-mapped twin.
    int outsiderMails = 0;
    // Each round sends one request from the IPv6 network and one from the IPv4 address, in
    // alternating order. Round 0 uses the IPv4 twin and then ::ffff, round 1 uses ::2 and then the
    // IPv4 twin. That makes 30 requests per network, of which the first three each are mailed.
    for (int i = 0; i < 30; ++i) {
        const QString address = i % 2 ? QStringLiteral("2001:db8:5:6::%1").arg(i + 1, 0, 16)
                                      : QStringLiteral("::ffff:198.51.100.7");
        const QString other = i % 2 ? QStringLiteral("::ffff:198.51.100.7") : QStringLiteral("2001:db8:5:6::ffff");
        // The comparison yields 0 or 1, so the sum counts the accepted requests.
        outsiderMails += functions.authEmail(body, address).status == 200;
        outsiderMails += functions.authEmail(body, other).status == 200;
    }
    EXPECT_EQ(outsiderMails, 6); // three per network
    // The plain IPv4 form shares its count with the IPv4-mapped IPv6 form used in the loop, so it
    // is already spent.
    EXPECT_EQ(functions.authEmail(body, QStringLiteral("198.51.100.7")).status, 429);
    EXPECT_EQ(functions.authEmail(body, owner).status, 200);
    // Six mails caused by the outsider and one by the owner.
    EXPECT_EQ(mails().size(), 7);

    // Many outsiders together: the account's ceiling holds.
    const int ceiling = functions::ServerFunctions::Options{}.resetsPerAccountPerHour;
    // Starts with the seven mails already sent, as these count towards the account's ceiling too.
    // The loop adds at most 20 times 3, so the ceiling must lie between 7 and 67 for the test to
    // hold.
    int mailed = 7;
    for (int network = 0; network < 20; ++network)
        for (int i = 0; i < 3; ++i)
            mailed += functions.authEmail(body, QStringLiteral("203.0.113.%1").arg(network)).status == 200;
    EXPECT_EQ(mailed, ceiling);
    EXPECT_EQ(mails().size(), ceiling);
    // The owner asking from a network she has signed in from is not held up
    // by the others; an unknown network is.
    const QString home = QStringLiteral("2001:db8:77:1::5");
    // Recorded with a stray space, capitals and another address (::9 instead of ::5), so the
    // request from home only passes if the account name is normalised and the two addresses count
    // as one network.
    fixture.host().knownNetworks()->remember(QStringLiteral(" Maria@Example.org"), QStringLiteral("2001:db8:77:1::9"));
    EXPECT_EQ(functions.authEmail(body, QStringLiteral("192.0.2.99")).status, 429);
    EXPECT_EQ(functions.authEmail(body, home).status, 200);
    // The mail to the known network comes on top of the ceiling, which is already full at this
    // point.
    EXPECT_EQ(mails().size(), ceiling + 1);
    // Another account asked for by the same requesters is still served.
    EXPECT_EQ(functions.authEmail(QJsonDocument(QJsonObject{{QStringLiteral("kind"), QStringLiteral("reset")},
                                                            {QStringLiteral("email"), QStringLiteral("ben@example.org")}})
                                      .toJson(QJsonDocument::Compact),
                                  QStringLiteral("203.0.113.1"))
                  .status,
              200);
    fixture.clock.now = fixture.clock.now.addSecs(3601);
    // An hour later the account's count has run out, so the owner is served from her first
    // network, which was never remembered as known.
    EXPECT_EQ(functions.authEmail(body, owner).status, 200);
}

TEST_F(FunctionsTest, FeedbackChecksTheTokenAndDeduplicatesRequestIds)
{
    QJsonObject feedback{{QStringLiteral("category"), QStringLiteral("Fehler melden")},
                         {QStringLiteral("message"), QStringLiteral("Der Kalender lädt nicht.")},
                         {QStringLiteral("steps"), QString()},
                         {QStringLiteral("platform"), QStringLiteral("Mac")},
                         {QStringLiteral("version"), QStringLiteral("1.0")},
                         {QStringLiteral("build"), QStringLiteral("1")},
                         {QStringLiteral("system"), QStringLiteral("Linux")},
                         {QStringLiteral("requestId"), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")}};
    const QString name = QStringLiteral("vantorellFeedback");

    // A missing token and a malformed one must give the same status and the same text.
    for (const QString& token : {QString(), QStringLiteral("kein.gueltiges.token")}) {
        const auto refused = post(name, feedback, token);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.body->value(QStringLiteral("error")).toString(), QStringLiteral("Bitte melde dich erneut an."));
    }

    const QString token = idTokenFor(QStringLiteral("feedback@example.org"));
    const auto first = post(name, feedback, token);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body->value(QStringLiteral("ok")), QJsonValue(true));
    // The identical request is answered as a success marked as duplicate, so an app that missed
    // the first answer can send again, and the file count below stays at one.
    const auto repeated = post(name, feedback, token);
    EXPECT_EQ(repeated.status, 200);
    EXPECT_EQ(repeated.body->value(QStringLiteral("duplicate")), QJsonValue(true));
    QDir stored(fixture.dataPath(QStringLiteral("feedback")));
    EXPECT_EQ(stored.entryList(QDir::Files).size(), 1);

    feedback.insert(QStringLiteral("requestId"), QStringLiteral("7A9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_FALSE(post(name, feedback, token).body->contains(QStringLiteral("duplicate")));
    EXPECT_EQ(stored.entryList(QDir::Files).size(), 2);

    // The request id is still the one stored just above. The answer is 400 and not a duplicate, so
    // the message is checked before the id is looked up.
    feedback.insert(QStringLiteral("message"), QStringLiteral("   "));
    EXPECT_EQ(post(name, feedback, token).status, 400);
    feedback.insert(QStringLiteral("message"), QStringLiteral("ok"));
    // An id containing slashes and dots is refused although the message is now acceptable.
    feedback.insert(QStringLiteral("requestId"), QStringLiteral("../../x"));
    EXPECT_EQ(post(name, feedback, token).status, 400);

    // An expired token is refused like a forged one.
    fixture.clock.now = fixture.clock.now.addSecs(3601);
    // Replaces the refused id from above, leaving the expired token as the point under test.
    feedback.insert(QStringLiteral("requestId"), QStringLiteral("8B9619FF"));
    EXPECT_EQ(post(name, feedback, token).status, 401);
}

} // namespace

// One member's feedback is bounded per day and in size; another member
// is still answered, and the day after the first may send again.
TEST_F(FunctionsTest, FeedbackIsBoundedPerMemberAndInSize)
{
    auto& functions = fixture.host().functions();
    // Taken from the running host's settings; the assertion below keeps a limit of 0 from turning
    // the loop into an empty test.
    const int perDay = fixture.host().settings().feedbackPerMemberPerDay;
    ASSERT_GT(perDay, 0);
    const QByteArray anna = "Bearer " + idTokenFor(QStringLiteral("anna@example.org")).toLatin1();
    const QByteArray ben = "Bearer " + idTokenFor(QStringLiteral("ben@example.org")).toLatin1();
    // Builds a request whose id follows from n, so equal numbers repeat an id and a new number is
    // a new piece of feedback.
    auto body = [](int n, const QString& message = QStringLiteral("Der Kalender lädt nicht.")) {
        return QJsonDocument(QJsonObject{{QStringLiteral("message"), message},
                                         {QStringLiteral("requestId"), QStringLiteral("req-%1").arg(n)}})
            .toJson();
    };
    for (int i = 0; i < perDay; ++i)
        ASSERT_EQ(functions.feedback(anna, body(i)).status, 200) << i;
    // The loop used the ids 0 to perDay - 1, so this one is new and cannot pass as a repeat.
    const auto refused = functions.feedback(anna, body(perDay));
    EXPECT_EQ(refused.status, 429);
    EXPECT_TRUE(refused.body.contains("Feedback"));
    // Ben sends the same id as Anna's first request and still gets his own file, as the count
    // below shows: ids are told apart per member.
    EXPECT_EQ(functions.feedback(ben, body(0)).status, 200);
    QDir stored(fixture.dataPath(QStringLiteral("feedback")));
    EXPECT_EQ(stored.entryList(QDir::Files).size(), perDay + 1);

    // A body past the cap is refused before it is read, whatever it holds
    // (one grapheme can carry any number of combining marks).
    const QString heavy = QStringLiteral("a") + QString(functions::ServerFunctions::kMaxFeedbackBytes, QChar(0x0301));
    // Ben has sent only one piece of feedback so far, and the status is 413 rather than 429, so
    // the size is what stops him.
    EXPECT_EQ(functions.feedback(ben, body(1, heavy)).status, 413);
    EXPECT_EQ(stored.entryList(QDir::Files).size(), perDay + 1);

    fixture.clock.now = fixture.clock.now.addSecs(24 * 3600);
    // Anna signs in again because her first token has expired after a day.
    const QByteArray annaLater = "Bearer " + fixture.host().accounts()->signInWithPassword(
        QStringLiteral("anna@example.org"), QStringLiteral("geheim123")).value->idToken.toLatin1();
    EXPECT_EQ(functions.feedback(annaLater, body(perDay)).status, 200);
}

// A password reset through the link of its mail ends the session of the
// app on this machine as well.
TEST_F(FunctionsTest, AResetThroughTheMailLinkSignsTheAppOut)
{
    auto& client = auth::AuthClient::instance();
    ASSERT_TRUE(fixture.host().accounts()->createAccount(QStringLiteral("anna@example.org"), QStringLiteral("geheim123")).ok());
    const auto signedIn = waitFor<auth::Result<auth::User>>([&](auto done) {
        client.signIn(QStringLiteral("anna@example.org"), QStringLiteral("geheim123"), done);
    });
    // Without a session at this point, the final wait for an empty current user would succeed
    // without proving anything.
    ASSERT_TRUE(signedIn.ok());
    const auto code = fixture.host().accounts()->createPasswordResetCode(QStringLiteral("anna@example.org"));
    ASSERT_TRUE(code);
    const QByteArray form = "oobCode=" + QUrl::toPercentEncoding(*code)
        + "&newPassword=neues-geheim&confirmPassword=neues-geheim";
    EXPECT_EQ(fixture.host().functions().resetSubmit(form).status, 200);
    // The app's client is not part of the submit call, so the sign-out is waited for instead of
    // being expected at once.
    EXPECT_TRUE(testing_support::waitUntil([&] { return !client.currentUser(); }, 10000));
}

// What one member has stored as feedback is bounded over all days too; a
// request id sent again is still answered as delivered, and another
// member is not held up.
TEST_F(FunctionsTest, FeedbackKeptOfOneMemberIsBounded)
{
    auto& functions = fixture.host().functions();
    const int perDay = fixture.host().settings().feedbackPerMemberPerDay;
    ASSERT_GT(perDay, 0);
    // Signs in on each call, because the clock moves by days and an older token would be refused
    // with 401 before a limit is reached.
    auto bearer = [&](const QString& email) {
        return "Bearer "
            + fixture.host().accounts()->signInWithPassword(email, QStringLiteral("geheim123")).value->idToken.toLatin1();
    };
    auto body = [](int n) {
        return QJsonDocument(QJsonObject{{QStringLiteral("message"), QStringLiteral("Noch etwas.")},
                                         {QStringLiteral("requestId"), QStringLiteral("req-%1").arg(n)}})
            .toJson();
    };
    // Called only to create the accounts; the returned tokens are dropped.
    idTokenFor(QStringLiteral("anna@example.org"));
    idTokenFor(QStringLiteral("ben@example.org"));
    int sent = 0;
    // Fills the store day by day, as the daily limit allows no faster way. With 20 a day and 50 in
    // all, for example, it would take three rounds of 20, 20 and 10. The counter sent runs on
    // across days, so no id repeats.
    while (sent < functions::ServerFunctions::kMaxStoredFeedbackPerMember) {
        const QByteArray anna = bearer(QStringLiteral("anna@example.org"));
        for (int i = 0; i < perDay && sent < functions::ServerFunctions::kMaxStoredFeedbackPerMember; ++i, ++sent)
            ASSERT_EQ(functions.feedback(anna, body(sent)).status, 200) << sent;
        fixture.clock.now = fixture.clock.now.addSecs(24 * 3600);
    }
    const QByteArray anna = bearer(QStringLiteral("anna@example.org"));
    // The clock also moved after the last round, so the daily count is empty and this refusal can
    // only come from the bound on stored feedback.
    const auto refused = functions.feedback(anna, body(sent));
    EXPECT_EQ(refused.status, 429);
    EXPECT_TRUE(refused.body.contains("Feedback"));
    // Id 0 is already stored, so it is recognised as a repeat before the bound applies.
    EXPECT_EQ(functions.feedback(anna, body(0)).status, 200); // delivered before
    EXPECT_EQ(functions.feedback(bearer(QStringLiteral("ben@example.org")), body(0)).status, 200);
    QDir stored(fixture.dataPath(QStringLiteral("feedback")));
    EXPECT_EQ(stored.entryList(QDir::Files).size(), functions::ServerFunctions::kMaxStoredFeedbackPerMember + 1);
}
