#pragma once

// The host's HTTP listener: download URLs of the file storage, the account
// and storage calls of the members' apps, the two server functions and the
// password-reset page, and the WebSocket upgrades of the document database,
// all on one address (http or, with a certificate, https).
//
// Every request is judged by its head before its body is read: a route
// names the largest body it takes and may check the head (the caller's
// token) first, so an oversized or unauthenticated body is refused with
// 413/401 and the connection closed without reading it. Large bodies go to a
// temporary file instead of memory, and only a few of them are read at once.
// Routes run on the listener's thread, or on a worker pool of their own when
// they block (password hashing, disk, rules that read documents); the
// listener's thread keeps serving everyone else meanwhile.
//
// Every slot a peer can hold has a deadline and every buffer a bound
// (Limits): a TLS handshake, a request head, a body (which must keep a
// minimum rate, and arrive within a deadline that grows with its length),
// an idle kept-alive connection and an answer the peer does not read. A
// peer past one is cut off; the listener itself always goes on accepting
// (it takes every connection from the queue at once and closes what it
// cannot serve). Bodies count against the peer's network (auth::addressGroup)
// and, where the route names the account from the head, against that
// account, so that neither one network nor one member holds the shared
// budgets; routes open to everybody take small bodies only.

#include "platform/functions/ServerFunctions.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QThreadPool;
class QWebSocket;
class QWebSocketServer;

namespace host {

// One request as a route sees it.
class HttpRequest {
public:
    enum class Method { Get, Post, Put, Delete, Head, Options, Other };

    Method method() const { return m_method; }
    const QUrl& url() const { return m_url; }
    QUrlQuery query() const { return QUrlQuery(m_url); }
    // A header's value (names compare case-insensitively); empty when missing.
    QByteArray value(const QByteArray& name) const;
    QHostAddress remoteAddress() const { return m_remote; }
    qint64 bodySize() const { return m_bodySize; }
    // A body read into memory; empty for one kept in a file.
    const QByteArray& body() const { return m_body; }
    // A large body's temporary file (removed after the reply); empty otherwise.
    const QString& bodyFile() const { return m_bodyFile; }

private:
    friend class HttpConnection;
    Method m_method = Method::Other;
    QUrl m_url;
    std::vector<std::pair<QByteArray, QByteArray>> m_headers;
    QHostAddress m_remote;
    qint64 m_bodySize = 0;
    QByteArray m_body;
    QString m_bodyFile;
};

// A bounded set of worker threads for routes that block. Waiting work is
// taken in turns per network (the `key` it is queued under, auth::addressGroup
// of the peer), so one network sending many requests makes its own wait, not
// another network's. At most `maxQueued` wait in each of two lanes (the
// preferred one is served first: a route puts there what an attacker cannot
// choose, such as a sign-in from a network its account is known from): past
// it the network holding the most waiting work in that lane (the new one
// counted with its own) loses its newest, whose `refused` is called (on the
// thread that queued the newcomer).
class HttpWorkers {
public:
    HttpWorkers(int threads, int maxQueued);
    ~HttpWorkers();
    bool tryRun(std::function<void()> work, const QString& key = {}, std::function<void()> refused = {},
                bool preferred = false);

private:
    struct Job {
        std::function<void()> work;
        std::function<void()> refused;
    };
    struct Lane {
        std::map<QString, std::deque<Job>> queues; // networks with waiting work
        std::deque<QString> turns;                 // those networks, in the order they are served
        int queued = 0;
    };
    void serve();
    static std::optional<Job> take(Lane& lane);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    Lane m_lanes[2]; // preferred, then everybody
    const int m_maxQueued;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

class HttpConnection;

class HttpListener : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<functions::HttpReply(const HttpRequest&)>;
    // Decides from the head alone (before the body is read); an answer refuses the request.
    using Gate = std::function<std::optional<functions::HttpReply>(const HttpRequest&)>;

    struct Route {
        HttpRequest::Method method = HttpRequest::Method::Get;
        QString path; // matches exactly, or as a prefix when it ends with "/"
        Handler handler;
        qint64 maxBody = kMaxBody;
        Gate gate;
        // The verified account the request acts for, from its head (after
        // the gate let it through); its body counts against that account.
        // Empty: the body counts against the peer's network only.
        std::function<QString(const HttpRequest&)> account;
        // Whether that account is a newcomer (belongs to no congregation
        // yet), asked on the listener's thread for bodies over memoryBody:
        // a newcomer's bodies take only a few of the file slots and are
        // small (Limits::maxNewcomerFileBodies, maxNewcomerBody), so that
        // members keep theirs. Empty: nobody is.
        std::function<bool(const QString&)> newcomer;
        // With the body read, on the listener's thread, before the handler
        // is queued for a worker: quick refusals that need no worker.
        Gate before;
        std::shared_ptr<HttpWorkers> workers; // empty: runs on the listener's thread
        // With the body read: another pool for this request (quick calls
        // that should not wait behind slow ones); empty or null: `workers`.
        std::function<HttpWorkers*(const HttpRequest&)> workersFor;
        // With the body read: whether the request waits in the workers'
        // preferred lane. Empty: never.
        std::function<bool(const HttpRequest&)> preferred;
    };

