#include "app/BrisvanerApp.h"

#include "app/AppSession.h"
#include "app/DesktopIntegration.h"
#include "app/MainWindow.h"
#include "core/theme/AppStyle.h"

#include <QApplication>
#include <QMessageBox>
#include <QCommandLineParser>
#include <cstdio>

int BrisvanerApp::run(int argc, char** argv)
{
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
    parser.process(app);
    if (parser.isSet(hostOption)) {
        std::fprintf(stderr, "%s\n",
                     qPrintable(QStringLiteral("Die Verbindung zu einem entfernten Server ist in dieser Version noch "
                                               "nicht möglich; ohne --host startet die App ihre Dienste selbst.")));
        return 2;
    }
    AppStyle::apply(app);

    // The embedded services run under the user's data folder.
    AppSession session({});
    QString error;
    if (!session.start(&error)) {
        const QString text = QStringLiteral("Die Dienste der App konnten nicht starten: ") + error;
        std::fprintf(stderr, "%s\n", qPrintable(text));
        QMessageBox::critical(nullptr, QStringLiteral("Vantorell"), text);
        return 1;
    }
    session.window().show();
    return app.exec();
}
