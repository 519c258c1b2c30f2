#include "app/main/SessionModule.h"

#include "app/AppSession.h"
#include "app/MainWindow.h"
#include "app/ShellSettings.h"
#include "platform/net/TlsTrust.h"

// Reads the rest of the options (command line, else the settings), starts
// the session on the program's window and hands the session back.
extern "C" Q_DECL_EXPORT void brisvanerStartSession(SessionModule::Launch& launch, SessionModule::Started& started)
{
    // The embedded services run under the user's data folder, unless a
    // network host is named (command line, else the "hostUrl" setting).
    AppSession::Options options;
    options.hostUrl = ShellSettings::hostUrl(launch.hostOption);
    // Certificates to trust besides the system's (command line, else the settings).
    options.tls.caFile = ShellSettings::commandLineOrSetting(launch.caFileOption, ShellSettings::tlsCaFileKey);
    const QString pin = ShellSettings::commandLineOrSetting(launch.pinOption, ShellSettings::tlsPinKey);
    if (!pin.isEmpty()) {
        const auto parsed = net::TlsTrust::parsePin(pin);
        if (!parsed) {
            started.errorText = QStringLiteral("Der Zertifikat-Fingerabdruck „%1“ ist kein SHA-256-Wert "
                                               "(64 Hexadezimalziffern, Doppelpunkte erlaubt).")
                                    .arg(pin);
            return;
        }
        options.tls.pinSha256 = *parsed;
    }
    auto session = std::make_unique<AppSession>(options);
    session->adoptWindow(std::move(launch.window));
    QString error;
    if (!session->start(&error))
        started.errorText = options.hostUrl.isEmpty()
            ? QStringLiteral("Die Dienste der App konnten nicht starten: ") + error
            : QStringLiteral("Die Verbindung zum Server ist nicht möglich: ") + error;
    started.session = std::move(session);
}
