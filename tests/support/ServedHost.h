#pragma once

// A network host on a loopback port, served as brisvaner-host serves it:
// documents over WebSocket, accounts, file storage, chat pushes to the
// recipients' connections. Links brisvaner_platform_net.

#include "platform/host/Host.h"
#include "platform/messaging/MessagingEngine.h"
#include "platform/net/RemoteAccounts.h"
#include "platform/net/RemoteStorage.h"
#include "platform/net/WebSocketHost.h"

#include <QString>

#include <memory>

namespace testing_support {

struct ServedHost {
    explicit ServedHost(const QString& dataFolder)
    {
        host::Host::Options options;
        options.dataFolder = dataFolder;
        host = std::make_unique<host::Host>(options);
    }
    ServedHost(const ServedHost&) = delete;
    ServedHost& operator=(const ServedHost&) = delete;
    ~ServedHost()
    {
        if (documents)
            host->messages()->setAccountDelivery({});
        documents.reset();
        host.reset();
    }

    // False with the reason in `error` when the host could not start.
    bool start(QString* error)
    {
        if (!host->start(error))
            return false;
        documents = std::make_unique<net::WebSocketHost>(host->documents(), host->accounts());
        documents->serve(host->listener());
        net::AccountServing accountServing;
        accountServing.knownNetworks = host->knownNetworks();
        net::serveAccounts(*host->listener(), host->accounts(), accountServing);
        net::serveStorage(*host);
        host->messages()->setAccountDelivery(
            [this](const QStringList& uids, const messaging::Push& push) { documents->pushToAccounts(uids, push); });
        return true;
    }

    std::unique_ptr<host::Host> host;
    std::unique_ptr<net::WebSocketHost> documents;
};

} // namespace testing_support
