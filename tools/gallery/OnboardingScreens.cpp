// The onboarding's pages for the gallery, in the light and the dark
// appearance, inside the welcome column of the window.
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "core/utilities/MacWindowCommands.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/AuthBackend.h"
#include "services/AuthService.h"
#include "services/DatabaseService.h"
#include "views/onboarding/OnboardingView.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>
#include <memory>

namespace {

// Runs the event loop for at least 150 ms and, with a condition, until it holds or 3 seconds have
// passed. A condition met after 40 ms still takes 150, one met after 800 ends about there. A
// timeout isn't reported; the caller carries on either way.
void settle(const std::function<bool()>& done = {})
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 150 || (done && !done() && timer.elapsed() < 3000))
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Draws a plain figure on a gradient and returns it as PNG bytes, so the avatar page needs no
// picture file. The lower ellipse reaches down to 296 in an image 240 high and is cut off at the
// edge, which makes it look like shoulders.
QByteArray demoPortrait()
{
    QImage image(240, 240, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 240, 240);
    gradient.setColorAt(0, QColor(245, 156, 0));
    gradient.setColorAt(1, QColor(230, 90, 60));
    p.fillRect(image.rect(), gradient);
    p.setBrush(QColor(255, 255, 255, 210));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(120, 96), 44, 44);
    p.drawEllipse(QRectF(46, 156, 148, 140));
    // Painting ends before the image is encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A member who is signed in for the whole run; every request is refused.
class DemoAccount : public AuthBackend {
public:
    std::optional<auth::User> currentUser() const override { return user; }
    // Reports the user through the event loop and not within the call, so the caller has its id
    // before the listener runs. The listener gets a copy of the user and is called just once.
    int addAuthStateListener(StateListener listener) override
    {
        QMetaObject::invokeMethod(qApp, [listener, u = user] { listener(u); }, Qt::QueuedConnection);
        return 1;
    }
    // Nothing to detach, since listeners aren't kept.
    void removeAuthStateListener(int) override { }
    void signIn(const QString&, const QString&, UserCallback completion) override { refuse(completion); }
    void createUser(const QString&, const QString&, UserCallback completion) override { refuse(completion); }
    void verifyPhoneNumber(const QString&, TextCallback completion) override { refuse(completion); }
    void signInWithCredential(const auth::AuthCredential&, UserCallback completion) override { refuse(completion); }
    QString googleClientId() const override { return {}; }
    void signInWithGoogle(GoogleCallback completion) override { refuse(completion); }
    void signOut() override { }

    // The first value must match the document profiles/demo-user, which is seeded below.
    auth::User user {QStringLiteral("demo-user"), {}, QStringLiteral("Anna Berg"), {}, {}, QStringLiteral("phone")};

private:
    // A template because the callbacks take different result types but all accept the same error.
    template <class Callback>
    static void refuse(const Callback& completion)
    {
        // Queued with a copy of the callback, so the refusal arrives after the request has
        // returned, as an answer from a network would.
        QMetaObject::invokeMethod(qApp, [completion] { completion(auth::AuthError::Code::NetworkError); },
                                  Qt::QueuedConnection);
    }
};

// Commits a single document and returns once the engine has applied it.
void put(docdb::Engine& engine, const QString& path, const docdb::Map& fields)
{
    docdb::Mutation m;
    m.kind = docdb::Mutation::Kind::Set;
    m.path = path;
    m.fields = fields;
    engine.applyCommitAndWait({m});
}

void putChurch(docdb::Engine& engine, const QString& id, const QString& name, const QString& address)
{
    put(engine, QStringLiteral("churches/") + id,
        {{"founderId", "demo"}, {"name", name}, {"website", "https://gemeinde.example"}, {"address", address},
         {"phoneNumber", "030 1234567"}, {"denomination", "evangelisch"}, {"city", "Musterstadt"},
         {"createdAt", docdb::Timestamp::now()}});
}

} // namespace

