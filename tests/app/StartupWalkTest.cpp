// The app's start order on the embedded services with the demo data: the
// window and its splash are on screen before the services start; the
// signed-in member of the last run is back in the signed-in window once they
// run; and signing out leaves no read behind that the services refuse.
#include "app/AppSession.h"
#include "app/MainWindow.h"
#include "app/RootController.h"
#include "core/Settings.h"
#include "platform/host/AdminCommands.h"
#include "services/AuthService.h"
#include "views/shell/ContentView.h"

#include "TestSupport.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

// The warnings of the run, as the log shows them.
QStringList* collected = nullptr;

void collect(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (collected && type >= QtWarningMsg)
        collected->append(message);
}

} // namespace

TEST(StartupWalk, WindowFirstThenServicesAndTheMemberIsBack)
{
    testing_support::TempDir dir;
    Settings::shared().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    const QString password = QStringLiteral("Demo-Passwort-2026");
    AppSession::Options options;
    options.host.dataFolder = dir.filePath(QStringLiteral("hosted"));
    QString founder;
    {
        options.showSplash = false;
        AppSession first(options);
        QString error;
        ASSERT_TRUE(first.start(&error)) << error.toStdString();
        const host::AdminOutcome demo = host::loadDemoData(first.host(), password);
        ASSERT_FALSE(demo.error) << demo.error->toStdString();
        founder = demo.accounts.value(0);
        bool signedIn = false;
        first.authService().signIn(founder, password, [&](const std::optional<AppError>& e) { signedIn = !e; });
        ASSERT_TRUE(waitUntil([&] { return signedIn; }, 15000));
        first.shutdown();
    }

    // The next run, in the app's order.
    options.showSplash = true;
    AppSession session(options);
    MainWindow& window = session.prepareWindow();
    QSignalSpy firstFrame(&window, &MainWindow::firstFramePainted);
    window.watchFirstFrame();
    window.show();
    ASSERT_TRUE(waitUntil([&] { return firstFrame.count() == 1; }));
    // On screen before the services: the splash over a window without root.
    EXPECT_FALSE(window.hasRoot());
    ASSERT_NE(window.splash(), nullptr);
    EXPECT_TRUE(window.splash()->isVisible());

    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    ASSERT_TRUE(window.hasRoot());
    ASSERT_TRUE(waitUntil([&] { return session.root().branch() == RootBranch::Content; }, 15000));
    auto* content = qobject_cast<ContentView*>(window.rootWidget());
    ASSERT_TRUE(content);
    ASSERT_TRUE(waitUntil([&] { return content->controller().profile().has_value(); }, 15000));
    EXPECT_TRUE(window.signOutAction()->isEnabled());
    // The splash goes once the root is there.
    ASSERT_TRUE(waitUntil([&] { return window.splash() == nullptr; }, 5000));

    // The feed is open; signing out reads nothing for nobody.
    content->controller().setSelectedTab(0);
    testing_support::drainEvents();
    QStringList warnings;
    collected = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    window.signOutAction()->trigger();
    const bool signedOut = waitUntil([&] { return session.root().branch() == RootBranch::SignIn; }, 15000);
    for (int i = 0; i < 20; ++i)
        testing_support::drainEvents();
    qInstallMessageHandler(previous);
    collected = nullptr;
    ASSERT_TRUE(signedOut);
    EXPECT_TRUE(warnings.filter(QStringLiteral("abgelehnt")).isEmpty()) << warnings.join('\n').toStdString();
    Settings::shared().remove(QStringLiteral("hasCompletedOnboarding"));
}
