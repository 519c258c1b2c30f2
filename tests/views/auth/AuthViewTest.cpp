/*
 * Drives the sign-in and registration screen as a user would, with key presses and clicks, and
 * checks the texts, fields and buttons that are then visible. The fixture adds a Qt message
 * handler to the hosted accounts, so a test can also demand that building and using the view
 * raised no warnings. Answers to requests arrive later, so tests check the busy state right after
 * the trigger and wait before checking the outcome.
 */
#include "views/auth/AuthControls.h"
#include "views/auth/AuthView.h"
#include "views/auth/PhoneAuthSheet.h"

#include "core/utilities/LinkOpener.h"

#include "AuthTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

using testing_support::waitUntil;
using Field = AuthScreenState::Field;
using AuthUi::BusyButton;

// Global because a Qt message handler is a plain function pointer and cannot carry a reference to
// the fixture. Each AuthViewTest clears it on construction.
QStringList s_warnings;

// Collects what Qt warns about while the screen is built and used.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && !message.startsWith(QLatin1String("This plugin does not support")))
        s_warnings << message;
}

// The base fixture is built before the handler goes in and torn down after it comes out, so
// warnings from setting up the accounts or the database do not count against the view.
class AuthViewTest : public HostedAccountsTest {
protected:
    AuthViewTest()
    {
        s_warnings.clear();
        m_previous = qInstallMessageHandler(collectWarnings);
    }
    ~AuthViewTest() override { qInstallMessageHandler(m_previous); }

    // Gathers the label texts first and then the button texts, skipping hidden and empty ones.
    // Each visible label must also be plain text, so every call doubles as a check that no label
    // would interpret markup in a message. Visibility is judged relative to the root.
    QStringList visibleTexts(QWidget& root)
    {
        QStringList out;
        for (auto* label : root.findChildren<QLabel*>())
            if (label->isVisibleTo(&root) && !label->text().isEmpty()) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
                out << label->text();
            }
        for (auto* button : root.findChildren<QAbstractButton*>())
            if (button->isVisibleTo(&root) && !button->text().isEmpty())
                out << button->text();
        return out;
    }
    // Finds a visible button by its exact text. When there is none it records a failure and
    // returns null, which ends up in the caller's hands.
    QAbstractButton* button(QWidget& root, const QString& text)
    {
        for (auto* b : root.findChildren<QAbstractButton*>())
            if (b->text() == text && b->isVisibleTo(&root))
                return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    QtMessageHandler m_previous;
};

TEST_F(AuthViewTest, SignInModeBindsFieldsButtonsAndMessages)
{
    AuthView view(*service);
    view.resize(560, 900);
    view.show();
    const QStringList texts = visibleTexts(view);
    for (const char* expected : {"Willkommen zurück", "Melde dich an, um mit deiner Gemeinde verbunden zu bleiben",
                                 "Anmelden", "Passwort vergessen?", "oder", "Mit Google fortfahren",
                                 "Mit Telefonnummer anmelden", "Noch kein Konto? Hier registrieren"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_TRUE(view.field(Field::Email)->isVisibleTo(&view));
    EXPECT_TRUE(view.field(Field::Password)->isVisibleTo(&view));
    EXPECT_FALSE(view.field(Field::Username)->isVisibleTo(&view));
    EXPECT_EQ(view.field(Field::Password)->edit()->echoMode(), QLineEdit::Password);

    // Typing goes through the real line edit, which proves the direction from widget to state. The
    // registration test covers the opposite direction.
    QTest::keyClicks(view.field(Field::Email)->edit(), QStringLiteral("anna@example.de"));
    EXPECT_EQ(view.state().text(Field::Email), "anna@example.de");
    // Return in the email field starts the sign-in although the password is still empty. The
    // checks up to the wait run before the answer is processed, which is why the busy state can be
    // observed.
    QTest::keyClick(view.field(Field::Email)->edit(), Qt::Key_Return);
    // The view may hold busy buttons for other modes that are hidden now, so the search filters by
    // visibility.
    BusyButton* signIn = nullptr;
    for (auto* b : view.findChildren<BusyButton*>())
        if (b->isVisibleTo(&view))
            signIn = b;
    ASSERT_TRUE(signIn);
    EXPECT_TRUE(signIn->isBusy());
    EXPECT_FALSE(signIn->isEnabled());
    EXPECT_FALSE(button(view, QStringLiteral("Mit Google fortfahren"))->isEnabled());
    EXPECT_FALSE(button(view, QStringLiteral("Passwort vergessen?"))->isEnabled());
    // Switching to registration stays possible during a request, unlike the other actions.
    EXPECT_TRUE(button(view, QStringLiteral("Noch kein Konto? Hier registrieren"))->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !view.state().isLoading(); }));
    EXPECT_TRUE(signIn->isEnabled());
    // The fixture starts without accounts, so this address is unknown and the message is about the
    // user, not the missing password.
    EXPECT_TRUE(visibleTexts(view).contains(message(auth::AuthError::Code::UserNotFound)));
    EXPECT_EQ(s_warnings, QStringList());
}

