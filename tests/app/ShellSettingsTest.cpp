/*
 * Checks which addresses ShellSettings lets carry a token and which functions address and support
 * contact it settles on. The first test runs a table of addresses through mayCarryToken. The
 * second works on the shared Settings, so it removes both keys before its first check and again at
 * the end, to leave nothing behind for other tests.
 */
#include "app/ShellSettings.h"

#include "core/Settings.h"

#include <gtest/gtest.h>

TEST(ShellSettingsTest, TokensGoOnlyOverTlsOrToThisMachine)
{
    // Loopback alone is not enough, as the ftp case shows, and plain http to a named remote host
    // is refused.
    const std::pair<const char*, bool> cases[] = {
        {"https://gemeinde.example.org", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost:8080", true},
        {"http://[::1]:8080", true},
        {"http://gemeinde.example.org", false},
        {"ftp://127.0.0.1", false},
        {"", false},
        {"kein url", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(ShellSettings::mayCarryToken(QUrl(QString::fromLatin1(url))), allowed) << url;
}

TEST(ShellSettingsTest, DefaultsPointAtTheRunningHost)
{
    const QUrl host(QStringLiteral("http://127.0.0.1:5000"));
    Settings::shared().remove(ShellSettings::functionsBaseKey);
    Settings::shared().remove(ShellSettings::supportContactKey);
    EXPECT_EQ(ShellSettings::functionsBaseUrl(host), host);
    EXPECT_EQ(ShellSettings::supportContact(), QStringLiteral("das Team deiner Gemeinde"));
    EXPECT_EQ(ShellSettings::supportContact(QStringLiteral(" support@gemeinde.example ")),
              QStringLiteral("support@gemeinde.example"));

    // A stored value wins over the running host and over the contact passed in; blanks around the
    // stored address are dropped.
    Settings::shared().setValue(ShellSettings::functionsBaseKey, QStringLiteral(" https://functions.example.org "));
    Settings::shared().setValue(ShellSettings::supportContactKey, QStringLiteral("hilfe@example.org"));
    EXPECT_EQ(ShellSettings::functionsBaseUrl(host), QUrl(QStringLiteral("https://functions.example.org")));
    EXPECT_EQ(ShellSettings::supportContact(QStringLiteral("support@gemeinde.example")),
              QStringLiteral("hilfe@example.org"));
    Settings::shared().remove(ShellSettings::functionsBaseKey);
    Settings::shared().remove(ShellSettings::supportContactKey);
}
