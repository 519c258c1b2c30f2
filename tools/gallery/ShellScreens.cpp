// The shell's screens for the gallery: the launch splash, the main window,
// the signed-in root with badges, the menu, help and feedback.
#include "GalleryAuth.h"
#include "app/MainWindow.h"
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "views/auth/AuthView.h"
#include "views/menu/AppHelpView.h"
#include "views/menu/FeedbackView.h"
#include "views/menu/MenuView.h"
#include "views/shell/ContentView.h"
#include "views/shell/LaunchSplashView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <cstdio>

namespace {

// Fills both the session and the content interface with empty bodies, so one object can back the
// root controller and the content controllers alike. No listener, sync or preload starts through
// it, and the screens show the values set by hand below.
class DemoServices : public SessionHooks, public ContentServices {
public:
    void startPermissionListener() override { }
    void stopPermissionListener() override { }
    void syncAllCaches() override { }
    void resetAllCaches() override { }
    void startMediaAutoSaver(const std::optional<QString>&) override { }
    void preloadAllContactAvatars() override { }
    void startUnreadListening(const QString&) override { }
    void markTabAsRead(int, const QString&) override { }
    void syncGroups(const QString&) override { }
    void syncEvents(const QString&, const QString&) override { }
    void preloadAllMedia(const QString&, const QString&) override { }
};

// Shows the widget at the given size, lets it settle, then writes its picture as name.png into
// dir. The result is false when the file can't be written. The widget is only hidden afterwards,
// so a caller can change it and save it again.
bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size)
{
    widget.resize(size);
    widget.show();
    // Screens fade their content in; the picture shows them settled.
    QElapsedTimer timer;
    timer.start();
    // Spins the event loop instead of sleeping, because timers and repaints only advance while
    // events are processed.
    while (timer.elapsed() < 1200)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return ok;
}

// Builds a controller with a fixed user, profile and badges, so that pictures differ only by the
// chosen tab.
ContentController* demoController(DemoServices& services, int tab)
{
    auto* controller = new ContentController(services);
    controller->setUserId(QStringLiteral("demo-user"));
    controller->setProfile(ProfileSummary{QStringLiteral("Anna Berg"), QStringLiteral("gemeinde-1")});
    controller->setRights(true, false);
    // Counts of one, two and three digits put badges of different widths into one picture.
    controller->setBadgeCounts(12, 250, 3);
    controller->setSelectedTab(tab);
    return controller;
}

// Renders every screen once for the current appearance. The suffix keeps the runs apart:
// "shell-menu" with "-dark" becomes shell-menu-dark.png.
bool renderAppearance(const QDir& dir, const QString& suffix)
{
    bool ok = true;
    // Declared before the controllers and views that refer to it, so it is destroyed after them.
    DemoServices services;
    const QSize window(1200, 800);

    for (const qint64 ms : {qint64(150), qint64(700)}) {
        qint64 now = 0;
        // The splash reads its time from now, which stands at 0 while it is built and shown and
        // then jumps to 150 or 700. It stays there during the wait in save, so real time doesn't
        // move this clock on.
        LaunchSplashView splash(nullptr, [&now] { return now; }, false);
        splash.resize(window);
        splash.show();
        now = ms;
        splash.tick();
        // &= doesn't short-circuit: after a failed picture the remaining ones are still rendered.
        ok &= save(splash, dir, QStringLiteral("shell-splash-%1ms").arg(ms) + suffix, window);
    }

    {
        RootController root(services, true);
        MainWindow main(root,
                        {[] { return new QLabel; },
                         [] { return new AuthView(galleryAuthService()); },
                         [&services](ContentController*& controller) {
                             // Hands the controller back through the reference parameter, besides
                             // giving it to the view.
                             controller = demoController(services, 0);
                             return new ContentView(controller);
                         }},
                        false);
        ok &= save(main, dir, QStringLiteral("shell-window-signed-out") + suffix, window);
        // The same window serves both pictures, so the signed-out one has to be saved before the
        // user id is set.
        root.setCurrentUserId(QStringLiteral("demo-user"));
        ok &= save(main, dir, QStringLiteral("shell-window-signed-in") + suffix, window);
    }

    for (const auto& [tab, name] : {std::pair{4, "shell-content-menu"}, std::pair{7, "shell-content-help"}}) {
        ContentView content(demoController(services, tab));
        ok &= save(content, dir, QString::fromLatin1(name) + suffix, window);
    }

    {
        MenuView menu;
        menu.setContext({QStringLiteral("demo-user"), QStringLiteral("gemeinde-1"), true, true});
        ok &= save(menu, dir, QStringLiteral("shell-menu") + suffix, QSize(1000, 700));
    }
    {
        AppHelpView help;
        help.setExpanded(1, true);
        ok &= save(help, dir, QStringLiteral("shell-help") + suffix, QSize(900, 800));
    }
    {
        FeedbackView feedback(FeedbackForm::Environment{[] { return true; }, {}, {}, {}, {}, {}},
                              QStringLiteral("das Team deiner Gemeinde"));
        feedback.messageEditor()->setPlainText(QStringLiteral("Im Kalender fehlen die Termine der Jugendgruppe."));
        feedback.stepsEditor()->setPlainText(QStringLiteral("Kalender öffnen, Woche wechseln."));
        ok &= save(feedback, dir, QStringLiteral("shell-feedback") + suffix, QSize(900, 900));
    }
    return ok;
}

} // namespace

// Runs the whole set in light, then in dark, and returns false if any picture failed. The shared
// appearance setting is left on dark.
bool renderShellScreens(const QDir& dir)
{
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        // Delivers events queued by the change of setting before the first widget of this run is
        // built.
        QApplication::processEvents();
        ok &= renderAppearance(dir, QLatin1Char('-') + appearance);
    }
    return ok;
}
