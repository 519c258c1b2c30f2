#include "platform/net/WebSocketHost.h"

#include "platform/auth/AuthEngine.h"
#include "platform/auth/Jwt.h"
#include "platform/docdb/Engine.h"
#include "platform/host/HttpListener.h"
#include "platform/net/WireCodec.h"

#include <QElapsedTimer>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <deque>
#include <mutex>
#include <set>
#include <vector>

namespace net {

using docdb::ClientMessage;
using docdb::Error;
using docdb::ServerMessage;

// Carries the engine's answers from its thread to the host's. Frames wait
// in one queue, in the order the engine sent them, and one posted call
// hands over everything that gathered before the host's thread took it: a
// commit that reaches many listeners wakes the host's thread once, not
// once per listener. The host clears `host` before it goes, so nothing is
// posted to it afterwards.
struct WebSocketHost::Mailbox {
    struct Frame {
        uint64_t serial = 0;
        QByteArray bytes;
        uint64_t endedTarget = 0;
    };
    std::mutex mutex;
    WebSocketHost* host = nullptr;
    std::vector<Frame> frames;
};

class WebSocketHost::Connection : public QObject {
public:
    Connection(WebSocketHost* host, QWebSocket* socket);
    ~Connection() override;

    void deliver(const QByteArray& frame, uint64_t endedTarget);
    void close(int code, const QString& reason);
    uint64_t engineId() const { return m_engineId; }
    const QString& uid() const { return m_uid; }
    void sendFrame(const QByteArray& frame) { deliver(frame, 0); }

private:
    void onFrame(const QByteArray& bytes);
    void drain();
    void handle(const QByteArray& bytes);
    void handleToken(const QString& token);
    void handleMessage(ClientMessage message);
    void send(const ServerFrame& frame);
    QString peer() const;
    // The ID token has run out: nothing goes out until a fresh one comes.
    bool tokenExpired() const;

    WebSocketHost* m_host;
    QWebSocket* m_socket;
    uint64_t m_serial = 0;
    uint64_t m_engineId = 0;
    QString m_uid;
    qint64 m_expiresAt = 0; // seconds since the epoch; 0: no token
    std::set<uint64_t> m_targets;
    std::deque<QByteArray> m_queue;
    std::deque<QByteArray> m_held; // frames kept back while the token has expired
    qint64 m_heldBytes = 0;
    double m_budget = 0;
    QElapsedTimer m_lastRefill;
    QTimer m_drainTimer;
    bool m_closing = false;
};


WebSocketHost::Connection::Connection(WebSocketHost* host, QWebSocket* socket)
    : QObject(host), m_host(host), m_socket(socket), m_serial(host->m_nextSerial++)
{
    host->m_connections[m_serial] = this;
    m_socket->setParent(this);
    m_socket->setMaxAllowedIncomingMessageSize(host->m_options.maxMessageBytes);
    m_socket->setMaxAllowedIncomingFrameSize(host->m_options.maxMessageBytes);
    m_budget = host->m_options.burst;
    m_lastRefill.start();
    m_drainTimer.setSingleShot(true);
    QObject::connect(&m_drainTimer, &QTimer::timeout, this, [this] { drain(); });

    m_engineId = host->m_documents->openConnection([mailbox = host->m_mailbox, serial = m_serial](const ServerMessage& m) {
        // Encoded here, under the engine's lock (on its thread, or on the
        // thread of a host call that waited for its commit), so the host's
        // thread only sends.
        ServerFrame frame;
        frame.message = m;
        const QByteArray bytes = encode(frame);
        const uint64_t ended = m.type == ServerMessage::Type::ListenError ? m.requestId : 0;
        std::lock_guard lock(mailbox->mutex);
        if (!mailbox->host)
            return;
        const bool first = mailbox->frames.empty();
        mailbox->frames.push_back(Mailbox::Frame{serial, bytes, ended});
        if (first)
            QMetaObject::invokeMethod(mailbox->host, [host = mailbox->host] { host->deliverFrames(); },
                                      Qt::QueuedConnection);
    });

    QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, this, &Connection::onFrame);
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString&) {
        close(QWebSocketProtocol::CloseCodeDatatypeNotSupported, QStringLiteral("Textrahmen statt CBOR"));
    });
    QObject::connect(m_socket, &QWebSocket::disconnected, this, [this] {
        if (!m_closing && m_socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            qWarning().noquote() << "⚠️ Verbindung" << peer() << "geschlossen: Nachricht über der Größengrenze";
        else if (!m_closing)
            qInfo().noquote() << "📥 Verbindung beendet:" << peer();
        m_closing = true;
        emit m_host->connectionClosed(m_socket->closeReason());
        deleteLater();
    });
}