// Seeds the engine first, then takes the steps in order, followed by the variants that need a
// choice, a search or a signed-in account. Each appearance gets a new view and window; the account
// and the service are shared by both and outlive them.
bool renderOnboardingScreens(const QDir& dir)
{
    auto engine = std::make_shared<docdb::Engine>(docdb::Engine::Options {});
    putChurch(*engine, "markt", "Gemeinde am Markt", "Marktplatz 1, 12345 Musterstadt");
    putChurch(*engine, "linden", "Evangelische Kirchengemeinde Lindenhof", "Lindenweg 4, 12345 Musterstadt");
    // A church without an address, next to the three that have one.
    putChurch(*engine, "anker", "Ankerkirche", "");
    putChurch(*engine, "zion", "Zionsgemeinde", "Bergstraße 12, 54321 Beispielheim");
    put(*engine, QStringLiteral("profiles/demo-user"),
        {{"username", "anna"}, {"fullName", "Anna Berg"}, {"role", "member"}, {"createdAt", docdb::Timestamp::now()}});
    docdb::Database database(std::make_shared<docdb::InProcessTransport>(engine), docdb::Database::Options {});
    DatabaseService service(&database);
    AuthService auth(std::make_shared<DemoAccount>(), &database);
    // The account reports its user through a queued call, so the uid is known only after the event
    // loop has run.
    settle([&auth] { return !auth.uid().isEmpty(); });

    // Indexed by the step number, so the order must follow the steps and there must be at least as
    // many names as steps. Step 0 gives "onboarding-0-willkommen-light.png".
    const QStringList names = {"willkommen", "anmeldemethode", "profil", "profilbild", "gemeinde", "funktionen",
                               "startklar"};
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        auto* view = new OnboardingView(auth, service);
        std::unique_ptr<QWidget> window(desktopWelcomeLayout(view));
        window->resize(960, 775); // the main window's content at its default size
        window->show();
        // Grabs the whole window and not just the view, so the column around the page is in the
        // picture. The short wait first lets the last state change reach the screen.
        const auto save = [&](const QString& name) {
            settle();
            const QString path = dir.filePath(QStringLiteral("onboarding-%1-%2.png").arg(name, appearance));
            const bool saved = window->grab().save(path);
            std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
            ok &= saved;
        };
        OnboardingState& state = view->state();
        for (int step = 0; step < OnboardingState::stepCount(); ++step) {
            state.setCurrentStep(step);
            // The church list is loaded on its own time; without this wait the page could be taken
            // while still loading.
            if (step == OnboardingState::churchStep)
                settle([&state] { return !state.isLoadingChurches(); });
            save(QStringLiteral("%1-%2").arg(step).arg(names[step]));
        }

        state.setCurrentStep(OnboardingState::avatarStep);
        state.loadPickedAvatar(demoPortrait());
        // Waits for the picked picture to be taken over, as the page is meant to show it.
        settle([&state] { return state.selectedAvatarData().has_value(); });
        save(QStringLiteral("3-profilbild-gewaehlt"));

        state.setCurrentStep(OnboardingState::churchStep);
        // Entering the step again may load the list again, so the choice waits until it is there.
        settle([&state] { return !state.isLoadingChurches(); });
        state.selectChurch(QStringLiteral("linden"));
        save(QStringLiteral("4-gemeinde-gewaehlt"));
        state.setChurchSearchQuery(QStringLiteral("Markt"));
        save(QStringLiteral("4-gemeinde-suche"));
        // Occurs in none of the seeded names or addresses, which leaves the search without a
        // result.
        state.setChurchSearchQuery(QStringLiteral("Nirgendwo"));
        save(QStringLiteral("4-gemeinde-leer"));
        // The profile page of an account that is already signed in, then
        // with a refused attempt.
        state.phoneSignedIn();
        state.setCurrentStep(OnboardingState::profileStep);
        save(QStringLiteral("2-profil-telefon"));
        state.form.username = QStringLiteral("anna@example.org");
        // DemoAccount queues its refusals, so one caused here reaches the page during the wait
        // inside save.
        state.handleProfileCreation();
        save(QStringLiteral("2-profil-fehler"));
    }
    // Puts light back for the rest of the process, as the setting is shared.
    Settings::shared().setValue(AppStyle::appearanceKey, QStringLiteral("light"));
    return ok;
}
