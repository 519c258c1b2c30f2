#include "views/shell/LaunchSplashView.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(LaunchSplashViewTest, TimelineOfLogoNameAndCover)
{
    using F = LaunchSplashView::Frame;
    const F start = LaunchSplashView::frameAt(0, false);
    EXPECT_DOUBLE_EQ(start.logoScale, 0.72);
    EXPECT_DOUBLE_EQ(start.logoOpacity, 0);
    EXPECT_DOUBLE_EQ(start.nameOpacity, 0);
    EXPECT_DOUBLE_EQ(start.nameOffset, 8);
    EXPECT_DOUBLE_EQ(start.coverOpacity, 1);

    // The name block waits 0.13 s, then fades in and rises until 0.41 s.
    EXPECT_DOUBLE_EQ(LaunchSplashView::frameAt(130, false).nameOpacity, 0);
    EXPECT_GT(LaunchSplashView::frameAt(200, false).nameOpacity, 0);
    const F settled = LaunchSplashView::frameAt(800, false);
    EXPECT_DOUBLE_EQ(settled.nameOpacity, 1);
    EXPECT_DOUBLE_EQ(settled.nameOffset, 0);
    EXPECT_NEAR(settled.logoScale, 1, 0.01);
    EXPECT_DOUBLE_EQ(settled.coverOpacity, 1);

    // From 0.85 s the cover fades out over 0.25 s.
    EXPECT_LT(LaunchSplashView::frameAt(950, false).coverOpacity, 1);
    EXPECT_FALSE(LaunchSplashView::frameAt(1099, false).dismissed);
    const F gone = LaunchSplashView::frameAt(1100, false);
    EXPECT_TRUE(gone.dismissed);
    EXPECT_DOUBLE_EQ(gone.coverOpacity, 0);
}

TEST(LaunchSplashViewTest, ReduceMotionShowsEverythingAtOnceButStillFades)
{
    const auto first = LaunchSplashView::frameAt(0, true);
    EXPECT_DOUBLE_EQ(first.logoScale, 1);
    EXPECT_DOUBLE_EQ(first.logoOpacity, 1);
    EXPECT_DOUBLE_EQ(first.nameOpacity, 1);
    EXPECT_DOUBLE_EQ(first.nameOffset, 0);
    EXPECT_LT(LaunchSplashView::frameAt(1000, true).coverOpacity, 1);
}

TEST(LaunchSplashViewTest, ClockDrivesTheWidgetFromItsFirstShowing)
{
    qint64 now = 5000;
    LaunchSplashView splash(nullptr, [&now] { return now; }, false);
    QSignalSpy dismissed(&splash, &LaunchSplashView::dismissed);
    splash.resize(900, 640);
    now += 400; // time before the first showing does not count
    EXPECT_FALSE(splash.isAnimating());
    splash.show();
    EXPECT_DOUBLE_EQ(splash.frame().logoOpacity, 0);
    EXPECT_TRUE(splash.isAnimating());

    now += 849;
    splash.tick();
    EXPECT_DOUBLE_EQ(splash.frame().coverOpacity, 1);
    EXPECT_EQ(dismissed.count(), 0);
    // While it covers everything, nothing below it is repainted.
    EXPECT_TRUE(splash.testAttribute(Qt::WA_OpaquePaintEvent));

    now += 100;
    splash.tick();
    EXPECT_LT(splash.frame().coverOpacity, 1);
    EXPECT_FALSE(splash.testAttribute(Qt::WA_OpaquePaintEvent));

    now += 151;
    splash.tick();
    splash.tick();
    EXPECT_EQ(dismissed.count(), 1);
    // Gone: no more frames are asked for.
    EXPECT_FALSE(splash.isAnimating());
    EXPECT_FALSE(splash.grab().isNull());
}

TEST(LaunchSplashViewTest, LogoRendersSquare)
{
    const QPixmap logo = LaunchSplashView::launchLogo(64);
    ASSERT_FALSE(logo.isNull());
    EXPECT_EQ(logo.size(), QSize(64, 64));
    EXPECT_NE(logo.toImage().pixelColor(32, 5).alpha(), 0);
}

// The cover starts with its logo and texts fully transparent: the first
// frame is the background alone, and the artwork shows once it fades in.
TEST(LaunchSplashViewTest, FirstFrameIsTheBackgroundThenTheLogoFadesIn)
{
    qint64 now = 0;
    LaunchSplashView splash(nullptr, [&now] { return now; }, false);
    splash.resize(600, 500);
    splash.show();
    const QColor background = splash.palette().color(QPalette::Window);
    const QPoint logoCentre(300, 500 / 2 - 40);
    const auto coloured = [&](const QImage& image) {
        int differing = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                differing += image.pixelColor(x, y).rgb() != background.rgb();
        return differing;
    };
    const QImage first = splash.grab().toImage();
    EXPECT_EQ(coloured(first), 0);

    now = 500; // logo settled, name faded in
    splash.tick();
    const QImage later = splash.grab().toImage();
    EXPECT_GT(coloured(later), 100);
    EXPECT_NE(later.pixelColor(logoCentre).rgb(), background.rgb());

    // Reduce Motion shows everything in the very first frame.
    LaunchSplashView still(nullptr, [] { return qint64(0); }, true);
    still.resize(600, 500);
    still.show();
    EXPECT_GT(coloured(still.grab().toImage()), 100);
}