WebSocketHost::Connection::~Connection()
{
    m_host->m_connections.erase(m_serial);
    if (!m_uid.isEmpty()) {
        const auto it = m_host->m_byAccount.find(m_uid);
        if (it != m_host->m_byAccount.end()) {
            std::erase(it->second, this);
            if (it->second.empty())
                m_host->m_byAccount.erase(it);
        }
    }
    m_host->m_documents->closeConnection(m_engineId);
}

QString WebSocketHost::Connection::peer() const
{
    return QStringLiteral("%1:%2").arg(m_socket->peerAddress().toString()).arg(m_socket->peerPort());
}

void WebSocketHost::Connection::close(int code, const QString& reason)
{
    if (m_closing)
        return;
    m_closing = true;
    m_queue.clear();
    m_held.clear();
    qWarning().noquote() << "⚠️ Verbindung" << peer() << "geschlossen:" << reason;
    m_socket->close(QWebSocketProtocol::CloseCode(code), reason);
    // A peer that does not answer the close is cut off.
    QTimer::singleShot(5000, m_socket, [socket = m_socket] { socket->abort(); });
}

bool WebSocketHost::Connection::tokenExpired() const
{
    if (!m_expiresAt)
        return false;
    const auto& clock = m_host->m_options.clock;
    return (clock ? clock() : QDateTime::currentDateTimeUtc()).toSecsSinceEpoch() >= m_expiresAt;
}

void WebSocketHost::Connection::deliver(const QByteArray& frame, uint64_t endedTarget)
{
    if (endedTarget)
        m_targets.erase(endedTarget);
    if (m_closing)
        return;
    // Snapshots, answers and pushes wait for a fresh token; a client that
    // sends none for long is cut off and starts over when it has one.
    if (tokenExpired() || !m_held.empty()) {
        m_held.push_back(frame);
        m_heldBytes += frame.size();
        const auto& options = m_host->m_options;
        if (int(m_held.size()) > options.maxQueued || m_heldBytes > 4 * options.maxMessageBytes)
            close(kCloseUnauthenticated, QStringLiteral("Anmeldung abgelaufen"));
        return;
    }
    m_socket->sendBinaryMessage(frame);
}

void WebSocketHost::Connection::send(const ServerFrame& frame)
{
    if (!m_closing)
        m_socket->sendBinaryMessage(encode(frame));
}

void WebSocketHost::Connection::onFrame(const QByteArray& bytes)
{
    if (m_closing)
        return;
    if (int(m_queue.size()) >= m_host->m_options.maxQueued)
        return close(kCloseOverloaded, QStringLiteral("zu viele Anfragen"));
    m_queue.push_back(bytes);
    drain();
}

// Requests beyond the rate wait in the queue until the budget refills, so
// a client that resends much at once after a reconnect loses nothing.
void WebSocketHost::Connection::drain()
{
    const auto& options = m_host->m_options;
    const double rate = std::max(1, options.requestsPerSecond);
    m_budget = std::min<double>(options.burst, m_budget + m_lastRefill.restart() * rate / 1000.0);
    while (!m_queue.empty() && m_budget >= 1 && !m_closing) {
        m_budget -= 1;
        QByteArray bytes = std::move(m_queue.front());
        m_queue.pop_front();
        handle(bytes);
    }
    if (!m_queue.empty() && !m_closing && !m_drainTimer.isActive())
        m_drainTimer.start(std::max(1, int((1 - m_budget) * 1000 / rate)));
}

