/*
 * Checks the main window together with a real RootController, while session hooks and content
 * services do nothing. A change of user or onboarding state moves the controller to another
 * branch, the window builds that branch's widget with the matching factory, and the menu commands
 * are enabled or disabled to suit. A window can be given its root when constructed or later
 * through setRoot(), with the splash covering it until then. Splash tests pass in their own clock
 * and call tick() themselves, so no real time has to go by.
 */
#include "app/MainWindow.h"

#include "core/utilities/MacWindowCommands.h"
#include "views/shell/ContentView.h"

#include "TestSupport.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Lets the controller change users without starting listeners or touching caches.
class NoHooks : public SessionHooks {
public:
    void startPermissionListener() override { }
    void stopPermissionListener() override { }
    void syncAllCaches() override { }
    void resetAllCaches() override { }
    void startMediaAutoSaver(const std::optional<QString>&) override { }
};

class NoServices : public ContentServices {
public:
    void preloadAllContactAvatars() override { }
    void startUnreadListening(const QString&) override { }
    void markTabAsRead(int, const QString&) override { }
    void syncGroups(const QString&) override { }
    void syncEvents(const QString&, const QString&) override { }
    void preloadAllMedia(const QString&, const QString&) override { }
};

// Member order matters: the controller and the window refer to the members above them, so those
// are built first and destroyed last.
struct Fixture {
    NoHooks hooks;
    NoServices services;
    // With the onboarding marked as completed and no user set, the controller starts at the
    // sign-in branch.
    RootController root{hooks, true};
    // Null until the content factory runs, so it also shows whether the content was ever built.
    ContentController* controller = nullptr;
    MainWindow window{root,
                      {[] { return new QLabel(QStringLiteral("Onboarding")); },
                       [] { return new QLabel(QStringLiteral("Anmelden")); },
                       [this](ContentController*& made) {
                           // Hands the new controller to the window through the reference and
                           // keeps the pointer for the test.
                           made = controller = new ContentController(services);
                           return new ContentView(made);
                       }},
                      false};
};

} // namespace

TEST(MainWindowTest, WindowHasTitleMinimumSizeAndGemeindeMenu)
{
    Fixture f;
    EXPECT_EQ(f.window.windowTitle(), QStringLiteral("Vantorell"));
    EXPECT_EQ(f.window.minimumSize(), QSize(900, 640));
    const QList<QAction*> menus = f.window.menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("Datei"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("Gemeinde"));
    // The captions as shown: Qt's mnemonic markers resolved.
    const auto shown = [](QMenu* menu) {
        QStringList items;
        // iconText() removes a single ampersand and keeps one of a doubled pair, so "Hilfe &
        // Support" appears only if the action's text doubles it.
        for (QAction* action : menu->actions())
            items << (action->isSeparator() ? QStringLiteral("—") : action->iconText());
        return items;
    };
    EXPECT_EQ(shown(menus[0]->menu()), QStringList({"Abmelden", "—", "Beenden"}));
    EXPECT_EQ(shown(menus[1]->menu()), QStringList({"Feed", "Kalender", "Chat", "Gruppen", "Menü", "—",
                                                    "Mein Profil", "Gemeinde beitreten", "Hilfe & Support"}));
}

TEST(MainWindowTest, ShortcutsOfTheCommands)
{
    Fixture f;
    MacNavigationCommands& commands = f.window.commands();
    // Listed by command index; the last two commands have no shortcut, which reads as an empty
    // string. toString() uses the portable form, so the names do not depend on the system's
    // language.
    const char* expected[] = {"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5", "Ctrl+,", "", ""};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(commands.action(i)->shortcut().toString(), QString::fromLatin1(expected[i])) << i;
}

TEST(MainWindowTest, CommandsAreDisabledOutsideTheSignedInRoot)
{
    Fixture f;
    EXPECT_EQ(f.root.branch(), RootBranch::SignIn);
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(f.window.commands().action(i)->isEnabled());
    // Qt ignores trigger() on a disabled action, so no content is built.
    f.window.commands().action(2)->trigger(); // does nothing
    EXPECT_EQ(f.controller, nullptr);
}

TEST(MainWindowTest, CommandsSelectDestinationsInTheSignedInRoot)
{
    Fixture f;
    // The content is built within this call, so the controller can be checked without running the
    // event loop.
    f.root.setCurrentUserId(QStringLiteral("u1"));
    ASSERT_NE(f.controller, nullptr);
    ASSERT_TRUE(f.window.commands().action(0)->isEnabled());

    // A command's index is also the number of the tab it selects, even for entries beyond the five
    // main ones.
    f.window.commands().action(2)->trigger(); // Ctrl+3
    EXPECT_EQ(f.controller->selectedTab(), 2);
    f.window.commands().action(5)->trigger(); // Ctrl+,
    EXPECT_EQ(f.controller->selectedTab(), 5);
    f.window.commands().action(7)->trigger();
    EXPECT_EQ(f.controller->selectedTab(), 7);

    // Only the commands are checked from here on: the fixture's controller pointer is not reset
    // when the content root goes.
    f.root.setCurrentUserId(std::nullopt);
    EXPECT_FALSE(f.window.commands().action(0)->isEnabled());
}

