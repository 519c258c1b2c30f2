#pragma once

// Shared by the benchmarks of the network host: the host on a thread of its
// own, wired as brisvaner-host wires it, and what they measure around it.

#include "platform/host/EventLoop.h"
#include "platform/host/Host.h"
#include "platform/host/HttpListener.h"
#include "platform/net/EpollEventDispatcher.h"
#include "platform/net/RemoteAccounts.h"
#include "platform/net/RemoteStorage.h"
#include "platform/net/WebSocketHost.h"

#include <QEventLoop>
#include <QFile>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>

namespace bench {

// Runs its own event loop until stopped; stops and waits when it goes,
// whichever way the benchmark ends. A benchmark says what the host holds
// (`seed`) and what it wires beyond documents, accounts and storage.
class HostThread : public QThread {
public:
    explicit HostThread(QString folder) : m_folder(std::move(folder)) { }
    ~HostThread() override
    {
        quit();
        wait();
    }
    std::atomic<quint16> port{0};
    std::atomic<bool> failed{false};

    // Starts the host and waits until it serves; false when it could not
    // within four minutes (seeding accounts on a busy machine takes long).
    // Until it returns true nothing the seed writes may be read.
    bool startAndWait()
    {
        // The loop brisvaner-host runs, for the host's threads only: what
        // the benchmark starts once the host serves (its clients) keeps Qt's
        // default.
        // The host's own thread waits on one epoll set; the threads it
        // starts (the engine's) run Qt's own loop.
        if (QAbstractEventDispatcher* dispatcher = net::hostEventDispatcher())
            setEventDispatcher(dispatcher);
        const bool chosen = qEnvironmentVariableIsSet("QT_NO_GLIB");
        host::useOwnEventLoop();
        start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while (!port && !failed && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(2);
        if (!chosen)
            qunsetenv("QT_NO_GLIB");
        return port && !failed;
    }

protected:
    net::WebSocketHost::Options socketOptions;

    // Before the host starts, with its data folder.
    virtual void prepare(const QString& folder) { Q_UNUSED(folder); }
    // The documents and accounts the host holds before it serves; false
    // fails the start.
    virtual bool seed(host::Host& host) = 0;
    // Once it serves, and when it stops.
    virtual void serving(host::Host& host, net::WebSocketHost& documents)
    {
        Q_UNUSED(host);
        Q_UNUSED(documents);
    }
    virtual void stopping(host::Host& host) { Q_UNUSED(host); }

    void run() override
    {
        prepare(m_folder);
        host::Host::Options options;
        options.dataFolder = m_folder;
        host::Host host(options);
        if (!host.start() || !seed(host)) {
            failed = true;
            return;
        }
        net::WebSocketHost documents(host.documents(), host.accounts(), socketOptions);
        documents.serve(host.listener());
        net::serveAccounts(*host.listener(), host.accounts());
        net::serveStorage(host);
        serving(host, documents);
        port = quint16(host.baseUrl().port());
        exec();
        stopping(host);
    }

private:
    QString m_folder;
};

// Runs this thread's events until `done` or `limit` has passed; says
// whether it is done.
inline bool spin(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QEventLoop loop;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        loop.processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// This process's resident memory in MiB.
inline double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

} // namespace bench
