#include "app/BrisvanerApp.h"

#include "app/AppSession.h"
#include "app/DesktopIntegration.h"
#include "app/MainWindow.h"
#include "app/ShellSettings.h"
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "platform/net/TlsTrust.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {

// How long the services wait for the window's first frame at most.
constexpr int firstFrameWaitMs = 1000;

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

    QApplication app(argc, argv);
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
    AppStyle::apply(app);

    // The embedded services run under the user's data folder, unless a
    // network host is named (command line, else the "hostUrl" setting).
    AppSession::Options options;
    options.hostUrl = ShellSettings::hostUrl(parser.value(hostOption));
    // Certificates to trust besides the system's (command line, else the settings).
    options.tls.caFile = ShellSettings::commandLineOrSetting(parser.value(caOption), ShellSettings::tlsCaFileKey);
    const QString pin = ShellSettings::commandLineOrSetting(parser.value(pinOption), ShellSettings::tlsPinKey);
    if (!pin.isEmpty()) {
        const auto parsed = net::TlsTrust::parsePin(pin);
        if (!parsed) {
            const QString text = QStringLiteral("Der Zertifikat-Fingerabdruck „%1“ ist kein SHA-256-Wert "
                                                "(64 Hexadezimalziffern, Doppelpunkte erlaubt).")
                                     .arg(pin);
            std::fprintf(stderr, "%s\n", qPrintable(text));
            QMessageBox::critical(nullptr, QStringLiteral("Vantorell"), text);
            return 1;
        }
        options.tls.pinSha256 = *parsed;
    }
    AppSession session(options);
    // The window with its splash comes first; the services start once its
    // first frame is on screen (or after a moment, for a window the desktop
    // does not show at once), so the member sees the app while they start.
    MainWindow& window = session.prepareWindow();
    const bool probe = qEnvironmentVariableIsSet("BRISVANER_STARTUP_PROBE");
    bool started = false;
    const auto startServices = [&] {
        if (std::exchange(started, true))
            return;
        QString error;
        if (!session.start(&error)) {
            const QString text = options.hostUrl.isEmpty()
                ? QStringLiteral("Die Dienste der App konnten nicht starten: ") + error
                : QStringLiteral("Die Verbindung zum Server ist nicht möglich: ") + error;
            std::fprintf(stderr, "%s\n", qPrintable(text));
            QMessageBox::critical(&window, QStringLiteral("Vantorell"), text);
            QCoreApplication::exit(1);
            return;
        }
        if (probe) {
            std::printf("services-ready %lld\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stdout);
            QCoreApplication::quit();
        }
    };
    QObject::connect(&window, &MainWindow::firstFramePainted, &window, [&] {
        if (probe) {
            std::printf("first-frame %lld\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stdout);
        }
        // After the events that came with the frame.
        QTimer::singleShot(0, &window, startServices);
    });
    QTimer::singleShot(firstFrameWaitMs, &window, startServices);
    window.watchFirstFrame();
    window.show();
    const int code = app.exec();
    // What was changed in the last moments reaches the settings file.
    Settings::shared().sync();
    return code;
}
