/*
 * Checks the signed-in shell in two layers: ContentController alone, which turns profile, user and
 * tab changes into service calls, and ContentView, which shows the sidebar and builds, keeps or
 * replaces the screen for the current context. RecordingServices stands in for the services and
 * turns their calls into a list of texts, so a test can compare content and order at once. Screens
 * are observed through builders registered in ShellScreens; that registry outlives a single view,
 * so each test that registers a builder takes it out again at its end.
 */
#include "views/shell/ContentView.h"

#include "views/menu/AppHelpView.h"
#include "views/menu/MenuView.h"

#include "TestSupport.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// Writes down calls in the order they arrive, as a short word and its arguments joined by colons:
// markTabAsRead(1, "c1") becomes "read:1:c1". An empty id leaves the colon at the end, so
// "unread:" is a call with no congregation, not a missing call.
class RecordingServices : public ContentServices {
public:
    QStringList calls;
    void preloadAllContactAvatars() override { calls << QStringLiteral("preload"); }
    void startUnreadListening(const QString& churchId) override { calls << QStringLiteral("unread:") + churchId; }
    void markTabAsRead(int tab, const QString& churchId) override
    {
        calls << QStringLiteral("read:%1:%2").arg(tab).arg(churchId);
    }
    void syncGroups(const QString& userId) override { calls << QStringLiteral("groups:") + userId; }
    void syncEvents(const QString& churchId, const QString& userId) override
    {
        calls << QStringLiteral("events:%1:%2").arg(churchId, userId);
    }
    void preloadAllMedia(const QString& churchId, const QString& userId) override
    {
        calls << QStringLiteral("media:%1:%2").arg(churchId, userId);
    }
};

// The name is fixed, so two summaries made here differ only in their congregation. nullopt means
// the profile has none; an empty string is a separate case.
ProfileSummary member(const std::optional<QString>& churchId)
{
    return {QStringLiteral("Anna Berg"), churchId};
}

