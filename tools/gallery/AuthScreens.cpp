// The sign-in screen and the phone sheet for the gallery: sign-in mode, the
// registration steps, an error and the sheet, light and dark, each inside the
// welcome column of the window.
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "core/utilities/MacWindowCommands.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/AuthBackend.h"
#include "services/AuthService.h"
#include "views/auth/AuthView.h"
#include "GalleryAuth.h"
#include "views/auth/PhoneAuthSheet.h"
#include "views/components/Motion.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>

namespace {

using Field = AuthScreenState::Field;

// Nobody signs in here: the phone verification hands out an id, codes are
// wrong and everything else fails with the German "wrong password" text, as
// the error pictures show.
class GalleryAuthBackend : public AuthBackend {
public:
    std::optional<auth::User> currentUser() const override { return std::nullopt; }
    // The listener is dropped and never called, in keeping with a backend where nobody is signed
    // in; the id 0 therefore stands for nothing that could be removed.
    int addAuthStateListener(StateListener) override { return 0; }
    void removeAuthStateListener(int) override { }
    void signIn(const QString&, const QString&, UserCallback completion) override { refuse(completion); }
    void createUser(const QString&, const QString&, UserCallback completion) override { refuse(completion); }
    // The one request that succeeds, because the phone sheet needs a verification before it can
    // show its code entry.
    void verifyPhoneNumber(const QString&, TextCallback completion) override
    {
        later([completion] { completion(QStringLiteral("gallery-verification")); });
    }
    void signInWithCredential(const auth::AuthCredential&, UserCallback completion) override
    {
        refuse(completion, auth::AuthError::Code::InvalidVerificationCode);
    }
    QString googleClientId() const override { return {}; }
    void signInWithGoogle(GoogleCallback completion) override { refuse(completion); }
    void signOut() override { }
    QString sessionEndReason() const override { return endReason; }

    // What the host said when it ended the last session (a picture of it).
    QString endReason;

private:
    // Queues the work on the application object, so a completion runs after the calling method has
    // returned, as with a real request. It needs a turning event loop, which settle and waitWhile
    // provide.
    static void later(std::function<void()> work) { QMetaObject::invokeMethod(qApp, work, Qt::QueuedConnection); }
    // A template because sign-in and the Google sign-in use different callback types. The
    // completion is copied into the queued work, as the caller's reference may be gone by then.
    template <class Callback>
    static void refuse(const Callback& completion, auth::AuthError::Code code = auth::AuthError::Code::WrongPassword)
    {
        later([completion, code] { completion(auth::AuthError::of(code)); });
    }
};

// Turns the event loop for at least 150 ms, so that queued layout and painting are done before a
// picture is taken.
void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 150)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Has no time limit: it returns only when busy answers false. Use it for states that a queued
// answer of the backend brings to an end.
void waitWhile(const std::function<bool()>& busy)
{
    while (busy())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Shows the widget before grabbing it so that layout and style are applied. A failed write is
// printed and reported as false but stops nothing, and the widget is hidden again so that it can
// be changed and saved a second time.
bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size)
{
    widget.resize(size);
    widget.show();
    settle();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return ok;
}

// One screen in the welcome column of a window.
bool saveScreen(AuthService& auth, const QDir& dir, const QString& name,
                const std::function<void(AuthScreenState&)>& prepare)
{
    // Only the window is held by a smart pointer; the view's state is used while that window is
    // alive.
    auto* view = new AuthView(auth);
    std::unique_ptr<QWidget> window(desktopWelcomeLayout(view));
    // The state is filled before the window is shown, so the picture has no trace of the empty
    // form.
    prepare(view->state());
    settle();
    return save(*window, dir, name, QSize(1100, 860));
}

void fill(AuthScreenState& state, std::initializer_list<std::pair<Field, const char*>> values)
{
    for (const auto& [field, text] : values)
        state.setText(field, QString::fromUtf8(text));
}

} // namespace

namespace {

// Hands out the same object on each call. That lets the renderer change endReason on the very
// backend the auth service already holds.
const std::shared_ptr<GalleryAuthBackend>& galleryAuthBackend()
{
    static const auto backend = std::make_shared<GalleryAuthBackend>();
    return backend;
}

} // namespace

