#pragma once

// The app's clients of a network host (brisvaner-host): the document
// database over the host's WebSocket, accounts and server functions over its
// HTTP address. The local cache, session and device token live in a folder
// of their own per host address, so two hosts never share pending writes.

#include "platform/net/TlsTrust.h"
#include "platform/net/WebSocketTransport.h"

#include <QObject>
#include <QUrl>

#include <memory>

namespace docdb {
class Database;
}

namespace net {

class RemoteServices : public QObject {
    Q_OBJECT
public:
    struct Options {
        QUrl hostUrl;        // ws://, wss://, http:// or https://
        QString dataFolder;  // the app's data folder; the host's folder is made below it
        bool allowPlain = false; // plain ws/http to another machine (tokens travel readable)
        TlsTrust tls;            // certificates to trust besides the system's
    };

    explicit RemoteServices(Options options, QObject* parent = nullptr);
    ~RemoteServices() override;

    // The WebSocket and HTTP addresses of a host address; invalid when it is
    // not one (another scheme, no host, a path other than "/"). Plain
    // addresses are only accepted for loopback unless `allowPlain`.
    static QUrl socketUrlOf(const QUrl& hostUrl);
    static QUrl httpUrlOf(const QUrl& hostUrl);
    static bool isAcceptable(const QUrl& hostUrl, bool allowPlain, QString* errorText = nullptr);

    // Checks the address and prepares the folder; false with a German reason.
    bool start(QString* errorText = nullptr);
    // Creates the clients and makes them the shared instances.
    void connectClients();

    QUrl baseUrl() const { return m_httpUrl; }
    QUrl socketUrl() const { return m_socketUrl; }
    QString clientFolder() const { return m_folder; }
    WebSocketTransport* transport() const { return m_transport.get(); }

private:
    Options m_options;
    QUrl m_socketUrl;
    QUrl m_httpUrl;
    QString m_folder;
    std::shared_ptr<WebSocketTransport> m_transport;
    docdb::Database* m_database = nullptr;
    std::shared_ptr<messaging::MessagingEngine> m_localMessages;
};

} // namespace net
