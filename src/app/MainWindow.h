#pragma once

#include "app/RootController.h"
#include "views/shell/LaunchSplashView.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

class ContentController;
class QAction;
class MacNavigationCommands;

// Builds the three roots of the window. The content root comes with the
// controller that the menu commands drive.
struct RootFactory {
    std::function<QWidget*()> onboarding;
    std::function<QWidget*()> signIn;
    std::function<QWidget*(ContentController*& controller)> content;
};

// The one main window: the menu bar with "Datei" (sign-out, quit) and the
// "Gemeinde" commands, the
// minimum size and title, the root chosen by the RootController (onboarding
// and sign-in in the welcome column) and, once per run, the launch splash
// above it.
namespace net {
class WebSocketTransport;
}
class QLabel;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(RootController& root, RootFactory factory, bool showSplash = true,
               LaunchSplashView::Clock splashClock = {}, QWidget* parent = nullptr);
    // The window before its root: the menu bar and, with `showSplash`, the
    // splash, which stays until `setRoot` gives the window its content. So
    // the window can be on screen while the services still start.
    explicit MainWindow(bool showSplash, LaunchSplashView::Clock splashClock = {}, QWidget* parent = nullptr);

    // The root decision to follow, once; builds its root at once (and runs
    // the content hooks when the window is already shown).
    void setRoot(RootController& root, RootFactory factory);
    bool hasRoot() const { return m_root != nullptr; }

    MacNavigationCommands& commands() { return *m_commands; }
    // "Datei" › "Abmelden": disabled until `setSignOut` gives it a function
    // and the signed-in root shows.
    QAction* signOutAction() const { return m_signOut; }
    // "Datei" › "Beenden" (the desktop's quit shortcut): closes the window,
    // which ends the run.
    QAction* quitAction() const { return m_quit; }
    // What "Abmelden" does; an empty function disables it.
    void setSignOut(std::function<void()> signOut);
    QWidget* rootWidget() const { return m_rootWidget; }
    // With a network host: the status bar says while the connection is not
    // up (hidden while connected). Comes with the session (ConnectionStatus).
    void showConnectionState(net::WebSocketTransport* transport);
    QLabel* connectionLine() const { return m_connectionLine; }
    LaunchSplashView* splash() const { return m_splash; }

    // Reports `firstFramePainted` once the first frame of the window was
    // painted and handed to the screen.
    void watchFirstFrame();

signals:
    void firstFramePainted();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildRoot(RootBranch branch);
    void refreshSignOut();

    RootController* m_root = nullptr;
    RootFactory m_factory;
    MacNavigationCommands* m_commands;
    QAction* m_signOut;
    QAction* m_quit;
    std::function<void()> m_signOutFunction;
    QWidget* m_host;
    QWidget* m_rootWidget = nullptr;
    QPointer<LaunchSplashView> m_splash;
    QLabel* m_connectionLine = nullptr;
    bool m_watchingFirstFrame = false;
};
