#pragma once

// Serves the document database to clients on other machines: one WebSocket
// per client, every frame one CBOR envelope (WireCodec.h). A connection acts
// for the account of the last ID token it sent, verified by the account
// engine; the uid a client writes into its messages is ignored. Bad input
// (malformed CBOR, an unknown kind or type, another version, a text frame, a
// message over the size cap) closes that one connection with a logged line.
// Lives on the thread that created it.
//
// Every connection is bounded (Options): until an account is accepted it may
// send only small frames, only for a short while, and only a few such
// connections per address; then its frames still arriving (together with
// everyone else's and its account's), its waiting requests, its listen
// targets and what it has not read of its answers (the socket's whole
// write buffer, answers to its pings included) each have a bound, what it
// sends has a rate, and a peer that stops answering pings is cut off. Past
// a bound the connection is closed, never the host; past a shared bound
// (frames still arriving, unread answers) it is whoever holds the most who
// is cut off, not whoever happened to send last. Addresses count by
// network (auth::addressGroup).

#include "platform/auth/AuthTypes.h"
#include "platform/messaging/MessagingEngine.h"

#include <QHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class QTcpSocket;
class QWebSocket;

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
inline constexpr int kCloseOverloaded = 4429;      // too many frames queued, or answers left unread
inline constexpr int kCloseNoAccount = 4408;       // no account accepted in time

class WebSocketHost : public QObject {
    Q_OBJECT
public:
    struct Options {
        qint64 maxMessageBytes = 8 * 1024 * 1024; // one frame
        int maxListenTargets = 1000;              // per connection
        qint64 maxListenBytes = 2 * 1024 * 1024;  // what its listens name (their frames' bytes), per connection
        // The same for all connections together; a connection naming no more
        // than listenBytesAlways may listen whatever the others hold.
        qint64 maxListenBytesTotal = 256 * 1024 * 1024;
        qint64 listenBytesAlways = 64 * 1024;
        int requestsPerSecond = 200;              // per connection; more wait their turn
        int burst = 50;                           // requests that may come at once
        int maxQueued = 20000;                    // waiting requests before the connection is closed
        qint64 maxQueuedBytes = 16 * 1024 * 1024; // their bytes
        qint64 maxUnsentBytes = 16 * 1024 * 1024; // answers the peer has not read; past it the peer is cut off
        qint64 maxUnsentTotal = 256 * 1024 * 1024; // the same, all connections together
        // Past this many unsent bytes the engine keeps a peer's listen changes
        // back, merged, until fewer than backedUpBelowBytes wait.
        qint64 backedUpAboveBytes = 1024 * 1024;
        qint64 backedUpBelowBytes = 64 * 1024;
        // Listen changes a peer gets (first snapshots and answers aside): this
        // many bytes a second, this many at once; past it they are kept back
        // the same way, so that what others write often costs each listener
        // at most this.
        // These count the large changes (docdb::Engine::holdChanges); the
        // small ones have a rate of their own, so that a member's chat
        // message does not wait behind large documents others write often.
        qint64 maxChangeBytesPerSecond = 1024 * 1024;
        qint64 changeBurstBytes = 16 * 1024 * 1024;
        qint64 maxSmallChangeBytesPerSecond = 256 * 1024;
        qint64 smallChangeBurstBytes = 4 * 1024 * 1024;
        // What a peer sends, counted in bytes on the wire (control frames
        // such as pings included): this many a second on average, and this
        // many at once; past it the connection is cut off.
        qint64 maxIncomingBytesPerSecond = 1024 * 1024;
        qint64 incomingBurstBytes = 16 * 1024 * 1024;
        int maxConnections = 4096;               // all together
        int maxConnectionsPerAddress = 256;
        int maxConnectionsPerAccount = 16;        // a further one of the same account is closed
        int maxAnonymousPerAddress = 8;           // connections without an accepted account
        int anonymousTimeoutMs = 10'000;          // from connect to the first accepted account
        qint64 anonymousMessageBytes = 64 * 1024; // largest frame before an account is accepted
        qint64 maxPartialBytes = 64 * 1024 * 1024; // frames still arriving, all connections together
        qint64 maxPartialBytesPerAccount = 16 * 1024 * 1024; // of them for one account's connections
        int checkIntervalMs = 10'000;             // pings, and the progress of frames still arriving
        int minFrameBytesPerSecond = 4096;        // a frame still arriving brings this much, or is cut off
        int silentPeerMs = 60'000;                // a peer that answers no ping (and sends nothing) for this many checks' time is cut off
        auth::Clock clock;                        // expiry of ID tokens; empty: the system clock
        std::function<qint64()> steadyClock;      // milliseconds for the rates of changes; empty: a monotonic clock
        bool requireAccount = true;               // refuse reads and writes of connections without a verified account

