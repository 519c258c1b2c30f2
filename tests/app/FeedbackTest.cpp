/*
 * Drives FeedbackForm, and through it FeedbackView, over real HTTP against a server on the
 * loopback address. Harness supplies the form's environment: whether someone is signed in, a
 * token, and a post function that goes through a FunctionsClient. A send passes through these in
 * that order and ends at FakeFunction, which records the request and gives the prepared reply.
 * Server and client share the test's thread, so an exchange needs a running event loop, and tests
 * wait for the form to stop sending before they look at the results. Server and harness are
 * declared before the form so that they outlive it.
 */
#include "viewmodels/menu/FeedbackForm.h"
#include "views/menu/FeedbackView.h"

#include "TestSupport.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// A loopback stand-in for the feedback function: records each request and
// answers with the reply the test set.
struct FakeFunction {
    QHttpServer server;
    // Stays 0 if listening fails, which a test can check before sending.
    quint16 port = 0;
    // Filled in step with authorizations: the same index in both lists belongs to the same
    // request.
    QList<QJsonObject> bodies;
    QList<QByteArray> authorizations;
    // Read when a request arrives, so a test may change body and status up to the moment it sends.
    QByteArray replyBody = R"({"ok":true})";
    QHttpServerResponse::StatusCode replyStatus = QHttpServerResponse::StatusCode::Ok;

    FakeFunction()
    {
        // Only a POST to this path is recorded; any other request leaves both lists untouched.
        server.route(QStringLiteral("/vantorellFeedback"), QHttpServerRequest::Method::Post,
                     [this](const QHttpServerRequest& request) {
                         // A body that is not a JSON object is recorded as an empty object, so the
                         // number of entries still equals the number of requests.
                         bodies << QJsonDocument::fromJson(request.body()).object();
                         authorizations << request.value("Authorization");
                         return QHttpServerResponse("application/json", replyBody, replyStatus);
                     });
        // Port 0 lets the system pick a free port, so tests running at the same time do not
        // collide.
        port = server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)); }
};

struct Harness {
    // Kept here because the post function in the environment reaches it through this harness
    // whenever the form sends.
    std::unique_ptr<functions::FunctionsClient> client;
    bool signedIn = true;
    std::optional<QString> token = QStringLiteral("id-token-1");
    // Shows how far a send got: 0 means the form stopped before asking for a token.
    int tokenFetches = 0;

    // The functions capture this harness and read its fields when called, so a test can change
    // signedIn or token after the form is built. The harness must therefore stay in place as long
    // as the form can send.
    FeedbackForm::Environment environment(const QUrl& base)
    {
        client = std::make_unique<functions::FunctionsClient>(base);
        return {[this] { return signedIn; },
                [this](std::function<void(std::optional<QString>)> done) {
                    ++tokenFetches;
                    // Answers within the call, so the form is past its token step when
                    // sendFeedback() returns. An empty optional plays the failed fetch.
                    done(token);
                },
                [this](const QJsonObject& body, const QString& bearer, functions::FunctionsClient::Callback done) {
                    client->post(FeedbackForm::functionName, body, bearer, std::move(done));
                },
                QStringLiteral("0.1.0"), QStringLiteral("7"), QStringLiteral("Debian 12")};
    }
};

// Returns false only when the form is still sending after 10 seconds. A form that refuses to start
// is not sending either and gives true at once, so callers also check the recorded requests or the
// status.
bool sendAndWait(FeedbackForm& form)
{
    form.sendFeedback();
    return testing_support::waitUntil([&] { return !form.sending(); }, 10000);
}

// Shown when no token could be fetched or the server could not be reached; it tells the user that
// the text is kept.
const QString connectionFailure = QStringLiteral(
    "Dein Feedback konnte nicht übermittelt werden. Dein Text bleibt erhalten. Bitte prüfe die Verbindung und "
    "versuche es erneut.");
// Shown when the server did answer, but neither accepted the feedback nor gave an error text that
// can be displayed.
const QString refused = QStringLiteral("Dein Feedback konnte nicht übermittelt werden. Bitte versuche es erneut.");

} // namespace