TEST(MainWindowTest, RootIsRebuiltOnlyWhenTheBranchChanges)
{
    NoHooks hooks;
    // The onboarding is still open, and it takes precedence over the user: signing in alone does
    // not change the branch.
    RootController root(hooks, false);
    int onboardingBuilds = 0;
    MainWindow window(root,
                      {[&] {
                           ++onboardingBuilds;
                           return new QLabel(QStringLiteral("Onboarding"));
                       },
                       [] { return new QLabel(QStringLiteral("Anmelden")); },
                       [](ContentController*&) { return new QLabel(QStringLiteral("Inhalt")); }},
                      false);
    // The same pointer afterwards means the widget was kept, and with it whatever the user had
    // already entered.
    QWidget* first = window.rootWidget();
    root.setCurrentUserId(QStringLiteral("u1")); // signs in part-way through the onboarding
    EXPECT_EQ(window.rootWidget(), first);
    EXPECT_EQ(onboardingBuilds, 1);
    // With a user already set, completing the onboarding leads on to the content branch, and only
    // now is the root replaced.
    root.setHasCompletedOnboarding(true);
    EXPECT_NE(window.rootWidget(), first);
}

TEST(MainWindowTest, SplashLiesOverTheRootAndGoesAway)
{
    NoHooks hooks;
    RootController root(hooks, true);
    qint64 now = 0;
    MainWindow window(root,
                      {[] { return new QLabel; }, [] { return new QLabel; },
                       [](ContentController*&) { return new QLabel; }},
                      true, [&now] { return now; });
    window.show();
    ASSERT_NE(window.splash(), nullptr);
    EXPECT_TRUE(window.splash()->isVisible());
    EXPECT_EQ(window.splash()->geometry(), window.centralWidget()->rect());
    // Past the 1100 ms at which the splash timeline ends, so a single tick finishes it.
    now = 1200;
    window.splash()->tick();
    // Waited for, as the window need not have let go of the splash by the time tick() returns.
    EXPECT_TRUE(testing_support::waitUntil([&] { return window.splash() == nullptr; }));
}

// The app shows the window before the services run: the splash covers the
// window without a root for as long as it takes, and fades once the root is
// there; the content hooks run when the root arrives in the shown window.
TEST(MainWindowTest, ShownBeforeItsRootTheSplashWaitsForIt)
{
    // Counts only the start of the auto saver; the other hooks stay empty.
    struct CountingHooks : NoHooks {
        int autoSaverStarts = 0;
        void startMediaAutoSaver(const std::optional<QString>&) override { ++autoSaverStarts; }
    } hooks;
    qint64 now = 0;
    MainWindow window(true, [&now] { return now; });
    // Connected before the window is shown, so the first frame cannot be missed.
    QSignalSpy firstFrame(&window, &MainWindow::firstFramePainted);
    window.watchFirstFrame();
    window.show();
    ASSERT_NE(window.splash(), nullptr);
    EXPECT_FALSE(window.signOutAction()->isEnabled());
    ASSERT_TRUE(testing_support::waitUntil([&] { return firstFrame.count() == 1; }));

    now = 3000; // long past the usual moment: nothing under the cover yet
    // By the clock alone the splash would be over at 3000 ms; without a root it has to stay fully
    // opaque.
    window.splash()->tick();
    EXPECT_DOUBLE_EQ(window.splash()->frame().coverOpacity, 1);
    EXPECT_EQ(window.rootWidget(), nullptr);

    RootController root(hooks, true);
    window.setRoot(root, {[] { return new QLabel; }, [] { return new QLabel(QStringLiteral("Anmelden")); },
                          [](ContentController*&) { return new QLabel; }});
    ASSERT_NE(window.rootWidget(), nullptr);
    // The window was already visible, so the start has to come from setRoot() and not from showing
    // the window.
    EXPECT_EQ(hooks.autoSaverStarts, 1);
    // The fade counts from the arrival of the root, not from the first showing: 100 ms later the
    // cover is partly transparent instead of gone.
    now += 100;
    window.splash()->tick();
    EXPECT_LT(window.splash()->frame().coverOpacity, 1);
    EXPECT_GT(window.splash()->frame().coverOpacity, 0);
    // A whole fade length on top of the 100 ms passes its end.
    now += LaunchSplashView::fadeOutMs;
    window.splash()->tick();
    EXPECT_TRUE(testing_support::waitUntil([&] { return window.splash() == nullptr; }));
    // Neither the new root nor the repaints during the fade report a first frame again.
    EXPECT_EQ(firstFrame.count(), 1);
}

TEST(WelcomeLayoutTest, ContentKeepsAtMost560PointsCentred)
{
    auto* content = new QLabel(QStringLiteral("Willkommen"));
    std::unique_ptr<QWidget> wrapper(desktopWelcomeLayout(content));
    wrapper->resize(1200, 700);
    wrapper->show();
    testing_support::drainEvents();
    EXPECT_EQ(content->width(), 560);
    // The remaining width is split evenly: (1200 - 560) / 2 = 320.
    EXPECT_EQ(content->x(), 320);
    wrapper->resize(500, 700);
    testing_support::drainEvents();
    // 560 is an upper limit, not a fixed width: a narrower wrapper gives the content all of its
    // 500.
    EXPECT_EQ(content->width(), 500);
}