void WebSocketHost::Connection::handle(const QByteArray& bytes)
{
    QString error;
    std::optional<ClientFrame> frame = decodeClientFrame(bytes, &error);
    if (!frame)
        return close(QWebSocketProtocol::CloseCodeProtocolError, error);
    if (frame->kind == ClientFrame::Kind::Token)
        handleToken(frame->idToken);
    else
        handleMessage(std::move(frame->message));
}

void WebSocketHost::Connection::handleToken(const QString& token)
{
    QString uid;
    qint64 expiresAt = 0;
    if (!token.isEmpty()) {
        const auto verified = m_host->m_accounts->verifyIdToken(token);
        if (!verified.ok()) {
            ServerFrame refused;
            refused.kind = ServerFrame::Kind::TokenRefused;
            refused.error = Error{Error::Code::Unauthenticated, verified.error->message};
            send(refused);
            return close(kCloseUnauthenticated, QStringLiteral("Anmeldung abgelehnt: %1").arg(verified.error->message));
        }
        uid = verified.value->uid;
        expiresAt = auth::jwt::parse(token)->claims.value(QStringLiteral("exp")).toInteger();
    }
    // Listen targets were checked for the account they were registered
    // under; another account starts on a new connection.
    if (!m_uid.isEmpty() && uid != m_uid)
        return close(kCloseUnauthenticated, QStringLiteral("anderes Konto auf derselben Verbindung"));
    if (m_uid.isEmpty() && !uid.isEmpty())
        m_host->m_byAccount[uid].push_back(this);
    m_uid = uid;
    m_expiresAt = expiresAt;
    ServerFrame accepted;
    accepted.kind = ServerFrame::Kind::TokenAccepted;
    accepted.uid = uid;
    send(accepted);
    while (!m_held.empty() && !tokenExpired() && !m_closing) {
        m_socket->sendBinaryMessage(m_held.front());
        m_heldBytes -= m_held.front().size();
        m_held.pop_front();
    }
}

void WebSocketHost::Connection::handleMessage(ClientMessage message)
{
    const auto& options = m_host->m_options;
    if (tokenExpired()) {
        ServerFrame refused;
        refused.kind = ServerFrame::Kind::TokenRefused;
        refused.error = Error{Error::Code::Unauthenticated, auth::AuthError::defaultMessage(auth::AuthError::Code::UserTokenExpired)};
        send(refused);
        return close(kCloseUnauthenticated, QStringLiteral("Anmeldung abgelaufen"));
    }
    // The verified account, whatever the client wrote.
    message.uid = m_uid;
    if (m_uid.isEmpty() && options.requireAccount && message.type != ClientMessage::Type::Unlisten) {
        ServerFrame refused;
        refused.message.requestId = message.requestId;
        refused.message.error = Error{Error::Code::Unauthenticated, QStringLiteral("Bitte melde dich an.")};
        switch (message.type) {
        case ClientMessage::Type::Get: refused.message.type = ServerMessage::Type::GetResult; break;
        case ClientMessage::Type::RunQuery: refused.message.type = ServerMessage::Type::QueryResult; break;
        case ClientMessage::Type::Listen: refused.message.type = ServerMessage::Type::ListenError; break;
        default: refused.message.type = ServerMessage::Type::CommitResult; break;
        }
        return send(refused);
    }
    if (message.type == ClientMessage::Type::Listen) {
        if (!m_targets.count(message.requestId) && int(m_targets.size()) >= options.maxListenTargets) {
            ServerFrame refused;
            refused.message.type = ServerMessage::Type::ListenError;
            refused.message.requestId = message.requestId;
            refused.message.error =
                Error{Error::Code::ResourceExhausted, QStringLiteral("Zu viele gleichzeitige Abfragen auf dieser Verbindung.")};
            return send(refused);
        }
        m_targets.insert(message.requestId);
    } else if (message.type == ClientMessage::Type::Unlisten) {
        m_targets.erase(message.requestId);
    }
    m_host->m_documents->receive(m_engineId, std::move(message));
}

