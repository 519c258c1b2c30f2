// Renders the app's components and screens offscreen into PNG files, so they
// can be looked at without a display:
//   QT_QPA_PLATFORM=offscreen brisvaner-gallery out/
#include "ComponentGallery.h"

#include "core/theme/AppStyle.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdio>

// The shell's screens (ShellScreens.cpp).
bool renderShellScreens(const QDir& dir);
// The onboarding's pages (OnboardingScreens.cpp).
bool renderOnboardingScreens(const QDir& dir);
// The sign-in screen and the phone sheet (AuthScreens.cpp).
bool renderAuthScreens(const QDir& dir);
// The chat room (ChatRoomScreens.cpp).
bool renderChatRoomScreens(const QDir& dir);
// The post card and the media viewers (PostCardScreens.cpp).
bool renderPostCardScreens(const QDir& dir);
// The room and booking screens (RoomScreens.cpp).
bool renderRoomScreens(const QDir& dir);
// The calendar tab (CalendarScreens.cpp).
bool renderCalendarScreens(const QDir& dir);
// Chat bubbles of every kind and the sheets they open (BubbleScreens.cpp).
bool renderBubbleScreens(const QDir& dir);
// The app's frame on the Linux desktop (DesktopScreens.cpp).
bool renderDesktopScreens(const QDir& dir);
// The chat actions and the shared to-do list (ChatActionsScreens.cpp).
bool renderChatActionsScreens(const QDir& dir);
// FeedScreens.cpp
bool renderFeedScreens(const QDir& dir);
bool renderChatDetailScreens(const QDir& dir);
bool renderGroupScreens(const QDir& dir);
// The profile and congregation screens (ProfileScreens.cpp).
bool renderProfileScreens(const QDir& dir);
// The post composer, its poll editor and channel sheet (ComposerScreens.cpp).
bool renderComposerScreens(const QDir& dir);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Demo data and settings go to throw-away folders, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("BrisvanerGallery"));
    QApplication::setOrganizationName(QStringLiteral("Brisvaner"));
    AppStyle::apply(app);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    QDir dir;
    if (!dir.mkpath(out)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
        return 1;
    }
    dir.setPath(out);

    bool ok = renderComponentGallery(dir);
    ok &= renderShellScreens(dir);
    ok &= renderOnboardingScreens(dir);
    ok &= renderAuthScreens(dir);
    ok &= renderChatRoomScreens(dir);
    ok &= renderPostCardScreens(dir);
    ok &= renderRoomScreens(dir);
    ok &= renderCalendarScreens(dir);
    ok &= renderBubbleScreens(dir);
    ok &= renderDesktopScreens(dir);
    ok &= renderChatActionsScreens(dir);
    ok &= renderFeedScreens(dir);
    ok &= renderChatDetailScreens(dir);
    ok &= renderGroupScreens(dir);
    ok &= renderProfileScreens(dir);
    ok &= renderComposerScreens(dir);
    return ok ? 0 : 1;
}
