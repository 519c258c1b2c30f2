// The demo founder on the embedded services walks from the menu into the
// profile, the directory, the congregation's information and every
// administration screen; none of them is a placeholder any more. Then the
// app quits.
#include "app/AppSession.h"
#include "app/MainWindow.h"
#include "app/RootController.h"
#include "core/Settings.h"
#include "platform/docdb/Engine.h"
#include "platform/host/AdminCommands.h"
#include "services/AuthService.h"
#include "viewmodels/profile/ProfileViewModel.h"
#include "views/admin/EditChurchView.h"
#include "views/admin/GemeindeManagementView.h"
#include "views/gemeinden/GemeindenView.h"
#include "views/menu/MenuView.h"
#include "views/profile/GemeindeInfoView.h"
#include "views/profile/ProfileView.h"
#include "views/shell/ContentView.h"

#include "TestSupport.h"

#include <QDialog>
#include <QLabel>

#include "WalkSupport.h"

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

} // namespace

// Runs one live session from sign-in to shutdown. Screens fill in asynchronously, so their content
// is awaited for up to 15 seconds. Pointers and sizes that later lines rely on are checked with
// ASSERT, which ends the test, while plain findings use EXPECT, so the walk goes on.
TEST(ProfileWalk, TheFounderReachesEveryProfileAndAdministrationScreen)
{
    testing_support::TempDir dir;
    // Set before the session exists. With onboarding unfinished, the root would stay on the
    // onboarding branch even after sign-in, and the wait for the content branch would time out.
    Settings::shared().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    AppSession::Options options;
    options.host.dataFolder = dir.filePath(QStringLiteral("hosted"));
    options.showSplash = false;
    AppSession session(options);
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    // Loaded into the running host, so it has to follow start(). The outcome supplies the account
    // to sign in with and the congregation id that is read back at the end.
    const host::AdminOutcome demo = host::loadDemoData(session.host(), QStringLiteral("Demo-Passwort-2026"));
    ASSERT_FALSE(demo.error) << demo.error->toStdString();

    session.window().show();
    // The callback sets this only when there is no error, so a failed sign-in shows up as a
    // timeout of the first wait below.
    bool signedIn = false;
    session.authService().signIn(demo.accounts.value(0), QStringLiteral("Demo-Passwort-2026"),
                                 [&](const std::optional<AppError>& e) { signedIn = !e; });
    ASSERT_TRUE(waitUntil([&] { return signedIn; }, 15000));
    // The content view becomes the root widget only with this branch, so the cast below has to
    // wait for it. The profile may arrive later still and gets its own wait.
    ASSERT_TRUE(waitUntil([&] { return session.root().branch() == RootBranch::Content; }, 15000));
    auto* content = qobject_cast<ContentView*>(session.window().rootWidget());
    ASSERT_TRUE(content);
    ASSERT_TRUE(waitUntil([&] { return content->controller().profile().has_value(); }, 15000));
    content->controller().setSelectedTab(4);
    auto* menu = qobject_cast<MenuView*>(content->currentScreen());
    ASSERT_TRUE(menu);
    // The rights can reach the menu after its tab is selected. Both are awaited here, so the
    // administration screens are not opened in the state of a member without them.
    ASSERT_TRUE(waitUntil([&] { return menu->context().canEditChurchDetails && menu->context().canManageMembers; },
                          15000));

    menu->open(MenuDestination::Profile);
    auto* profile = walk::screen<ProfileView>(menu->topScreen());
    ASSERT_TRUE(profile);
    EXPECT_TRUE(waitUntil([&] { return profile->state().viewModel().churchName() == QStringLiteral("Gemeinde am Lindenplatz"); }, 15000));
    EXPECT_EQ(profile->state().roleDisplayName(), QStringLiteral("Gründer"));
    menu->goBack();

    menu->open(MenuDestination::JoinCongregation);
    auto* directory = walk::screen<GemeindenView>(menu->topScreen());
    ASSERT_TRUE(directory);
    EXPECT_TRUE(waitUntil([&] { return directory->state().rowCount() == 3; }, 15000));
    menu->goBack();

    menu->open(MenuDestination::CongregationInfo);
    auto* info = walk::screen<GemeindeInfoView>(menu->topScreen());
    ASSERT_TRUE(info);
    EXPECT_TRUE(waitUntil([&] { return info->sectionTitles().size() == 4; }, 15000));
    // "Schließen" returns to the menu.
    const int depth = menu->depth();
    // Emits the signal directly instead of looking for the button, so this checks that the menu
    // reacts to it by taking off exactly one screen.
    emit info->closeRequested();
    EXPECT_EQ(menu->depth(), depth - 1);

    menu->open(MenuDestination::ManageCongregation);
    auto* management = walk::screen<GemeindeManagementView>(menu->topScreen());
    ASSERT_TRUE(management);
    // The cards are used by index below: 0 opens the congregation editor, 1 the members and their
    // rights, 2 the rooms. The first two are both EditChurchView screens, told apart by what they
    // load.
    ASSERT_EQ(management->cards().size(), 3);
    management->cards()[0]->click();
    auto* editor = qobject_cast<EditChurchView*>(management->topScreen());
    ASSERT_TRUE(editor);
    EXPECT_TRUE(waitUntil([&] { return editor->state().churchName() == QStringLiteral("Gemeinde am Lindenplatz"); }, 15000));
    EXPECT_TRUE(editor->state().isFounder());
    // The management screen has a stack of its own inside the menu's stack. Going back here
    // returns to its cards, while menu->goBack() would leave the management screen itself.
    management->goBack();
    management->cards()[1]->click();
    auto* rights = qobject_cast<EditChurchView*>(management->topScreen());
    ASSERT_TRUE(rights);
    EXPECT_TRUE(waitUntil([&] { return rights->state().members().rowCount() == 4; }, 15000));
    management->goBack();
    QDialog* rooms = nullptr;
    // The presenter only stores the dialog and does not show it, so the click returns at once and
    // the title can be read. It has to be set before the click.
    management->setSheetPresenter([&](QDialog* sheet) { rooms = sheet; });
    management->cards()[2]->click();
    ASSERT_TRUE(rooms);
    EXPECT_EQ(rooms->windowTitle(), QStringLiteral("Raumverwaltung"));
    // The presenter received the dialog without showing it, so the test deletes it here, while the
    // management screen still exists.
    delete rooms;

    EXPECT_FALSE(walk::isPlaceholder(management));
    menu->goBack();
    EXPECT_FALSE(walk::isPlaceholder(menu));

    // Quitting lets go of the data folder at once: a new run starts on the
    // same folder and port while the old session object still lives, so a
    // relaunch never meets the old process holding them.
    const int port = session.host().baseUrl().port();
    // Read while the host is running, for comparison after the relaunch. QUrl::port() gives -1
    // when an address has no port, which this check rules out.
    ASSERT_GT(port, 0);
    session.shutdown(); // what the application's quit does
    host::Host::Options next;
    // Only the folder is passed on and no port is set, so the matching port below shows that the
    // host comes back at the same address by itself.
    next.dataFolder = options.host.dataFolder;
    host::Host relaunch(next);
    ASSERT_TRUE(relaunch.start(&error)) << error.toStdString();
    EXPECT_EQ(relaunch.baseUrl().port(), port);
    // Reading the demo congregation shows that the relaunched host serves the data of the first
    // run and did not just start with an empty store.
    EXPECT_TRUE(relaunch.documents()->readDocumentAndWait(QStringLiteral("churches/") + demo.churchId).exists);
    Settings::shared().remove(QStringLiteral("hasCompletedOnboarding"));
}