// ---- WebSocketHost ----

WebSocketHost::WebSocketHost(std::shared_ptr<docdb::Engine> documents, std::shared_ptr<auth::AuthEngine> accounts,
                             Options options, QObject* parent)
    : QObject(parent)
    , m_mailbox(std::make_shared<Mailbox>())
    , m_documents(std::move(documents))
    , m_accounts(std::move(accounts))
    , m_options(std::move(options))
{
    m_mailbox->host = this;
}

WebSocketHost::WebSocketHost(std::shared_ptr<docdb::Engine> documents, std::shared_ptr<auth::AuthEngine> accounts,
                             QObject* parent)
    : WebSocketHost(std::move(documents), std::move(accounts), Options{}, parent)
{
}

WebSocketHost::~WebSocketHost()
{
    {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->host = nullptr;
    }
    // Connections close their engine connections.
    const auto connections = findChildren<Connection*>(Qt::FindDirectChildrenOnly);
    qDeleteAll(connections);
}

void WebSocketHost::serve(host::HttpListener* listener)
{
    listener->takeWebSockets(this, [this](QWebSocket* socket) { accept(socket); });
}

quint16 WebSocketHost::listen(const QHostAddress& address, quint16 port)
{
    if (!m_server) {
        m_server = new QWebSocketServer(QStringLiteral("brisvaner"), QWebSocketServer::NonSecureMode, this);
        connect(m_server, &QWebSocketServer::newConnection, this, [this] {
            while (m_server->hasPendingConnections())
                accept(m_server->nextPendingConnection());
        });
    }
    if (!m_server->listen(address, port))
        return 0;
    return m_server->serverPort();
}

void WebSocketHost::accept(QWebSocket* socket)
{
    new Connection(this, socket);
}

void WebSocketHost::deliverFrames()
{
    std::vector<Mailbox::Frame> frames;
    {
        std::lock_guard lock(m_mailbox->mutex);
        frames.swap(m_mailbox->frames);
    }
    for (const Mailbox::Frame& frame : frames)
        if (auto it = m_connections.find(frame.serial); it != m_connections.end())
            it->second->deliver(frame.bytes, frame.endedTarget);
}

void WebSocketHost::pushToAccounts(const QStringList& uids, const messaging::Push& push)
{
    ServerFrame frame;
    frame.kind = ServerFrame::Kind::Push;
    frame.push = push;
    const QByteArray bytes = encode(frame);
    if (QThread::currentThread() == thread())
        return deliverPush(uids, bytes);
    std::lock_guard lock(m_mailbox->mutex);
    if (!m_mailbox->host)
        return;
    QMetaObject::invokeMethod(
        m_mailbox->host, [host = m_mailbox->host, uids, bytes] { host->deliverPush(uids, bytes); },
        Qt::QueuedConnection);
}

void WebSocketHost::deliverPush(const QStringList& uids, const QByteArray& frame)
{
    // An account named twice gets the push once.
    for (const QString& uid : QSet<QString>(uids.begin(), uids.end())) {
        const auto it = m_byAccount.find(uid);
        if (it == m_byAccount.end())
            continue;
        // Connections leave the index only when they are deleted, which is
        // never during a send; the copy keeps that from mattering.
        const std::vector<Connection*> targets = it->second;
        for (Connection* connection : targets)
            connection->sendFrame(frame);
    }
}

int WebSocketHost::connectionCount() const
{
    return int(m_connections.size());
}

} // namespace net
