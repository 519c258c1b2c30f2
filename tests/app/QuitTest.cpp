// Quitting a signed-in run lets go of the data folder at once: the next start
// of the app must never meet the old run still holding its port or files.
#include "app/AppSession.h"
#include "app/MainWindow.h"
#include "app/RootController.h"
#include "core/Settings.h"
#include "platform/docdb/Engine.h"
#include "platform/host/AdminCommands.h"
#include "services/AuthService.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using testing_support::waitUntil;

TEST(Quit, TheDataFolderIsFreeAsSoonAsTheSessionShutsDown)
{
    testing_support::TempDir dir;
    Settings::shared().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    AppSession::Options options;
    options.host.dataFolder = dir.filePath(QStringLiteral("hosted"));
    options.showSplash = false;
    AppSession session(options);
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const host::AdminOutcome demo = host::loadDemoData(session.host(), QStringLiteral("Demo-Passwort-2026"));
    ASSERT_FALSE(demo.error) << demo.error->toStdString();
    session.window().show();
    bool signedIn = false;
    session.authService().signIn(demo.accounts.value(0), QStringLiteral("Demo-Passwort-2026"),
                                 [&](const std::optional<AppError>& e) { signedIn = !e; });
    ASSERT_TRUE(waitUntil([&] { return signedIn; }, 15000));
    ASSERT_TRUE(waitUntil([&] { return session.root().branch() == RootBranch::Content; }, 15000));
    const int port = session.host().baseUrl().port();
    ASSERT_GT(port, 0);

    // What the application's quit does, while the old session object lives on.
    session.shutdown();

    // A new run starts on the same folder and port straight away.
    host::Host::Options next;
    next.dataFolder = options.host.dataFolder;
    host::Host relaunch(next);
    ASSERT_TRUE(relaunch.start(&error)) << error.toStdString();
    EXPECT_EQ(relaunch.baseUrl().port(), port);
    EXPECT_TRUE(relaunch.documents()->readDocumentAndWait(QStringLiteral("churches/") + demo.churchId).exists);
}