    struct Limits {
        qint64 maxHead = 16 * 1024;          // request line and headers
        qint64 memoryBody = 1024 * 1024;     // larger bodies go to a temporary file
        qint64 maxMemoryBodies = 64LL * 1024 * 1024; // bodies held in memory at once, all connections; more get 503
        qint64 maxMemoryBodiesPerAccount = 8LL * 1024 * 1024; // of them for one account
        int maxFileBodies = 8;               // large bodies read at once; more get 503
        int maxFileBodiesPerAddress = 4;     // of them from one address (network)
        int maxFileBodiesPerAccount = 2;     // of them for one account
        int maxNewcomerFileBodies = 2;       // of them for newcomers' accounts, all together
        qint64 maxNewcomerBody = 10LL * 1024 * 1024; // a newcomer's body; longer ones get 413 before they are read
        int maxConnections = 1024;           // open connections, TLS handshakes included
        int maxPerAddress = 64;              // of them from one address (WebSocket connections count on their own)
        int maxHandshakes = 128;             // TLS handshakes under way; past it the network holding the most ends its oldest
        // New connections from one address (network): this many a second on
        // average, this many at once; more are closed at once, before any TLS work.
        int newConnectionsPerSecond = 20;
        int newConnectionsBurst = 64;
        int handshakeTimeoutMs = 10'000;     // a TLS handshake, from connect
        int headTimeoutMs = 15'000;          // from connect or the last answer to a complete head
        int bodyWindowMs = 10'000;           // a body must bring minBodyBytesPerSecond × this window in every window
        int minBodyBytesPerSecond = 4096;
        // A whole body is due within bodyGraceMs plus its length at this
        // rate, and never later than bodyTimeoutMs, however steadily it arrives.
        qint64 bodyBytesPerSecond = 128 * 1024;
        int bodyGraceMs = 30'000;
        int bodyTimeoutMs = 30 * 60'000;
        int writeStallMs = 60'000;           // an answer the peer stops reading
        QString spoolFolder;                 // temporary files; empty: the system's

        // The limits of a settings file's "http/..." keys (missing keys keep
        // these values); unreadable values are named in *problems.
        static Limits load(const QString& settingsPath, QStringList* problems = nullptr);
    };

    explicit HttpListener(QObject* parent = nullptr);
    HttpListener(Limits limits, QObject* parent);
    ~HttpListener() override;

    void route(HttpRequest::Method method, const QString& path, Handler handler, qint64 maxBody = kMaxBody);
    void route(Route route);

    // Serve https and wss with this configuration (before listen()).
    void sslSetup(const QSslConfiguration& configuration);
    // Returns the port, 0 on failure.
    quint16 listen(const QHostAddress& address, quint16 port = 0);

    // WebSocket upgrades go to `accept` with the connection they were made
    // from (both belong to the receiver; the connection reads at most 64 KiB
    // ahead until the receiver sets its read buffer); without one they are
    // answered 404.
    void takeWebSockets(QObject* context, std::function<void(QWebSocket*, QTcpSocket*)> accept);

    const Limits& limits() const { return m_limits; }
    int connectionCount() const { return int(m_live.size()); }
    int handshakesInFlight() const { return int(m_handshakes.size()); }
    int fileBodiesInFlight() const { return m_fileBodies; }
    int newcomerFileBodiesInFlight() const { return m_newcomerFileBodies; }
    qint64 memoryBodiesInFlight() const { return m_memoryBodies; }
    // What the connections' sockets hold to send (answers their peers have
    // not read yet).
    qint64 unsentBytes() const;

    // The body a route takes unless it names another: small, since routes
    // open to everybody (and ones that take no body at all) use it.
    static constexpr qint64 kMaxBody = 16 * 1024;
    // When the body of `length` bytes begun now must be in, in ms from its start.
    qint64 bodyDeadlineMs(qint64 length) const;
    // In-memory body bytes held for one account.
    qint64 memoryBodiesOf(const QString& account) const { return m_memoryBodiesPerAccount.value(account); }

private:
    friend class HttpConnection;
    class Server;
    void incoming(qintptr descriptor);
    void startHandshake(QTcpSocket* socket);
    // Counts a connection against its address; false (and nothing counted) past the limit.
    bool claimAddress(const QHostAddress& address);
    void releaseAddress(const QHostAddress& address);
    // Takes one new connection from the address's allowance; false when it has none left.
    bool allowNewConnection(const QHostAddress& address);
    const Route* find(const HttpRequest& request) const;

    Limits m_limits;
    std::vector<Route> m_routes;
    QTcpServer* m_server = nullptr;
    std::optional<QSslConfiguration> m_tls;
    QWebSocketServer* m_webSockets = nullptr;
    std::set<HttpConnection*> m_live;
    std::vector<QTcpSocket*> m_handshakes; // oldest first
    std::vector<QPointer<QTcpSocket>> m_upgrading; // handed to the WebSocket server, not yet taken
    QHash<QHostAddress, int> m_perAddress; // by network (auth::addressGroup)
    struct Allowance {
        double left = 0; // new connections
        qint64 at = 0;   // ms on m_clock when last counted
    };
    QHash<QHostAddress, Allowance> m_newConnections; // by network; full ones are forgotten
    QElapsedTimer m_clock;
    qint64 m_pruned = 0; // ms on m_clock when m_newConnections was last pruned
    QHash<QHostAddress, int> m_fileBodiesPerAddress;
    QHash<QString, int> m_fileBodiesPerAccount;
    QHash<QString, qint64> m_memoryBodiesPerAccount;
    int m_fileBodies = 0;
    int m_newcomerFileBodies = 0;
    qint64 m_memoryBodies = 0;
};

} // namespace host
