/*
 * Resolves the shell's deployment settings in a fixed order: a command line value where one is
 * taken, then the trimmed stored value, then a fallback. Text made only of blanks counts as unset
 * at each step.
 */
#include "app/ShellSettings.h"

#include "core/Settings.h"

#include <QHostAddress>

QUrl ShellSettings::functionsBaseUrl(const QUrl& hostBase)
{
    const QString text = Settings::shared().value(functionsBaseKey).toString().trimmed();
    return text.isEmpty() ? hostBase : QUrl(text);
}

QString ShellSettings::supportContact(const QString& hostSupportAddress)
{
    const QString contact = Settings::shared().value(supportContactKey).toString().trimmed();
    if (!contact.isEmpty())
        return contact;
    const QString host = hostSupportAddress.trimmed();
    return host.isEmpty() ? QStringLiteral("das Team deiner Gemeinde") : host;
}

bool ShellSettings::mayCarryToken(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    // Plain http passes only for this machine. QHostAddress reads numeric addresses, not names, so
    // "localhost" needs its own test beside isLoopback().
    return url.scheme() == QLatin1String("http")
        && (QHostAddress(url.host()).isLoopback() || url.host() == QLatin1String("localhost"));
}

QString ShellSettings::commandLineOrSetting(const QString& commandLine, const QString& key)
{
    return commandLine.trimmed().isEmpty() ? Settings::shared().value(key).toString().trimmed() : commandLine.trimmed();
}

QUrl ShellSettings::hostUrl(const QString& commandLine)
{
    const QString text = commandLineOrSetting(commandLine, hostUrlKey);
    return text.isEmpty() ? QUrl() : QUrl(text);
}