// Builds the service on first use, over an empty in-process database. The static pointers are
// never deleted, so the service and its database stay valid until the process ends and no order of
// destruction has to be kept.
AuthService& galleryAuthService()
{
    static docdb::Database* db = new docdb::Database(
        std::make_shared<docdb::InProcessTransport>(std::make_shared<docdb::Engine>(docdb::Engine::Options{})),
        docdb::Database::Options{});
    static AuthService* auth = new AuthService(galleryAuthBackend(), db);
    return *auth;
}

// Takes eight pictures for each of the two appearances: six screens and two states of the phone
// sheet. Returns false if even one could not be written.
bool renderAuthScreens(const QDir& dir)
{
    // Set before the first view is built, so that pictures do not depend on how far an animation
    // has come.
    Settings::shared().setValue(Motion::reduceMotionKey, true);
    AuthService& auth = galleryAuthService();
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        // Lets the change of appearance take effect before the next widgets are built.
        QApplication::processEvents();
        const QString suffix = QStringLiteral("-") + appearance;
        // With &= the call on the right runs even after a failure, so one unwritable picture does
        // not suppress the others; && would skip them.
        ok &= saveScreen(auth, dir, QStringLiteral("auth-sign-in") + suffix, [](AuthScreenState& state) {
            fill(state, {{Field::Email, "anna.berg@example.de"}});
        });
        ok &= saveScreen(auth, dir, QStringLiteral("auth-sign-in-error") + suffix, [](AuthScreenState& state) {
            fill(state, {{Field::Email, "anna.berg@example.de"}, {Field::Password, "geheim"}});
            state.handleAuthAction();
            // The refusal arrives through the event loop. Without this wait the picture could show
            // the loading state instead of the error.
            waitWhile([&state] { return state.isLoading(); });
        });
        // Signed out by the host: the screen says why.
        galleryAuthBackend()->endReason = auth::AuthError::defaultMessage(auth::AuthError::Code::UserTokenExpired);
        ok &= saveScreen(auth, dir, QStringLiteral("auth-sign-in-session-ended") + suffix, [](AuthScreenState& state) {
            fill(state, {{Field::Email, "anna.berg@example.de"}});
        });
        // The backend is shared, so the reason has to be cleared or it would still be there for
        // the following screens.
        galleryAuthBackend()->endReason.clear();
        ok &= saveScreen(auth, dir, QStringLiteral("auth-register-step1") + suffix, [](AuthScreenState& state) {
            state.toggleMode();
            fill(state, {{Field::FirstName, "Anna"}, {Field::LastName, "Berg"}});
        });
        ok &= saveScreen(auth, dir, QStringLiteral("auth-register-step3") + suffix, [](AuthScreenState& state) {
            state.toggleMode();
            // All fields are filled before the first nextStep, so a step that checks its input
            // finds it complete.
            fill(state, {{Field::FirstName, "Anna"}, {Field::LastName, "Berg"}, {Field::Username, "anna"},
                         {Field::Email, "anna.berg@example.de"}, {Field::Password, "geheim1"}});
            state.nextStep();
            state.nextStep();
            state.nextStep();
        });
        ok &= saveScreen(auth, dir, QStringLiteral("auth-register-founder") + suffix, [](AuthScreenState& state) {
            state.toggleMode();
            // Follows the switch to registration, since the founder is a role within that mode.
            state.setAdminRole(true);
            fill(state, {{Field::ResponsiblePersonName, "Anna Berg"}});
        });
        {
            PhoneAuthSheet sheet(PhoneAuthSheet::Host::SignIn, auth);
            sheet.state().setPhoneAuthNumber(QStringLiteral("151 1234567"));
            ok &= save(sheet, dir, QStringLiteral("auth-phone-sheet") + suffix, sheet.size());
            // Code entry, after a wrong code.
            sheet.state().sendSMSCode();
            // The verification id comes back through the event loop and has to be there before a
            // code can be checked.
            waitWhile([&sheet] { return sheet.state().isPhoneLoading(); });
            // The digits do not matter: the backend answers each credential with
            // InvalidVerificationCode.
            sheet.state().setSmsCode(QStringLiteral("123456"));
            sheet.state().verifySMSCode();
            waitWhile([&sheet] { return sheet.state().isPhoneLoading(); });
            // The same sheet is saved a second time, now with the code entry and its error; save
            // had hidden it after the first picture.
            ok &= save(sheet, dir, QStringLiteral("auth-phone-sheet-code") + suffix, sheet.size());
        }
    }
    return ok;
}
