#pragma once

// Serves the document database to clients on other machines: one WebSocket
// per client, every frame one CBOR envelope (WireCodec.h). A connection acts
// for the account of the last ID token it sent, verified by the account
// engine; the uid a client writes into its messages is ignored. Bad input
// (malformed CBOR, an unknown kind or type, another version, a text frame, a
// message over the size cap) closes that one connection with a logged line.
// Lives on the thread that created it.

#include "platform/auth/AuthTypes.h"
#include "platform/messaging/MessagingEngine.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class QWebSocket;
class QWebSocketServer;

namespace docdb {
class Engine;
}
namespace auth {
class AuthEngine;
}
namespace host {
class HttpListener;
}

namespace net {

// Close codes of the host (4000-4999 are free for applications).
inline constexpr int kCloseUnauthenticated = 4401; // the ID token was refused; refresh it, then reconnect
inline constexpr int kCloseOverloaded = 4429;      // too many frames queued

class WebSocketHost : public QObject {
    Q_OBJECT
public:
    struct Options {
        qint64 maxMessageBytes = 8 * 1024 * 1024; // one frame
        int maxListenTargets = 1000;              // per connection
        int requestsPerSecond = 500;              // per connection; more wait their turn
        int burst = 2000;                         // requests that may come at once
        int maxQueued = 20000;                    // waiting requests before the connection is closed
        auth::Clock clock;                        // expiry of ID tokens; empty: the system clock
        bool requireAccount = true;               // refuse reads and writes of connections without a verified account
    };

    WebSocketHost(std::shared_ptr<docdb::Engine> documents, std::shared_ptr<auth::AuthEngine> accounts,
                  Options options, QObject* parent = nullptr);
    WebSocketHost(std::shared_ptr<docdb::Engine> documents, std::shared_ptr<auth::AuthEngine> accounts,
                  QObject* parent = nullptr);
    ~WebSocketHost() override;

    // Takes the WebSocket upgrades of an HTTP listener, so both share one
    // address. The listener must outlive this object or be destroyed with it.
    void serve(host::HttpListener* listener);
    // Listens on its own (plain ws://); returns the port, 0 on failure.
    quint16 listen(const QHostAddress& address, quint16 port = 0);
    // Takes over one client's socket.
    void accept(QWebSocket* socket);

    int connectionCount() const;
    // Sends a push to every connection signed in as one of `uids` (encoded
    // once, the same bytes for all). Any thread; on this object's thread
    // it goes out at once.
    void pushToAccounts(const QStringList& uids, const messaging::Push& push);
    const Options& options() const { return m_options; }

signals:
    void connectionClosed(const QString& reason);

private:
    class Connection;
    friend class Connection;
    struct Mailbox;
    // Hands the frames the engine left in the mailbox to their connections.
    void deliverFrames();
    std::shared_ptr<Mailbox> m_mailbox;
    std::map<uint64_t, Connection*> m_connections; // by serial
    // The connections of each signed-in account; a push finds its targets
    // here instead of looking at every connection.
    std::unordered_map<QString, std::vector<Connection*>> m_byAccount;
    void deliverPush(const QStringList& uids, const QByteArray& frame);
    uint64_t m_nextSerial = 1;
    std::shared_ptr<docdb::Engine> m_documents;
    std::shared_ptr<auth::AuthEngine> m_accounts;
    Options m_options;
    QWebSocketServer* m_server = nullptr;
};

} // namespace net
