// brisvaner-host: runs the engines of documents, accounts, storage, messages
// and the server functions on a data folder and serves them to the apps of
// the members: HTTP routes and the document database's WebSocket on one
// address (host.ini: "http/address", "http/port", "tls/certificate",
// "tls/key"; the bounds of every connection under "http/..." and
// "websocket/..."). Stops cleanly on SIGINT and SIGTERM.

#include "platform/host/EventLoop.h"
#include "platform/host/Host.h"
#include "platform/host/HttpListener.h"
#include "platform/net/EpollEventDispatcher.h"
#include "platform/net/RemoteAccounts.h"
#include "platform/net/RemoteStorage.h"
#include "platform/net/WebSocketHost.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    // Every connection takes a file descriptor: as many as the system allows.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // The sockets are served on this thread, from one epoll set; the
    // threads the host starts (the engine's) run Qt's own loop.
    if (QAbstractEventDispatcher* dispatcher = net::hostEventDispatcher())
        QCoreApplication::setEventDispatcher(dispatcher);
    host::useOwnEventLoop();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brisvaner-host"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRISVANER_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stellt die Dienste einer Gemeinde im Netz bereit."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("Datenordner der Dienste."),
                                  QStringLiteral("ordner"), host::Host::defaultDataFolder());
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("Einstellungsdatei (Vorgabe: host.ini im Datenordner)."),
                                      QStringLiteral("datei"));
    parser.addOption(data);
    parser.addOption(settings);
    parser.process(app);

    host::Host::Options options;
    options.dataFolder = parser.value(data);
    options.settingsPath = parser.value(settings);
    host::Host host(options);
    QString error;
    if (!host.start(&error)) {
        qCritical().noquote() << "🔥" << error;
        return 1;
    }
    const QString settingsPath =
        options.settingsPath.isEmpty() ? QDir(host.dataFolder()).filePath(QStringLiteral("host.ini")) : options.settingsPath;
    QStringList problems;
    const net::WebSocketHost::Options socketOptions = net::WebSocketHost::Options::load(settingsPath, &problems);
    if (!problems.isEmpty()) {
        qCritical().noquote() << "🔥 Die Einstellungen in" << settingsPath << "sind fehlerhaft:" << problems.join(u' ');
        return 1;
    }
    net::WebSocketHost documents(host.documents(), host.accounts(), socketOptions);
    documents.serve(host.listener());
    net::AccountServing accountServing;
    accountServing.knownNetworks = host.knownNetworks();
    net::serveAccounts(*host.listener(), host.accounts(), accountServing);
    // A password reset or change ends the account's open connections too.
    host.accounts()->setSessionsEndedHandler([&documents](const QString& uid) { documents.disconnectAccount(uid); });
    net::serveStorage(host);
    // Chat pushes reach the recipients' connected apps.
    host.messages()->setAccountDelivery(
        [&documents](const QStringList& uids, const messaging::Push& push) { documents.pushToAccounts(uids, push); });
    QUrl socketUrl = host.baseUrl();
    socketUrl.setScheme(socketUrl.scheme() == u"https" ? QStringLiteral("wss") : QStringLiteral("ws"));
    qInfo().noquote() << "✅ brisvaner-host läuft:" << host.baseUrl().toString() << "– Apps verbinden sich mit"
                      << "--host" << socketUrl.toString();

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            qInfo().noquote() << "📥 brisvaner-host wird beendet";
            QCoreApplication::quit();
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
#if defined(__GLIBC__)
    // After a burst (many listens, a large read) the allocator keeps what it
    // freed; given back when much lies free, the host's memory follows its load.
    QTimer trim;
    QObject::connect(&trim, &QTimer::timeout, &app, [] {
        if (mallinfo2().fordblks > 64 * 1024 * 1024)
            malloc_trim(0);
    });
    trim.start(30'000);
#endif
    const int code = app.exec();
    host.messages()->setAccountDelivery({});
    host.accounts()->setSessionsEndedHandler({});
    return code;
}
