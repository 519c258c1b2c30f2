/*
 * Builds the window in two stages: the constructor makes the menu bar, an empty host widget and,
 * if asked, a held splash; `setRoot` later fills the host and releases the splash. From then on
 * `branchChanged` swaps the root widget through `buildRoot`, which also repoints the menu commands
 * and the sign-out action. Showing the window and activating the app are passed on to the
 * RootController once there is one.
 */
#include "app/MainWindow.h"

#include "core/utilities/MacWindowCommands.h"
#include "viewmodels/shell/ContentController.h"

#include <QGuiApplication>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>
#include <QVBoxLayout>

MainWindow::MainWindow(RootController& root, RootFactory factory, bool showSplash,
                       LaunchSplashView::Clock splashClock, QWidget* parent)
    : MainWindow(showSplash, std::move(splashClock), parent)
{
    setRoot(root, std::move(factory));
}

MainWindow::MainWindow(bool showSplash, LaunchSplashView::Clock splashClock, QWidget* parent)
    : QMainWindow(parent)
    , m_commands(new MacNavigationCommands(this))
    , m_signOut(nullptr)
    , m_quit(nullptr)
    , m_host(new QWidget(this))
{
    configureMacWindow(this);
    resize(1200, 800);
    QMenu* file = menuBar()->addMenu(QStringLiteral("Datei"));
    m_signOut = file->addAction(QStringLiteral("Abmelden"), this, [this] {
        // Looked up when the action fires, so a function set or replaced later through
        // `setSignOut` is the one that runs.
        if (m_signOutFunction)
            m_signOutFunction();
    });
    file->addSeparator();
    m_quit = file->addAction(QStringLiteral("Beenden"), this, &QWidget::close);
    // The desktop's quit keys; a platform theme without them (Windows
    // scheme, offscreen) still gets Ctrl+Q.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty())
        quitKeys << QKeySequence(Qt::CTRL | Qt::Key_Q);
    m_quit->setShortcuts(quitKeys);
    m_quit->setShortcutContext(Qt::ApplicationShortcut);
    m_quit->setMenuRole(QAction::QuitRole);
    m_commands->install(menuBar());
    m_commands->setSelection({});

    auto* layout = new QVBoxLayout(m_host);
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(m_host);
    refreshSignOut();

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && m_root)
            m_root->sceneActivated();
    });

    if (showSplash) {
        m_splash = new LaunchSplashView(m_host, std::move(splashClock));
        // Once the splash is deleted, the QPointer `m_splash` turns null and the later raise and
        // resize steps skip it.
        connect(m_splash, &LaunchSplashView::dismissed, m_splash, &QObject::deleteLater);
        // Nothing lies under the cover until the root is there.
        m_splash->hold();
        m_splash->raise();
        // The splash is not in the host's layout, so `eventFilter` has to give it the host's size
        // on each resize.
        m_host->installEventFilter(this);
    }
}

void MainWindow::setRoot(RootController& root, RootFactory factory)
{
    if (m_root)
        return;
    m_root = &root;
    m_factory = std::move(factory);
    // Needs `m_root` and `m_factory` set: it calls the factory, and `refreshSignOut` at its end
    // reads the root's branch.
    buildRoot(root.branch());
    connect(&root, &RootController::branchChanged, this, &MainWindow::buildRoot);
    if (m_splash)
        m_splash->release();
    // Shown before its root: the content comes on screen now.
    if (isVisible())
        m_root->contentShown();
}

void MainWindow::watchFirstFrame()
{
    if (m_watchingFirstFrame)
        return;
    m_watchingFirstFrame = true;
    // Whichever widget of the window paints first; the frame is on its way
    // to the screen once that paint and the flush after it are done.
    qApp->installEventFilter(this);
}

void MainWindow::buildRoot(RootBranch branch)
{
    QWidget* next = nullptr;
    // Stays null for onboarding and sign-in, which clears the menu commands below; only the
    // content factory can set it.
    ContentController* controller = nullptr;
    switch (branch) {
    case RootBranch::Onboarding:
        next = desktopWelcomeLayout(m_factory.onboarding());
        break;
    case RootBranch::SignIn:
        // The sign-in screen scrolls in the whole window and centres its
        // own column.
        next = m_factory.signIn();
        fillWithThemedBackground(next);
        break;
    case RootBranch::Content:
        next = m_factory.content(controller);
        break;
    }
    if (controller)
        m_commands->setSelection([controller = QPointer<ContentController>(controller)](int destination) {
            // The menu keeps this function, so a controller destroyed in the meantime makes the
            // command do nothing.
            if (controller)
                controller->setSelectedTab(destination);
        });
    else
        m_commands->setSelection({});

    if (m_rootWidget) {
        m_host->layout()->removeWidget(m_rootWidget);
        // Deferred, because the branch can change while code of the old root is still on the call
        // stack.
        m_rootWidget->deleteLater();
    }
    m_rootWidget = next;
    m_host->layout()->addWidget(next);
    // The widget just added to the host is stacked on top, so a splash still showing has to come
    // forward again.
    if (m_splash)
        m_splash->raise();
    refreshSignOut();
}

void MainWindow::setSignOut(std::function<void()> signOut)
{
    m_signOutFunction = std::move(signOut);
    refreshSignOut();
}

void MainWindow::refreshSignOut()
{
    // Also runs from the constructor, before there is a root, hence the null check ahead of
    // `branch()`.
    if (m_signOut)
        m_signOut->setEnabled(m_signOutFunction && m_root && m_root->branch() == RootBranch::Content);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_root)
        m_root->contentShown();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // While the filter sits on the application it sees the events of other windows too; a dialog's
    // paint, for example, fails the `window()` test and does not count.
    if (m_watchingFirstFrame && event->type() == QEvent::Paint && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == this) {
        m_watchingFirstFrame = false;
        qApp->removeEventFilter(this);
        // The filter runs before the widget has handled its paint event; queueing lets the signal
        // wait until control is back in the event loop.
        QMetaObject::invokeMethod(this, &MainWindow::firstFramePainted, Qt::QueuedConnection);
    }
    if (watched == m_host && event->type() == QEvent::Resize && m_splash)
        m_splash->setGeometry(m_host->rect());
    return QMainWindow::eventFilter(watched, event);
}
