/*
 * Tests phone sign-in from the country tables through the state to the sheet. The state moves
 * through two phases: performAction() first requests an SMS and, once a code was sent, verifies
 * the typed code. Some tests use the real accounts engine and read the code from its SMS file,
 * while others use a fake backend to inspect exactly what was passed on or to force an unusual
 * answer. Requests finish asynchronously, so tests wait for the loading flag to drop before
 * reading results.
 */
#include "viewmodels/auth/CountryDialCode.h"
#include "views/auth/PhoneAuthSheet.h"

#include "AuthTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>

namespace {

using testing_support::waitUntil;
using Code = auth::AuthError::Code;
using Host = PhoneAuthState::Host;

TEST(CountryDialCodes, TablesInMenuOrder)
{
    // Flattens a table to one string per row, so a single comparison covers flag, name, code and
    // order.
    const auto rows = [](const std::vector<CountryDialCode>& list) {
        QStringList out;
        for (const auto& row : list)
            out << row.flag + u' ' + row.name + u' ' + row.code;
        return out;
    };
    EXPECT_EQ(rows(topCountries()),
              (QStringList{"🇩🇪 Deutschland +49", "🇦🇹 Österreich +43", "🇨🇭 Schweiz +41", "🇺🇸 USA +1"}));
    EXPECT_EQ(rows(allCountries()),
              (QStringList{"🇧🇪 Belgien +32", "🇫🇷 Frankreich +33", "🇮🇹 Italien +39", "🇳🇱 Niederlande +31",
                           "🇵🇱 Polen +48", "🇪🇸 Spanien +34", "🇹🇷 Türkei +90"}));
    // Built once: ids are unique and stable, and take part in equality.
    EXPECT_EQ(topCountries().front().id, topCountries().front().id);
    QSet<QUuid> ids;
    for (const auto* list : {&topCountries(), &allCountries()})
        for (const auto& row : *list)
            ids.insert(row.id);
    // Four top countries plus seven others. A set drops duplicates, so 11 means no id repeats
    // within or across the tables.
    EXPECT_EQ(ids.size(), 11);
    CountryDialCode copy = topCountries().front();
    EXPECT_EQ(copy, topCountries().front());
    EXPECT_EQ(qHash(copy), qHash(topCountries().front()));
    // Flag, name and code stay the same here, so the inequality can come only from the id.
    copy.id = QUuid::createUuid();
    EXPECT_NE(copy, topCountries().front());
}

class PhoneAuthTest : public HostedAccountsTest {
protected:
    bool settled(PhoneAuthState& state)
    {
        return waitUntil([&] { return !state.isPhoneLoading(); });
    }
    // The placeholder makes a missing error show up readably in a failed comparison.
    QString error(PhoneAuthState& state) { return state.phoneAuthError().value_or(QStringLiteral("<none>")); }
};

TEST_F(PhoneAuthTest, SignInWithTheSmsCode)
{
    PhoneAuthSheet sheet(Host::SignIn, *service);
    PhoneAuthState& state = sheet.state();
    EXPECT_EQ(state.selectedCountryCode(), "+49");
    state.setSelectedCountryCode(QStringLiteral("+48"));
    // Outer spaces are trimmed while the inner one stays: " 151 1234567 " with +48 gives "+48151
    // 1234567". The account at the end of this test holds the number without any space.
    state.setPhoneAuthNumber(QStringLiteral(" 151 1234567 "));
    EXPECT_EQ(state.fullPhoneNumber(), "+48151 1234567");

    // Loading is over by the time settled() returns, so the flag latches any change signal that
    // was sent while a request ran.
    bool wasLoading = false;
    QObject::connect(&state, &PhoneAuthState::changed, [&] { wasLoading |= state.isPhoneLoading(); });
    state.setPhoneAuthNumber(QStringLiteral("abc"));
    state.performAction();
    ASSERT_TRUE(settled(state));
    EXPECT_TRUE(wasLoading);
    EXPECT_EQ(error(state), message(Code::InvalidPhoneNumber));
    // A refused number leaves the state in its first phase with the input intact, so it can be
    // corrected and sent again.
    EXPECT_FALSE(state.isPhoneCodeSent());
    EXPECT_EQ(state.phoneAuthNumber(), "abc");

    state.setPhoneAuthNumber(QStringLiteral("151 1234567"));
    state.performAction();
    EXPECT_FALSE(state.phoneAuthError()); // cleared while the request runs
    ASSERT_TRUE(settled(state));
    ASSERT_TRUE(state.isPhoneCodeSent()) << error(state).toStdString();
    EXPECT_EQ(state.actionTitle(), "Code verifizieren");
    const QString code = lastSmsCode();
    ASSERT_EQ(code.size(), 6);

    // Picks a code that is certainly wrong: "000000", or "111111" in case the real one happens to
    // be "000000".
    state.setSmsCode(code == "000000" ? QStringLiteral("111111") : QStringLiteral("000000"));
    state.performAction();
    ASSERT_TRUE(settled(state));
    EXPECT_EQ(error(state), message(Code::InvalidVerificationCode));
    // A wrong code does not fall back to the first phase. The original code stays usable and is
    // accepted further down.
    EXPECT_TRUE(state.isPhoneCodeSent());

    // Closing and reopening keeps the phase and the input.
    sheet.open();
    sheet.reject();
    EXPECT_TRUE(state.isPhoneCodeSent());
    sheet.open();
    // Connected only after the failed attempt, so the count covers the successful verification
    // alone.
    int signedIn = 0;
    QObject::connect(&sheet, &PhoneAuthSheet::signedIn, [&] { ++signedIn; });
    state.setSmsCode(code);
    state.performAction();
    ASSERT_TRUE(settled(state));
    EXPECT_FALSE(state.phoneAuthError());
    EXPECT_EQ(signedIn, 1);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(service->currentUser()->phoneNumber, "+481511234567");
}

// Which code reaches the service: the sign-in screen sends it as typed, the
// onboarding trims it. A verification without an id does nothing.
TEST(PhoneAuthHosts, CodeAsTypedOrTrimmed)
{
    auto backend = std::make_shared<FakeAuthBackend>();
    backend->phoneResult = auth::Result<QString>(QStringLiteral("verification-1"));
    docdb::Database db(std::make_shared<docdb::InProcessTransport>(
                           std::make_shared<docdb::Engine>(docdb::Engine::Options{})),
                       docdb::Database::Options{});
    AuthService service(backend, &db);
    // The same input with a trailing space runs through both hosts, and the pair holds what the
    // backend should receive for each.
    for (const auto& [host, expected] : {std::pair{Host::SignIn, "123456 "}, std::pair{Host::Onboarding, "123456"}}) {
        PhoneAuthState state(host, service);
        int endedEditing = 0;
        QObject::connect(&state, &PhoneAuthState::endEditing, [&] { ++endedEditing; });
        // No SMS was requested yet, so there is no verification id and no request starts. The call
        // still asks to end editing, which makes it the first of the three signals counted below.
        state.verifySMSCode();
        EXPECT_FALSE(state.isPhoneLoading());
        state.sendSMSCode();
        ASSERT_TRUE(waitUntil([&] { return state.isPhoneCodeSent(); }));
        // No number was entered, so just the default dial code is sent. The fake answers with an
        // id regardless of the number.
        EXPECT_EQ(backend->lastPhone, "+49");
        state.setSmsCode(QStringLiteral("123456 "));
        bool signedIn = false;
        QObject::connect(&state, &PhoneAuthState::signedIn, [&] { signedIn = true; });
        state.verifySMSCode();
        ASSERT_TRUE(waitUntil([&] { return !state.isPhoneLoading(); }));
        EXPECT_TRUE(signedIn);
        ASSERT_TRUE(backend->lastCredential);
        EXPECT_EQ(backend->lastCredential->code, expected);
        EXPECT_EQ(backend->lastCredential->verificationId, "verification-1");
        EXPECT_EQ(endedEditing, 3); // every action drops the keyboard focus first
        // The backend is shared by both rounds, so the second host must not begin with the first
        // one's user signed in.
        backend->signOut();
    }
}

TEST(PhoneAuthHosts, AnEmptyAnswerEndsTheBusyStateWithAMessage)
{
    auto backend = std::make_shared<FakeAuthBackend>();
    // Built like a successful answer, but the verification id in it is empty. Without an id a code
    // could not be verified, so the state must stay in its first phase and report an error.
    backend->phoneResult = auth::Result<QString>(QString());
    docdb::Database db(std::make_shared<docdb::InProcessTransport>(
                           std::make_shared<docdb::Engine>(docdb::Engine::Options{})),
                       docdb::Database::Options{});
    AuthService service(backend, &db);
    PhoneAuthState state(Host::Onboarding, service);
    state.sendSMSCode();
    ASSERT_TRUE(waitUntil([&] { return !state.isPhoneLoading(); }));
    EXPECT_FALSE(state.isPhoneCodeSent());
    ASSERT_TRUE(state.phoneAuthError());
    EXPECT_FALSE(state.phoneAuthError()->isEmpty());
}

TEST_F(PhoneAuthTest, SheetShowsTheMenuPhasesAndErrorsAsPlainText)
{
    for (const Host host : {Host::SignIn, Host::Onboarding}) {
        PhoneAuthSheet sheet(host, *service);
        auto* menu = sheet.findChild<QComboBox*>();
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->currentText(), "🇩🇪 +49");
        EXPECT_EQ(menu->count(), 12); // four, a divider, seven
        EXPECT_EQ(menu->itemText(5), "🇧🇪 Belgien (+32)");
        // Rows 0 to 3 are the top countries and row 4 is the divider, so the second table starts
        // at 5 and row 9 is its fifth entry, Poland with +48.
        menu->setCurrentIndex(9);
        // Qt sends activated only when a user picks an entry, not on setCurrentIndex(), so the
        // test emits it by hand.
        emit menu->activated(9);
        EXPECT_EQ(sheet.state().selectedCountryCode(), "+48");

        const auto texts = [&sheet] {
            QStringList out;
            for (auto* label : sheet.findChildren<QLabel*>())
                if (label->isVisibleTo(&sheet) && !label->text().isEmpty()) {
                    EXPECT_EQ(label->textFormat(), Qt::PlainText);
                    out << label->text();
                }
            return out;
        };
        sheet.show();
        EXPECT_TRUE(texts().contains(sheet.state().introText()));
        // Only the sign-in host opens its intro with the request to choose a country. The
        // onboarding host words it differently.
        EXPECT_EQ(sheet.state().introText().startsWith(QStringLiteral("Wähle dein Land")), host == Host::SignIn);
        QLineEdit* number = sheet.findChild<QLineEdit*>();
        number->setFocus();
        // focusWidget() reports the child that last received setFocus(), even if the window is not
        // active, so the check does not depend on the windowing system granting focus.
        ASSERT_EQ(sheet.focusWidget(), number);
        sheet.state().performAction(); // "+48" alone is refused
        EXPECT_EQ(sheet.focusWidget(), nullptr); // the request drops the keyboard focus
        ASSERT_TRUE(waitUntil([&] { return !sheet.state().isPhoneLoading(); }));
        EXPECT_TRUE(texts().contains(message(Code::InvalidPhoneNumber)));
        sheet.hide();
    }
}

} // namespace
