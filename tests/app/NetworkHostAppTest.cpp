// The app on a network host: the address it takes, its refusal of unsafe
// or invalid ones, and the status line while the host cannot be reached.
#include "app/AppSession.h"
#include "app/ConnectionStatus.h"
#include "app/MainWindow.h"
#include "app/ShellSettings.h"
#include "core/Settings.h"
#include "platform/net/RemoteServices.h"

#include "TestSupport.h"

#include <QLabel>
#include <QTcpServer>

#include <gtest/gtest.h>

using testing_support::waitUntil;

// The stored address is removed at the start for a known state, and at the end so that later tests
// in the same process do not find a network host in the settings.
TEST(NetworkHostApp, TheCommandLineWinsOverTheSetting)
{
    Settings::shared().remove(ShellSettings::hostUrlKey);
    EXPECT_TRUE(ShellSettings::hostUrl().isEmpty());
    // Blanks around the address are dropped before it is parsed.
    EXPECT_EQ(ShellSettings::hostUrl(" wss://a.example:8443 "), QUrl("wss://a.example:8443"));
    Settings::shared().setValue(ShellSettings::hostUrlKey, QStringLiteral("wss://b.example"));
    EXPECT_EQ(ShellSettings::hostUrl(), QUrl("wss://b.example"));
    // The setting still holds b.example here, so this shows the argument winning and not merely
    // filling a gap.
    EXPECT_EQ(ShellSettings::hostUrl("wss://a.example"), QUrl("wss://a.example"));
    Settings::shared().remove(ShellSettings::hostUrlKey);
}

// Only the two states in which the member has to wait have a text. Both others give an empty line.
TEST(NetworkHostApp, StatusLineTexts)
{
    using State = net::WebSocketTransport::State;
    EXPECT_EQ(ConnectionStatus::text(State::Connecting), QStringLiteral("Verbindung wird hergestellt …"));
    EXPECT_EQ(ConnectionStatus::text(State::Offline),
              QStringLiteral("Offline – Änderungen werden gesendet, sobald die Verbindung steht"));
    EXPECT_TRUE(ConnectionStatus::text(State::Connected).isEmpty());
    EXPECT_TRUE(ConnectionStatus::text(State::Disconnected).isEmpty());
}

TEST(NetworkHostApp, AnUnreachableHostShowsOfflineAndABadAddressIsRefused)
{
    testing_support::TempDir dir;
    {
        // The block destroys the refused session before the second one is set up on the same data
        // folder.
        AppSession::Options options;
        options.host.dataFolder = dir.filePath(QStringLiteral("app"));
        options.hostUrl = QUrl(QStringLiteral("ws://gemeinde.example"));
        options.showSplash = false;
        AppSession refused(options);
        QString error;
        EXPECT_FALSE(refused.start(&error));
        EXPECT_TRUE(error.contains(QStringLiteral("unverschlüsselt"))) << error.toStdString();
    }

    // A port nobody serves on.
    QTcpServer probe;
    // Without a port argument the system picks a free one. Closing the listener after reading the
    // number leaves a port where a connection attempt finds no server.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    AppSession::Options options;
    options.host.dataFolder = dir.filePath(QStringLiteral("app"));
    options.hostUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port));
    options.showSplash = false;
    AppSession session(options);
    QString error;
    // An unreachable host is not a start error: the session comes up and reports the state in its
    // connection line.
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    ASSERT_TRUE(session.remote());
    QLabel* line = session.window().connectionLine();
    ASSERT_TRUE(line);
    // The line changes as connection attempts run, so the test waits up to 15 seconds for the
    // offline text instead of checking it once.
    EXPECT_TRUE(waitUntil([&] {
        return line->text() == ConnectionStatus::text(net::WebSocketTransport::State::Offline);
    }, 15000)) << line->text().toStdString();
}
