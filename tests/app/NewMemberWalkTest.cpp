// A new member's first start of the whole app, on the embedded services and
// on a network host under its access rules: welcome, e-mail registration,
// profile, picture, joining the demo congregation, and the signed-in window
// whose feed and calendar then show the congregation (every listener the
// app opens right after joining is answered, none refused).
#include "app/AppSession.h"
#include "app/MainWindow.h"
#include "app/RootController.h"
#include "core/Settings.h"
#include "platform/host/AdminCommands.h"
#include "viewmodels/calendar/CalendarScreenState.h"
#include "viewmodels/feed/FeedViewState.h"
#include "views/calendar/CalendarView.h"
#include "views/feed/FeedView.h"
#include "services/AuthService.h"
#include "views/onboarding/OnboardingView.h"
#include "views/shell/ContentView.h"

#include "ServedHost.h"
#include "TestSupport.h"
#include "WalkSupport.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

class NewMemberWalk : public ::testing::TestWithParam<bool> {};

} // namespace

TEST_P(NewMemberWalk, FromTheFirstStartToTheSignedInWindow)
{
    const bool overTheNetwork = GetParam();
    testing_support::TempDir dir;
    Settings::shared().remove(QStringLiteral("hasCompletedOnboarding"));
    std::optional<testing_support::ServedHost> network;
    AppSession::Options options;
    options.host.dataFolder = dir.filePath(QStringLiteral("hosted"));
    options.showSplash = false;
    QString error;
    if (overTheNetwork) {
        network.emplace(dir.filePath(QStringLiteral("network")));
        ASSERT_TRUE(network->start(&error)) << error.toStdString();
        options.hostUrl = network->host->baseUrl();
    }
    AppSession session(options);
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    session.window().show();
    host::Host& served = overTheNetwork ? *network->host : session.host();
    const host::AdminOutcome demo = host::loadDemoData(served, QStringLiteral("Demo-Passwort-2026"));
    ASSERT_FALSE(demo.error) << demo.error->toStdString();

    // First start: the onboarding, on its first page.
    EXPECT_EQ(session.root().branch(), RootBranch::Onboarding);
    auto* onboarding = session.window().rootWidget()->findChild<OnboardingView*>();
    ASSERT_TRUE(onboarding);
    OnboardingState& state = onboarding->state();
    EXPECT_EQ(state.currentStep(), 0);
    onboarding->bottomButton()->click(); // "Weiter"
    state.chooseEmail();

    state.form.firstName = QStringLiteral("Lena");
    state.form.lastName = QStringLiteral("Vogt");
    state.form.username = QStringLiteral("lena.v");
    state.form.email = QStringLiteral("lena.vogt@example.org");
    state.form.password = state.form.confirmPassword = QStringLiteral("Sommer-Garten-7");
    state.handleProfileCreation();
    ASSERT_TRUE(waitUntil([&] { return state.currentStep() == OnboardingState::avatarStep; }, 15000))
        << state.errorMessage().toStdString();
    const QString uid = session.authService().uid();
    ASSERT_FALSE(uid.isEmpty());
    // Signed in part-way: the window keeps the onboarding (same widget, same page).
    EXPECT_EQ(session.root().branch(), RootBranch::Onboarding);
    EXPECT_EQ(session.window().rootWidget()->findChild<OnboardingView*>(), onboarding);

    // A picture from disk goes through the real file storage and its download address.
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(QColor(245, 156, 0));
    const QString picture = dir.filePath(QStringLiteral("ich.png"));
    ASSERT_TRUE(image.save(picture));
    onboarding->setAvatarPicker([&](QWidget*) { return picture; });
    onboarding->pickAvatar();
    ASSERT_TRUE(waitUntil([&] { return state.selectedAvatarData().has_value(); }));
    state.uploadAvatarAndProceed();
    ASSERT_TRUE(waitUntil([&] { return state.currentStep() == OnboardingState::churchStep; }, 15000))
        << state.errorMessage().toStdString();

    ASSERT_TRUE(waitUntil([&] { return !state.availableChurches().isEmpty(); }, 15000));
    state.selectChurch(demo.churchId);
    ASSERT_TRUE(waitUntil([&] {
        const auto& profile = session.authService().userProfile();
        return profile && profile->churchId == std::optional<QString>(demo.churchId);
    }, 15000)) << state.errorMessage().toStdString();
    const auto& profile = *session.authService().userProfile();
    EXPECT_EQ(profile.fullName, QStringLiteral("Lena Vogt"));
    ASSERT_TRUE(profile.avatarUrl.has_value());
    EXPECT_TRUE(profile.avatarUrl->startsWith(served.baseUrl().toString()));

    for (int i = 0; i < 3; ++i)
        onboarding->bottomButton()->click(); // "Weiter", "Weiter", "Starten"
    ASSERT_TRUE(waitUntil([&] { return session.root().branch() == RootBranch::Content; }));
    testing_support::drainEvents();
    auto* content = qobject_cast<ContentView*>(session.window().rootWidget());
    ASSERT_TRUE(content);
    EXPECT_EQ(session.authService().uid(), uid);

    // The congregation is there at once: its posts in the feed, its rooms and
    // events in the calendar.
    content->controller().setSelectedTab(0);
    auto* feed = walk::screen<FeedView>(content->currentScreen());
    ASSERT_TRUE(feed);
    EXPECT_TRUE(waitUntil([&] { return !feed->state().posts().isEmpty(); }, 15000));
    content->controller().setSelectedTab(1);
    auto* calendar = walk::screen<CalendarScreen>(content->currentScreen());
    ASSERT_TRUE(calendar);
    EXPECT_TRUE(waitUntil([&] {
        return !calendar->state().rooms().isEmpty() && !calendar->state().events().isEmpty();
    }, 15000));
    Settings::shared().remove(QStringLiteral("hasCompletedOnboarding"));
}

INSTANTIATE_TEST_SUITE_P(Hosts, NewMemberWalk, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Network" : "Embedded"; });
