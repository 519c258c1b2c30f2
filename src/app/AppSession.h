#pragma once

#include "platform/host/Host.h"
#include "platform/net/TlsTrust.h"

#include <QObject>
#include <QString>

#include <memory>

namespace net {
class RemoteServices;
}

class AppDelegate;
class AppServices;
class AuthService;
class MainWindow;
class PermissionManager;
class RootController;

// One run of the app: the embedded services, the application delegate, the
// account objects of the whole run, the root decision and the main window
// with every screen registered. `BrisvanerApp` makes one; tests make one on a
// throw-away data folder and drive its window.
class AppSession : public QObject {
    Q_OBJECT
public:
    struct Options {
        host::Host::Options host; // empty data folder: the user's
        // A network host to connect to instead of starting the embedded one;
        // its local copies live below host.dataFolder.
        QUrl hostUrl;
        net::TlsTrust tls; // certificates of that host to trust besides the system's
        bool showSplash = true;
    };

    explicit AppSession(Options options, QObject* parent = nullptr);
    ~AppSession() override;

    // The window with its menu bar and splash, before the services run: the
    // app shows it first, so its first frame does not wait for them.
    MainWindow& prepareWindow();
    // The same, for a window the program made and showed before the session
    // was loaded; ignored when the session has its window already.
    void adoptWindow(std::unique_ptr<MainWindow> window);
    // Starts the services and gives the window its root (the window is made
    // when `prepareWindow` did not make it, and is not shown here). False
    // with a German reason when the services could not start.
    bool start(QString* errorText = nullptr);
    // The end of the run, when the application is about to quit: the window
    // with every screen and its listeners, the account objects, the clients
    // and the services go at once, so the data folder and its port are free
    // before the process winds down. The destructor stops too.
    void shutdown();

    MainWindow& window() { return *m_window; }
    AuthService& authService() { return *m_auth; }
    RootController& root() { return *m_root; }
    host::Host& host() { return m_host; }
    // The network host's clients; null with the embedded host.
    net::RemoteServices* remote() const { return m_remote.get(); }

private:
    void registerScreens();

    Options m_options;
    host::Host m_host;
    std::unique_ptr<net::RemoteServices> m_remote;
    QString m_startError;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<PermissionManager> m_permissions;
    std::unique_ptr<RootController> m_root;
    std::unique_ptr<MainWindow> m_window;
};
