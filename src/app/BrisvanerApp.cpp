#include "app/BrisvanerApp.h"

#include "app/DesktopIntegration.h"
#include "app/MainWindow.h"
#include "app/main/SessionModule.h"
#include "core/Settings.h"
#include "core/theme/AppStyle.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibrary>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {

// How long the services wait for the window's first frame at most.
constexpr int firstFrameWaitMs = 1000;

// The session module, next to the program (a build folder) or in the
// installed library folder; null with the reason when it cannot be loaded.
SessionModule::Entry loadSessionModule(QString* errorText)
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QString name = QString::fromLatin1(SessionModule::fileName);
    const QStringList candidates{
        QDir(folder).filePath(name),
        QDir::cleanPath(folder + QLatin1Char('/') + QStringLiteral(BRISVANER_MODULE_DIR) + QLatin1Char('/') + name),
    };
    QString reason;
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        // Stays loaded for the rest of the run.
        QLibrary library(path);
        if (auto entry = reinterpret_cast<SessionModule::Entry>(library.resolve(SessionModule::entryName)))
            return entry;
        reason = library.errorString();
    }
    *errorText = reason.isEmpty() ? QStringLiteral("„%1“ fehlt neben dem Programm und in %2.")
                                        .arg(name, QDir::cleanPath(folder + QLatin1Char('/')
                                                                   + QStringLiteral(BRISVANER_MODULE_DIR)))
                                  : reason;
    return nullptr;
}

} // namespace

int BrisvanerApp::run(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // --version answers without a display.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--version") == 0 || qstrcmp(argv[i], "-v") == 0) {
            std::printf("Brisvaner %s\n", BRISVANER_VERSION);
            return 0;
        }
    }
    // With BRISVANER_STARTUP_PROBE the run reports its steps, its first frame
    // and the moment its services run (then quits); the start-up benchmark
    // reads these lines.
    const bool probe = qEnvironmentVariableIsSet("BRISVANER_STARTUP_PROBE");
    const auto report = [&](const char* what) {
        if (probe) {
            std::printf("%s %lld\n", what, static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stdout);
        }
    };

    QApplication app(argc, argv);
    report("stage-application");
    DesktopIntegration::configureIdentity();
    DesktopIntegration::installQtTranslations(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Brisvaner – die App deiner Gemeinde"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption hostOption(
        QStringLiteral("host"),
        QStringLiteral("Verbindet mit dem Server unter <adresse>, statt die Dienste in der App zu starten."),
        QStringLiteral("adresse"));
    parser.addOption(hostOption);
    const QCommandLineOption caOption(
        QStringLiteral("ca-datei"),
        QStringLiteral("Vertraut den Zertifikaten (PEM) in <datei>, etwa der eigenen CA oder dem selbst signierten "
                       "Zertifikat des Servers."),
        QStringLiteral("datei"));
    const QCommandLineOption pinOption(
        QStringLiteral("zertifikat-sha256"),
        QStringLiteral("Vertraut dem Serverzertifikat mit diesem SHA-256-Fingerabdruck (und nur ihm)."),
        QStringLiteral("fingerabdruck"));
    parser.addOption(caOption);
    parser.addOption(pinOption);
    parser.process(app);
    AppStyle::applyStyle(app);
    report("stage-style");

    // The window with its splash comes first. The rest of the app (its
    // services and screens) is loaded and started once the window's first
    // frame is on screen (or after a moment, for a window the desktop does
    // not show at once), so the member sees the app while it starts.
    SessionModule::Launch launch;
    launch.window = std::make_unique<MainWindow>(true);
    launch.hostOption = parser.value(hostOption);
    launch.caFileOption = parser.value(caOption);
    launch.pinOption = parser.value(pinOption);
    MainWindow* window = launch.window.get();
    // The first frame is the splash's background alone: the menu bar (the
    // only text in it) and the app font, which reads the system's fonts,
    // come with the frame after it.
    window->menuBar()->hide();
    report("stage-window");
    bool completed = false;
    const auto completeWindow = [&] {
        if (std::exchange(completed, true))
            return;
        AppStyle::applyFont(app);
        window->menuBar()->show();
        // On screen now, before the services take the main thread.
        if (window->isVisible()) {
            window->layout()->activate();
            window->repaint();
        }
    };
    SessionModule::Started started;
    bool begun = false;
    const auto startServices = [&] {
        if (std::exchange(begun, true))
            return;
        completeWindow();
        QString error;
        if (const SessionModule::Entry entry = loadSessionModule(&error)) {
            report("stage-module");
            entry(launch, started);
        } else {
            started.errorText = QStringLiteral("Die App konnte nicht vollständig geladen werden: ") + error;
        }
        if (!started.errorText.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(started.errorText));
            // A probe run is unattended: it ends without waiting on a dialog.
            if (!probe)
                QMessageBox::critical(window, QStringLiteral("Vantorell"), started.errorText);
            QCoreApplication::exit(1);
            return;
        }
        if (probe) {
            report("services-ready");
            QCoreApplication::quit();
        }
    };
    QObject::connect(window, &MainWindow::firstFramePainted, window, [&] {
        report("first-frame");
        completeWindow();
        // After the events that came with the frame.
        QTimer::singleShot(0, window, startServices);
    });
    QTimer::singleShot(firstFrameWaitMs, window, startServices);
    window->watchFirstFrame();
    window->show();
    report("stage-shown");
    const int code = app.exec();
    // What was changed in the last moments reaches the settings file.
    Settings::shared().sync();
    // The session and its window end before the application.
    started.session.reset();
    launch.window.reset();
    return code;
}
