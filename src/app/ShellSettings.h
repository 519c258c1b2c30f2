#pragma once

#include <QString>
#include <QUrl>

// The deployment settings the shell reads from the settings store. Without
// a stored value each points at the embedded host.
namespace ShellSettings {

inline const QString onboardingKey = QStringLiteral("hasCompletedOnboarding");
inline const QString functionsBaseKey = QStringLiteral("functionsBaseUrl");
inline const QString supportContactKey = QStringLiteral("supportContact");
inline const QString hostUrlKey = QStringLiteral("hostUrl");
inline const QString tlsCaFileKey = QStringLiteral("tlsCaFile");
inline const QString tlsPinKey = QStringLiteral("tlsPinSha256");

// The network host the app connects to: the command line's address, else
// the setting; empty (the embedded host) without either.
QUrl hostUrl(const QString& commandLine = {});

// A setting of the command line's value, else of the settings store (trimmed).
QString commandLineOrSetting(const QString& commandLine, const QString& key);

// The base address of the server functions; `hostBase` without a setting.
QUrl functionsBaseUrl(const QUrl& hostBase);
// The support contact named on the feedback screen: the setting, else the
// address the feedback's host mails it to, else the congregation's team.
QString supportContact(const QString& hostSupportAddress = {});
// Whether an ID token may go to `url`: over TLS, or to this machine.
bool mayCarryToken(const QUrl& url);

} // namespace ShellSettings