        // The options of a settings file's "websocket/..." keys (missing
        // keys keep these values); unreadable values are named in *problems.
        static Options load(const QString& settingsPath, QStringList* problems = nullptr);
    };

    WebSocketHost(std::shared_ptr<docdb::Engine> documents, std::shared_ptr<auth::AuthEngine> accounts,
                  Options options, QObject* parent = nullptr);
    WebSocketHost(std::shared_ptr<docdb::Engine> documents, std::shared_ptr<auth::AuthEngine> accounts,
                  QObject* parent = nullptr);
    ~WebSocketHost() override;

    // Takes the WebSocket upgrades of an HTTP listener, so both share one
    // address. The listener must outlive this object or be destroyed with it.
    void serve(host::HttpListener* listener);
    // Listens on its own (plain ws://, on an HTTP listener of its own);
    // returns the port, 0 on failure.
    quint16 listen(const QHostAddress& address, quint16 port = 0);
    // Takes over one client's socket and the connection it was made from
    // (null when unknown: then frames still arriving are not counted).
    void accept(QWebSocket* socket, QTcpSocket* connection = nullptr);

    int connectionCount() const;
    // Bytes of frames that have begun to arrive, all connections together.
    qint64 partialBytes() const { return m_partialBytes; }
    // Bytes of answers the peers have not read yet, all connections together
    // (what their sockets hold to send, answers to pings included).
    qint64 unsentBytes() const { return m_unsentBytes; }
    // Sends a push to every connection signed in as one of `uids` (encoded
    // once, the same bytes for all). Any thread; on this object's thread
    // it goes out at once.
    void pushToAccounts(const QStringList& uids, const messaging::Push& push);
    // Closes every connection signed in as `uid` (its sessions ended). Any thread.
    void disconnectAccount(const QString& uid);
    const Options& options() const { return m_options; }

signals:
    void connectionClosed(const QString& reason);

private:
    class Connection;
    friend class Connection;
    struct Mailbox;
    // Hands the frames the engine left in the mailbox to their connections.
    void deliverFrames();
    // Sends one encoded frame (shared, never copied per connection) to a
    // connection; a peer whose unread answers would pass maxUnsentBytes is
    // cut off instead. False when the frame did not go out.
    bool sendFrame(Connection& connection, const QByteArray& sharedFrame);
    // Milliseconds of Options::steadyClock, or of the host's own monotonic clock.
    qint64 now() const;
    QElapsedTimer m_steady;
    std::shared_ptr<Mailbox> m_mailbox;
    std::map<uint64_t, Connection*> m_connections; // by serial
    // The connections of each signed-in account; a push finds its targets
    // here instead of looking at every connection.
    std::unordered_map<QString, std::vector<Connection*>> m_byAccount;
    void deliverPush(const QStringList& uids, const QByteArray& frame);
    // Cuts off frames still arriving past their bounds after `arriving`
    // counted more: its account's largest past the account's bound, and the
    // largest of the account or network holding the most past the shared one.
    void boundPartial(Connection& arriving);
    // Cuts off the connections holding the most unread answers until all
    // together are within maxUnsentTotal.
    void boundUnsent();
    uint64_t m_nextSerial = 1;
    std::shared_ptr<docdb::Engine> m_documents;
    std::shared_ptr<auth::AuthEngine> m_accounts;
    Options m_options;
    host::HttpListener* m_ownListener = nullptr;
    QHash<QHostAddress, int> m_perAddress; // by network (auth::addressGroup)
    QHash<QHostAddress, int> m_anonymousPerAddress;
    qint64 m_partialBytes = 0;
    qint64 m_unsentBytes = 0; // all connections' unread answers
    qint64 m_listenBytes = 0; // what all connections' open listens name
};

} // namespace net
