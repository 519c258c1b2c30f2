#include "app/BrisvanerApp.h"

#include "app/MainWindow.h"

#include <QApplication>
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
    QApplication::setApplicationName(QStringLiteral("Brisvaner"));
    QApplication::setOrganizationName(QStringLiteral("Brisvaner"));
    QApplication::setApplicationVersion(QStringLiteral(BRISVANER_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Brisvaner – die App deiner Gemeinde"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    MainWindow window;
    window.show();
    return app.exec();
}