TEST(FeedbackFormTest, LimitsCountUserPerceivedCharacters)
{
    Harness h;
    // An empty address is enough, since this test never gets as far as a request.
    FeedbackForm form(h.environment({}));
    form.setMessage(QString(2000, QLatin1Char('a')));
    EXPECT_EQ(form.message().size(), 1500);
    EXPECT_EQ(form.counterText(), QStringLiteral("1500/1500 Zeichen"));
    form.setSteps(QString(600, QLatin1Char('b')));
    EXPECT_EQ(form.steps().size(), 500);

    // A family emoji is one character of several code points.
    const QString family = QStringLiteral("👨‍👩‍👧");
    // The emoji is three people joined by two zero-width joiners, 8 UTF-16 units in all. With the
    // x, size() would give 9, while the user sees 2 characters.
    EXPECT_EQ(FeedbackForm::characterCount(family + QStringLiteral("x")), 2);
    // The cut falls between whole emoji: 16 of the 24 units remain, not 2.
    EXPECT_EQ(FeedbackForm::truncated(family.repeated(3), 2), family.repeated(2));

    form.setMessage(QStringLiteral("  hi \n"));
    // The counter takes the text as typed: two blanks, two letters, a blank and a line break make
    // 6, although the outer blanks are not sent.
    EXPECT_EQ(form.counterText(), QStringLiteral("6/1500 Zeichen"));
    form.setMessage(QStringLiteral(" \n\t "));
    EXPECT_FALSE(form.valid());
    // A send without a valid message ends silently, before the token is fetched and without a
    // status text.
    form.sendFeedback();
    EXPECT_FALSE(form.sending());
    EXPECT_TRUE(form.status().isEmpty());
    EXPECT_EQ(h.tokenFetches, 0);
}

TEST(FeedbackFormTest, WithoutSignedInUserNothingIsSent)
{
    FakeFunction server;
    Harness h;
    h.signedIn = false;
    FeedbackForm form(h.environment(server.base()));
    form.setMessage(QStringLiteral("Hallo"));
    form.sendFeedback();
    // The sign-in check comes before any asynchronous step, so the status is there without
    // waiting.
    EXPECT_EQ(form.status(), QStringLiteral("Bitte melde dich erneut an."));
    EXPECT_FALSE(form.sending());
    EXPECT_EQ(h.tokenFetches, 0);
}

TEST(FeedbackFormTest, RequestCarriesTokenPayloadAndSuccessClearsTexts)
{
    FakeFunction server;
    // Without a port, every later check would fail as a connection problem and hide the cause.
    ASSERT_NE(server.port, 0);
    Harness h;
    FeedbackForm form(h.environment(server.base()));
    form.setMessage(QStringLiteral("  Der Kalender lädt nicht.\n"));
    form.setSteps(QStringLiteral(" Kalender öffnen "));
    ASSERT_TRUE(sendAndWait(form));

    ASSERT_EQ(server.bodies.size(), 1);
    EXPECT_EQ(server.authorizations.first(), QByteArray("Bearer id-token-1"));
    const QJsonObject body = server.bodies.first();
    EXPECT_EQ(body.value("category").toString(), QStringLiteral("Fehler melden"));
    EXPECT_EQ(body.value("message").toString(), QStringLiteral("Der Kalender lädt nicht."));
    EXPECT_EQ(body.value("steps").toString(), QStringLiteral("Kalender öffnen"));
    EXPECT_EQ(body.value("version").toString(), QStringLiteral("0.1.0"));
    EXPECT_EQ(body.value("build").toString(), QStringLiteral("7"));
    EXPECT_EQ(body.value("system").toString(), QStringLiteral("Debian 12"));
    // The length of a UUID written without braces: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(body.value("requestId").toString().size(), 36);
    // Equal to its own upper-case form only if it holds no lower-case letter.
    EXPECT_EQ(body.value("requestId").toString(), body.value("requestId").toString().toUpper());
    // One more than the seven keys read above, so an added or dropped field is noticed here.
    EXPECT_EQ(body.keys().size(), 8);

    EXPECT_EQ(form.status(), QStringLiteral("Vielen Dank! Dein Feedback wurde übermittelt."));
    EXPECT_TRUE(form.message().isEmpty());
    EXPECT_TRUE(form.steps().isEmpty());
    EXPECT_EQ(form.category(), QStringLiteral("Fehler melden"));
    // The id lives with the pending payload; dropping that on success is what makes the next send
    // draw a new one.
    EXPECT_FALSE(form.hasPendingPayload());

    // After a success the same text gets a new request id.
    form.setMessage(QStringLiteral("Der Kalender lädt nicht."));
    // Both texts match the trimmed ones sent before, so a new id cannot come from changed content.
    form.setSteps(QStringLiteral("Kalender öffnen"));
    ASSERT_TRUE(sendAndWait(form));
    EXPECT_NE(server.bodies[1].value("requestId"), server.bodies[0].value("requestId"));
}

