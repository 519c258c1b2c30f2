/*
 * Gives the application its names, version and window icon, and installs Qt's own German texts.
 * The settings are application-wide; the translator becomes a child of the application object
 * passed in.
 */
#include "app/DesktopIntegration.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QDebug>
#include <QLocale>
#include <QTranslator>

// Outside any namespace: the resource initialiser is a global symbol.
static void initAppIconResources()
{
    Q_INIT_RESOURCE(AppIcon);
}

namespace DesktopIntegration {

void configureIdentity()
{
    // Comes first, so that the resources built into the program are registered before the `:/`
    // path below is looked up.
    initAppIconResources();
    QCoreApplication::setApplicationName(applicationName);
    QCoreApplication::setOrganizationName(applicationName);
    QCoreApplication::setApplicationVersion(QStringLiteral(BRISVANER_VERSION));
    QGuiApplication::setApplicationDisplayName(displayName);
    QGuiApplication::setDesktopFileName(desktopFileName);
    // The installed icon, else the one built in.
    QGuiApplication::setWindowIcon(
        QIcon::fromTheme(desktopFileName, QIcon(QStringLiteral(":/app/brisvaner.svg"))));
}

QTranslator* installQtTranslations(QCoreApplication& app, const QString& directory)
{
    const QString folder = directory.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : directory;
    auto* translator = new QTranslator(&app);
    // German is asked for whatever the system's language is; the loader tries `qtbase_de_DE`
    // before the shorter `qtbase_de`.
    if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
                          folder)) {
        qInfo().noquote() << "⚠️ Qt-Übersetzungen (qtbase_de) nicht gefunden in" << folder
                          << "– Paket qt6-translations-l10n installieren";
        // Not installed yet, so it is freed at once instead of staying a child of `app`.
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

} // namespace DesktopIntegration
