#pragma once

#include <QString>

class QCoreApplication;
class QTranslator;

// What the app gives the Linux desktop itself: the names the desktop shows,
// and Qt's own German texts for shortcuts, standard dialogs and the context
// menus of text fields.
namespace DesktopIntegration {

// The project's name: the binary, the window class, --version and --help,
// the settings and data folders.
inline const QString applicationName = QStringLiteral("Brisvaner");
// The product's name, as the window title, the launcher, the task bar and
// notifications show it.
inline const QString displayName = QStringLiteral("Vantorell");
// The installed desktop entry (without ".desktop"); also the Wayland app id.
inline const QString desktopFileName = QStringLiteral("brisvaner");

// Sets the application's names (call right after the application object
// is made).
void configureIdentity();

// Loads Qt's German translations ("qtbase_de") from Qt's translations
// folder, or from `directory` when one is given, and installs them into
// `app`, which owns them. Null (and a logged line) when they are not there;
// the app then shows Qt's English texts.
QTranslator* installQtTranslations(QCoreApplication& app, const QString& directory = QString());

} // namespace DesktopIntegration