// The id belongs to the payload, which holds the trimmed texts: "Idee" and "Idee  \n" give the
// same payload and share an id, while another category makes a new one.
TEST(FeedbackFormTest, RetryOfUnchangedPayloadReusesRequestId)
{
    FakeFunction server;
    server.replyStatus = QHttpServerResponse::StatusCode::InternalServerError;
    server.replyBody = "{}";
    Harness h;
    FeedbackForm form(h.environment(server.base()));
    form.setMessage(QStringLiteral("Idee"));
    ASSERT_TRUE(sendAndWait(form));
    form.setMessage(QStringLiteral("Idee  \n")); // trailing blanks change nothing
    ASSERT_TRUE(sendAndWait(form));
    form.setCategory(QStringLiteral("Sonstiges")); // a category change alone gives a new id
    ASSERT_TRUE(sendAndWait(form));
    ASSERT_EQ(server.bodies.size(), 3);
    EXPECT_EQ(server.bodies[0].value("requestId"), server.bodies[1].value("requestId"));
    EXPECT_NE(server.bodies[1].value("requestId"), server.bodies[2].value("requestId"));
    // Trimming affects only what is sent; after a failure the field still holds exactly what was
    // typed.
    EXPECT_EQ(form.message(), QStringLiteral("Idee  \n"));
    EXPECT_EQ(form.status(), refused);
}

TEST(FeedbackFormTest, StepsAreSentOnlyForErrorReports)
{
    FakeFunction server;
    Harness h;
    FeedbackForm form(h.environment(server.base()));
    form.setMessage(QStringLiteral("Hallo"));
    form.setSteps(QStringLiteral("Schritt 1"));
    form.setCategory(QStringLiteral("Sonstiges"));
    EXPECT_FALSE(form.stepsShown());
    ASSERT_TRUE(sendAndWait(form));
    EXPECT_EQ(server.bodies.first().value("steps").toString(), QString());
    // toString() gives an empty string for a missing key too, so this check proves that the key is
    // sent with an empty value.
    EXPECT_TRUE(server.bodies.first().contains("steps"));
}