TEST_F(AuthViewTest, RegistrationShowsTheRowsOfEachStep)
{
    AuthView view(*service);
    view.resize(560, 900);
    view.show();
    button(view, QStringLiteral("Noch kein Konto? Hier registrieren"))->click();
    QStringList texts = visibleTexts(view);
    for (const char* expected : {"Konto erstellen", "Schritt 1 von 3", "Mitglied", "Weiter"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    // The list is compared by whole entries: "Anmelden" is absent only if no label or button has
    // exactly that text, whatever longer texts contain.
    EXPECT_FALSE(texts.contains(QStringLiteral("Zurück")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Anmelden")));
    for (Field f : {Field::FirstName, Field::LastName, Field::Username})
        EXPECT_TRUE(view.field(f)->isVisibleTo(&view));
    EXPECT_FALSE(view.field(Field::Email)->isVisibleTo(&view));

    // Writing to the state must show up in the line edit. The three values also fill the fields of
    // step one before moving on.
    view.state().setText(Field::FirstName, QStringLiteral("Anna"));
    EXPECT_EQ(view.field(Field::FirstName)->edit()->text(), "Anna");
    view.state().setText(Field::LastName, QStringLiteral("Berg"));
    view.state().setText(Field::Username, QStringLiteral("anna"));
    button(view, QStringLiteral("Weiter"))->click();
    texts = visibleTexts(view);
    EXPECT_TRUE(texts.contains(QStringLiteral("Schritt 2 von 3")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Zurück")));
    EXPECT_TRUE(view.field(Field::Email)->isVisibleTo(&view));
    EXPECT_FALSE(view.field(Field::FirstName)->isVisibleTo(&view));
    // The email is still empty, so the second step refuses to advance and shows its validation
    // message.
    button(view, QStringLiteral("Weiter"))->click();
    EXPECT_TRUE(visibleTexts(view).contains(QStringLiteral("Bitte gib eine gültige E-Mail-Adresse ein.")));
    EXPECT_EQ(s_warnings, QStringList());
}

TEST_F(AuthViewTest, FounderSegmentOpensTheSetupSiteAndSwitchesBack)
{
    // Set before the view exists and removed when the test leaves this scope.
    ScopedSetting site(AuthScreenState::setupSiteKey, QStringLiteral("https://einrichtung.example.org"));
    QList<QUrl> opened;
    LinkOpener::setHandler([&](const QUrl& url) { opened << url; });
    AuthView view(*service);
    view.resize(560, 900);
    view.show();
    view.state().toggleMode();
    auto* picker = view.findChild<AnimatedSegmentedPicker*>();
    ASSERT_TRUE(picker && picker->isVisibleTo(&view));
    // Three quarters of the width is the middle of the right half: a picker 400 wide is clicked at
    // x = 300, on the founder segment. The click opens the site once, and the selection returns to
    // index 0, the member segment.
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() * 3 / 4, picker->height() / 2));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(picker->selection(), 0);
    EXPECT_TRUE(visibleTexts(view).contains(QStringLiteral("Mitglied")));
    // The handler captures the local list by reference, so it is replaced before that list goes
    // out of scope.
    LinkOpener::setHandler({});
}

TEST_F(AuthViewTest, PhoneButtonOpensTheOneSheet)
{
    AuthView view(*service);
    view.show();
    // This number marks the sheet. It is still there after closing and reopening, which shows that
    // the button and showPhoneSheet() use one sheet with one state instead of building a fresh
    // one.
    view.phoneSheet().state().setPhoneAuthNumber(QStringLiteral("151"));
    button(view, QStringLiteral("Mit Telefonnummer anmelden"))->click();
    EXPECT_TRUE(view.phoneSheet().isVisible());
    view.phoneSheet().reject();
    view.showPhoneSheet();
    EXPECT_EQ(view.phoneSheet().state().phoneAuthNumber(), "151");
    view.phoneSheet().reject();
    EXPECT_EQ(s_warnings, QStringList());
}

} // namespace