// Exact matching keeps similar titles apart. The result is null when no row has the title.
QListWidgetItem* row(QListWidget* sidebar, const QString& title)
{
    const QList<QListWidgetItem*> found = sidebar->findItems(title, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace

TEST(ContentControllerTest, AppearanceStartsTheCongregationsWork)
{
    RecordingServices services;
    ContentController controller(services);
    controller.setUserId(QStringLiteral("u1"));
    controller.setProfile(member(QStringLiteral("c1")));
    controller.appeared();
    // The order counts too: contacts first, then the congregation's listener and the read mark for
    // the open tab, then the three synchronisations.
    EXPECT_EQ(services.calls, QStringList({"preload", "unread:c1", "read:0:c1", "groups:u1", "events:c1:u1",
                                           "media:c1:u1"}));

    services.calls.clear();
    ContentController empty(services);
    empty.setUserId(QStringLiteral("u1"));
    // Here the optional holds an empty string. The listener and the read mark still run with the
    // empty id, but groups, events and media are left out even though a user is set.
    empty.setProfile(member(QString())); // an empty congregation id reads nothing
    empty.appeared();
    EXPECT_EQ(services.calls, QStringList({"preload", "unread:", "read:0:"}));

    services.calls.clear();
    ContentController noProfile(services);
    noProfile.appeared();
    // Without a profile only the contact pictures are loaded, since nothing else has a
    // congregation to work for.
    EXPECT_EQ(services.calls, QStringList({"preload"}));
}

TEST(ContentControllerTest, SelectionHookByDestination)
{
    struct Case {
        int tab;
        QStringList expected;
    };
    // Each selection marks its own tab as read. The calendar also syncs events, and the chat and
    // group tabs both sync groups; the others add nothing.
    const Case cases[] = {
        {0, {"read:0:c1"}},
        {1, {"read:1:c1", "events:c1:u1"}},
        {2, {"read:2:c1", "groups:u1"}},
        {3, {"read:3:c1", "groups:u1"}},
        {4, {"read:4:c1"}},
        {5, {"read:5:c1"}},
        {6, {"read:6:c1"}},
        {7, {"read:7:c1"}},
    };
    for (const Case& c : cases) {
        RecordingServices services;
        ContentController controller(services);
        controller.setUserId(QStringLiteral("u1"));
        controller.setProfile(member(QStringLiteral("c1")));
        // The hook runs only on a change, so the controller is first moved away from the tab under
        // test: to 4 when that is 0, otherwise to 0. The calls made by this move are cleared.
        controller.setSelectedTab(c.tab == 0 ? 4 : 0);
        services.calls.clear();
        controller.setSelectedTab(c.tab);
        EXPECT_EQ(services.calls, c.expected) << c.tab;
        services.calls.clear();
        controller.setSelectedTab(c.tab); // the selected row again: no change
        EXPECT_TRUE(services.calls.isEmpty()) << c.tab;
    }

    RecordingServices services;
    ContentController withoutChurch(services);
    withoutChurch.setProfile(member(std::nullopt));
    withoutChurch.setSelectedTab(1);
    withoutChurch.setSelectedTab(2);
    // With no congregation, neither the read mark nor a sync runs, yet the selection itself still
    // moves to 2.
    EXPECT_TRUE(services.calls.isEmpty());
    EXPECT_EQ(withoutChurch.selectedTab(), 2);
}

TEST(ContentControllerTest, CongregationChangeRestartsListenersButNotForAbsence)
{
    RecordingServices services;
    ContentController controller(services);
    controller.setUserId(QStringLiteral("u1"));
    // Appears without a congregation first, so the next profile is a real change from none to
    // "c1".
    controller.setProfile(member(std::nullopt));
    controller.appeared();
    services.calls.clear();

    controller.setProfile(member(QStringLiteral("c1")));
    // The same work as on appearance, minus the contact pictures and the read mark, which don't
    // depend on a new congregation.
    EXPECT_EQ(services.calls, QStringList({"unread:c1", "groups:u1", "events:c1:u1", "media:c1:u1"}));
    services.calls.clear();
    controller.setProfile(ProfileSummary{QStringLiteral("Anna B."), QStringLiteral("c1")}); // same congregation
    // A profile that loses its congregation for a moment starts nothing.
    controller.setProfile(member(std::nullopt));
    EXPECT_TRUE(services.calls.isEmpty());
    controller.setProfile(member(QStringLiteral("c2")));
    // The next real congregation starts the work again, beginning with the listener.
    EXPECT_EQ(services.calls.first(), QStringLiteral("unread:c2"));
}

TEST(ContentViewTest, SidebarHasTwoSectionsAndStartsOnTheFeed)
{
    // Declared before the view, so it outlives the controller, which keeps calling it.
    RecordingServices services;
    ContentView view(new ContentController(services));
    QStringList rows;
    for (int i = 0; i < view.sidebar()->count(); ++i)
        rows << view.sidebar()->item(i)->text();
    // The two section titles are items of the same list, so a row's index isn't its destination:
    // "Feed" is row 1 but destination 0, "Menü" is row 6 but destination 4. The tests therefore
    // look rows up by title.
    EXPECT_EQ(rows, QStringList({"Gemeindeleben", "Feed", "Kalender", "Chat", "Gruppen", "Gemeinde & Konto", "Menü",
                                 "Mein Profil", "Gemeinde beitreten", "Hilfe & Support"}));
    EXPECT_EQ(view.sidebar()->currentItem()->text(), QStringLiteral("Feed"));
    // No profile has been set, so this is the name shown without one.
    EXPECT_EQ(view.controller().sidebarName(), QStringLiteral("Vantorell"));
}

TEST(ContentViewTest, BadgesShowFullCountsOnlyOnTheirRows)
{
    RecordingServices services;
    ContentView view(new ContentController(services));
    // The counts belong to feed, chat and groups, in that order.
    view.controller().setBadgeCounts(12, 250, 0);
    // Must stay the same role the sidebar stores its counts under; with another one data() would
    // be empty and read as 0.
    constexpr int badgeRole = Qt::UserRole + 2;
    EXPECT_EQ(row(view.sidebar(), QStringLiteral("Feed"))->data(badgeRole).toInt(), 12);
    // The full number is kept, not shortened to something like "99+".
    EXPECT_EQ(row(view.sidebar(), QStringLiteral("Chat"))->data(badgeRole).toInt(), 250);
    EXPECT_EQ(row(view.sidebar(), QStringLiteral("Gruppen"))->data(badgeRole).toInt(), 0);
    EXPECT_EQ(view.controller().badge(1), 0);
    view.resize(1100, 700);
    // Rendering the view into an image runs the painting of the badges too; only the existence of
    // an image is checked, not its look.
    EXPECT_FALSE(view.grab().isNull());
}

TEST(ContentViewTest, ClickingRowsSwitchesTheDetailAndClearingIsIgnored)
{
    RecordingServices services;
    ContentView view(new ContentController(services));
    view.resize(1100, 700);
    view.show();
    view.sidebar()->setCurrentItem(row(view.sidebar(), QStringLiteral("Menü")));
    EXPECT_EQ(view.controller().selectedTab(), 4);
    EXPECT_NE(qobject_cast<MenuView*>(view.currentScreen()), nullptr);

    // The list allows its selection to be cleared, for example by a click on empty space. The view
    // must put the "Menü" row back, so that the sidebar and the detail don't drift apart.
    view.sidebar()->clearSelection();
    EXPECT_EQ(view.controller().selectedTab(), 4);
    ASSERT_FALSE(view.sidebar()->selectedItems().isEmpty());
    EXPECT_EQ(view.sidebar()->selectedItems().first()->text(), QStringLiteral("Menü"));

    view.controller().setSelectedTab(42); // unknown values show the feed
    EXPECT_EQ(view.controller().shownDestination(), 0);
}

TEST(ContentViewTest, ConversationListsAreRebuiltForAnotherUser)
{
    RecordingServices services;
    ContentView view(new ContentController(services));
    view.controller().setUserId(QStringLiteral("a"));
    view.controller().setSelectedTab(2);
    // A QPointer becomes null when its widget is deleted, which makes the old list's end
    // observable.
    QPointer<QWidget> listOfA = view.currentScreen();
    view.controller().setUserId(QStringLiteral("b"));
    EXPECT_NE(view.currentScreen(), listOfA.data());
    // The old screen is removed through the event queue, so it is gone only after the queued
    // events have run.
    testing_support::drainEvents();
    EXPECT_TRUE(listOfA.isNull());
}

TEST(ContentViewTest, MenuFollowsProfileAndRights)
{
    RecordingServices services;
    ContentView view(new ContentController(services));
    view.controller().setSelectedTab(4);
    auto* menu = qobject_cast<MenuView*>(view.currentScreen());
    ASSERT_NE(menu, nullptr);
    // Four cards without a profile or rights. The same menu object is asked again below, so it has
    // to update in place rather than be replaced.
    EXPECT_EQ(menu->cardButtons().size(), 4);
    view.controller().setProfile(member(QStringLiteral("c1")));
    view.controller().setRights(false, true);
    EXPECT_EQ(menu->cardButtons().size(), 6);
    EXPECT_EQ(menu->cardButtons()[2]->text(), QStringLiteral("Gemeinde verwalten"));
}

TEST(ContentViewTest, ScreensOfOtherPartsAreBuiltForTheCurrentUserAndCongregation)
{
    // Declared outside the inner block, so it is still there for the view's last build and for the
    // comparison after the view is gone.
    QList<ScreenContext> built;
    ShellScreens::registerBuilder(ShellScreen::Feed, [&built](const ScreenContext& context) {
        built << context;
        return new QLabel;
    });
    {
        RecordingServices services;
        ContentView view(new ContentController(services));
        view.controller().setUserId(QStringLiteral("u1"));
        view.controller().setProfile(member(std::nullopt)); // the profile arrives without a congregation
        view.controller().setProfile(member(QStringLiteral("c1")));
        view.controller().setRights(true, false);
        view.controller().setProfile(ProfileSummary{QStringLiteral("Anna B."), QStringLiteral("c1")});
        view.controller().setSelectedTab(4);
        view.controller().setSelectedTab(0); // the page for this context is kept
    }
    // The builder refers to the local `built`, so it must be out of the registry before this test
    // returns.
    ShellScreens::registerBuilder(ShellScreen::Feed, {});
    // Three builds for eight steps: one on construction with nobody, one for "u1", one for "c1". A
    // profile without a congregation gives the same context as before, and rights, a new name or a
    // visit to the menu don't change it either.
    const QList<ScreenContext> expected{{QString(), QString()},
                                        {QStringLiteral("u1"), QString()},
                                        {QStringLiteral("u1"), QStringLiteral("c1")}};
    EXPECT_EQ(built, expected);
}

// Signing out takes the signed-in root away: its screens go with their
// reads, and none is built again for nobody on the way out.
TEST(ContentViewTest, SignOutBuildsNoScreenForNobody)
{
    QList<ScreenContext> built;
    QPointer<QWidget> shown;
    ShellScreens::registerBuilder(ShellScreen::Feed, [&](const ScreenContext& context) {
        built << context;
        auto* screen = new QLabel;
        shown = screen;
        return screen;
    });
    {
        RecordingServices services;
        auto* controller = new ContentController(services);
        // User and congregation are set before the view exists, so its construction builds the
        // feed exactly once, for the full context.
        controller->setUserId(QStringLiteral("u1"));
        controller->setProfile(member(QStringLiteral("c1")));
        ContentView view(controller);
        ASSERT_EQ(built.size(), 1);
        // The account goes first, then its profile.
        controller->setUserId(std::nullopt);
        controller->setProfile(std::nullopt);
        // Asks for the feed once more with nobody signed in; the count must stay at one.
        controller->setSelectedTab(0);
        EXPECT_EQ(built.size(), 1);
        testing_support::drainEvents();
        // The screen is gone while the view itself still lives, so its removal doesn't depend on
        // the view's destructor.
        EXPECT_TRUE(shown.isNull());
    }
    ShellScreens::registerBuilder(ShellScreen::Feed, {});
}

TEST(ContentViewTest, HelpOpensWithAnswersClosedEachTimeItIsChosen)
{
    RecordingServices services;
    ContentView view(new ContentController(services));
    // Searched anew on each call, because choosing the tab again may replace the screen and leave
    // a stored pointer dangling.
    const auto help = [&view] { return view.currentScreen()->findChild<AppHelpView*>(); };
    view.controller().setSelectedTab(7);
    ASSERT_NE(help(), nullptr);
    // Chosen in the sidebar it carries its title, as when the menu opens it.
    auto* title = view.currentScreen()->findChild<QLabel*>(QStringLiteral("navigationTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Hilfe & Support"));
    help()->setExpanded(0, true);
    // A profile change alone must not close an answer someone is reading.
    view.controller().setProfile(member(QStringLiteral("c1"))); // while shown it stays as it is
    EXPECT_TRUE(help()->isExpanded(0));

    // Leaving and choosing the tab again is what resets it.
    view.controller().setSelectedTab(4);
    view.controller().setSelectedTab(7);
    ASSERT_NE(help(), nullptr);
    EXPECT_FALSE(help()->isExpanded(0));
}

TEST(ContentViewTest, TheDirectoryIsKeptWhenTheMemberJoinsACongregation)
{
    QList<ScreenContext> built;
    ShellScreens::registerBuilder(ShellScreen::Congregations, [&built](const ScreenContext& context) {
        built << context;
        return new QLabel;
    });
    {
        RecordingServices services;
        ContentView view(new ContentController(services));
        view.controller().setUserId(QStringLiteral("u1"));
        view.controller().setProfile(member(QStringLiteral("c1")));
        view.controller().setSelectedTab(6);
        QPointer<QWidget> directory = view.currentScreen();
        // The user is the same, so the directory stays although the congregation in the context
        // changed. The feed is rebuilt in that case.
        view.controller().setProfile(member(QStringLiteral("c2"))); // joined another congregation
        EXPECT_EQ(view.currentScreen(), directory.data());
        // Another user does get a new directory.
        view.controller().setUserId(QStringLiteral("u2"));
        EXPECT_NE(view.currentScreen(), directory.data());
    }
    ShellScreens::registerBuilder(ShellScreen::Congregations, {});
    // One build for "u1" and one for "u2", none for the change of congregation.
    EXPECT_EQ(built.size(), 2);
}