// Success needs status 200 and the JSON boolean true in "ok"; the string "true", or a true that
// comes with status 400, is refused. An error from the server is displayed only if it is a string,
// so 42 falls back to the general text.
TEST(FeedbackFormTest, ReplyHandling)
{
    using Status = QHttpServerResponse::StatusCode;
    struct Case {
        Status status;
        QByteArray body;
        QString expected;
        // Also tells whether the message is cleared, since a failed send keeps it.
        bool success;
    };
    const Case cases[] = {
        {Status::Ok, R"({"ok":true})", QStringLiteral("Vielen Dank! Dein Feedback wurde übermittelt."), true},
        {Status::Ok, R"({"ok":false})", refused, false},
        {Status::Ok, "", refused, false},
        {Status::Ok, R"({"ok":"true"})", refused, false},
        {Status::Ok, "[1,2]", refused, false},
        {Status::BadRequest, R"({"ok":true})", refused, false},
        {Status::Forbidden, R"({"error":"Anmeldung abgelaufen."})", QStringLiteral("Anmeldung abgelaufen."), false},
        {Status::Forbidden, R"({"error":42})", refused, false},
    };
    // Each case gets its own server and form, so no pending payload or text carries over.
    for (const Case& c : cases) {
        FakeFunction server;
        server.replyStatus = c.status;
        server.replyBody = c.body;
        Harness h;
        FeedbackForm form(h.environment(server.base()));
        form.setMessage(QStringLiteral("Text"));
        ASSERT_TRUE(sendAndWait(form));
        EXPECT_EQ(form.status(), c.expected) << c.body.constData();
        EXPECT_EQ(form.message().isEmpty(), c.success) << c.body.constData();
    }
}

TEST(FeedbackFormTest, ConnectionFailuresKeepTextAndRequestId)
{
    Harness h;
    std::optional<quint16> closedPort;
    {
        // Listens just long enough to learn a port; once the block ends nothing answers there.
        FakeFunction gone;
        closedPort = gone.port;
    }
    const QUrl unreachable(QStringLiteral("http://127.0.0.1:%1").arg(*closedPort));
    FeedbackForm form(h.environment(unreachable));
    form.setMessage(QStringLiteral("Text"));
    ASSERT_TRUE(sendAndWait(form));
    EXPECT_EQ(form.status(), connectionFailure);
    const QString firstId = form.pendingId();
    EXPECT_TRUE(form.hasPendingPayload());

    // The form already exists, but its environment reads the token anew on each send.
    h.token.reset(); // the token cannot be fetched
    ASSERT_TRUE(sendAndWait(form));
    EXPECT_EQ(form.status(), connectionFailure);
    // The second attempt ends before any post, yet keeps the pending payload and its id for a
    // later retry.
    EXPECT_EQ(form.pendingId(), firstId);
    EXPECT_EQ(form.message(), QStringLiteral("Text"));
}

TEST(FeedbackViewTest, FormAndScreenStayInStep)
{
    FakeFunction server;
    Harness h;
    FeedbackView view(h.environment(server.base()), QStringLiteral("support@example.org"));
    view.resize(800, 900);
    view.show();
    EXPECT_FALSE(view.sendButton()->isEnabled());
    EXPECT_EQ(view.counterLabel()->text(), QStringLiteral("0/1500 Zeichen"));
    EXPECT_TRUE(view.stepsEditor()->isVisible());

    view.messageEditor()->setPlainText(QString(1600, QLatin1Char('x')));
    // The form's limit has to reach back into the editor: of 1600 characters, 1500 remain in both.
    EXPECT_EQ(view.messageEditor()->toPlainText().size(), 1500);
    EXPECT_EQ(view.counterLabel()->text(), QStringLiteral("1500/1500 Zeichen"));
    EXPECT_TRUE(view.sendButton()->isEnabled());
    EXPECT_EQ(view.sendButton()->text(), QStringLiteral("Feedback senden"));

    // Changed on the form, not through a control, to show that the view follows its form.
    view.form().setCategory(QStringLiteral("Verbesserung vorschlagen"));
    EXPECT_FALSE(view.stepsEditor()->isVisible());

    view.sendButton()->click();
    // Checked before the event loop runs again: the reply cannot have been handled yet, so the
    // busy state is certain to be seen.
    EXPECT_EQ(view.sendButton()->text(), QStringLiteral("Wird gesendet …"));
    EXPECT_FALSE(view.sendButton()->isEnabled());
    ASSERT_TRUE(testing_support::waitUntil([&] { return !view.form().sending(); }, 10000));
    EXPECT_TRUE(view.messageEditor()->toPlainText().isEmpty());
    EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("Vielen Dank! Dein Feedback wurde übermittelt."));
    // The success cleared the message, and an empty message cannot be sent.
    EXPECT_FALSE(view.sendButton()->isEnabled());
}
