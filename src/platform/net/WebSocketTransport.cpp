/*
 * Carries database messages between a client and its host over a QWebSocket and keeps the ID token
 * ahead of them. connect() creates a Session and either adopts an already connected probe or opens
 * a socket; once connected, sendToken() sends the token, then the queue filled by send(). Incoming
 * frames pass through onFrame() to the session's receiver by way of the context's event loop. When
 * the socket goes, the session gets one ConnectionLost and stays dead; a new attempt needs
 * whenReachable(), whose probes end in the callback that lets the client call connect() again.
 */
#include "platform/net/WebSocketTransport.h"

#include "platform/auth/Jwt.h"
#include "platform/net/TlsTrust.h"
#include "platform/net/WebSocketHost.h"
#include "platform/net/WireCodec.h"

#include <QRandomGenerator>
#include <QSslError>
#include <QThread>
#include <QWebSocket>

namespace net {

using docdb::ClientMessage;
using docdb::ServerMessage;

// One connect() of the client until its disconnect().
struct WebSocketTransport::Session {
    QPointer<QObject> context;
    Receiver receiver;
    // Cleared by disconnect(). Calls already posted to the context hold the Session by shared_ptr,
    // so they can still run afterwards and must check this first.
    bool open = true;
    bool awaitingToken = true; // messages wait until the token went out first
    // Once set, send() drops messages instead of queueing them, since this session gets no second
    // socket.
    bool lostReported = false;
    std::deque<ClientMessage> queue;
};

namespace {

// The result serves to compare accounts. No token and a token that doesn't parse both give an
// empty uid, so both count as nobody signed in.
QString uidOfToken(const QString& token)
{
    if (token.isEmpty())
        return {};
    const auto parsed = auth::jwt::parse(token);
    return parsed ? parsed->claims.value(QStringLiteral("sub")).toString() : QString();
}

} // namespace

WebSocketTransport::WebSocketTransport(Options options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    // Each probe is armed anew by scheduleProbe(), whereas m_renewTimer is left repeating and
    // resends the token until it is stopped.
    m_retryTimer.setSingleShot(true);
    m_connectTimer.setSingleShot(true);
    QObject::connect(&m_retryTimer, &QTimer::timeout, this, [this] { probe(); });
    QObject::connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_socket && m_socket->state() != QAbstractSocket::ConnectedState)
            m_socket->abort();
    });
    QObject::connect(&m_renewTimer, &QTimer::timeout, this, [this] { accountChanged(); });
}

WebSocketTransport::~WebSocketTransport()
{
    // Emptied before the probe is aborted, or the probe's closing would schedule another one on an
    // object being destroyed.
    m_reconnect = {};
    disconnect();
    if (m_probe)
        m_probe->abort();
}

void WebSocketTransport::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

int WebSocketTransport::nextRetryDelayMs() const
{
    // The shift is capped at 20 and done in 64 bits, so a long outage can't overflow it. With the
    // defaults, 3 failures give 500 << 3 = 4000 ms, jittered to 3000–5000; from 6 failures on,
    // 32000 is cut to 30000. Jitter comes after the cap, so a pause can reach 37500 ms.
    const qint64 base = std::min<qint64>(m_options.maxRetryMs, qint64(m_options.firstRetryMs) << std::min(m_failures, 20));
    const double jitter = 0.75 + QRandomGenerator::global()->generateDouble() * 0.5;
    return int(base * jitter);
}

QWebSocket* WebSocketTransport::newSocket()
{
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // First, so that a certificate that fails the pin is cut off before anything else sees the connection.
    TlsTrust::watch(socket);
    socket->setMaxAllowedIncomingMessageSize(m_options.maxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(m_options.maxMessageBytes);
    // The handlers ask at the time of the signal whether the socket is the session's or the probe.
    // That lets connect() turn a probe into the session's socket without rewiring, and makes
    // signals of a socket that is neither harmless.
    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket == m_socket) {
            onSocketConnected();
        } else if (socket == m_probe && m_reconnect) {
            // The host answers again: the client may connect.
            const auto reconnect = std::exchange(m_reconnect, {});
            if (m_reconnectContext)
                QMetaObject::invokeMethod(m_reconnectContext.data(), reconnect, Qt::QueuedConnection);
        }
    });
    // May be reached through both disconnected and error for one socket. The first call clears the
    // pointer, so the second matches nothing and the loss is handled once.
    auto gone = [this, socket] {
        if (socket == m_socket) {
            m_socket = nullptr;
            socket->deleteLater();
            onSocketGone();
        } else if (socket == m_probe) {
            m_probe = nullptr;
            socket->deleteLater();
            if (m_reconnect)
                scheduleProbe();
        }
    };
    QObject::connect(socket, &QWebSocket::disconnected, this, gone);
    QObject::connect(socket, &QWebSocket::sslErrors, this, [this, socket](const QList<QSslError>& errors) {
        if (socket != m_socket || errors.isEmpty() || m_reportedCertificate)
            return;
        m_reportedCertificate = true;
        qWarning().noquote() << "🔒 Zertifikatsfehler statt fehlender Verbindung:" << errors.front().errorString() << "–"
                             << TlsTrust::certificateErrorText();
    });
    // Covers attempts that fail before a connection exists. An error on a connected socket is left
    // to the disconnected signal.
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [socket, gone](QAbstractSocket::SocketError) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            gone();
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray& bytes) {
        if (socket == m_socket)
            onFrame(bytes);
    });
    return socket;
}

void WebSocketTransport::connect(QObject* context, Receiver receiver)
{
    // Ends the previous session first, so its posted messages find it closed and can't reach the
    // new receiver.
    disconnect();
    m_retryTimer.stop();
    m_reconnect = {};
    m_session = std::make_shared<Session>();
    m_session->context = context;
    m_session->receiver = std::move(receiver);
    m_tokenUid.clear();
    m_acceptedUid.clear();
    setState(State::Connecting);
    // The probe that found the host is reused, which saves a second handshake. If it dropped in
    // the meantime, m_probe is null and a new socket is opened below.
    if (m_probe && m_probe->state() == QAbstractSocket::ConnectedState) {
        m_socket = std::exchange(m_probe, nullptr);
        onSocketConnected();
        return;
    }
    if (m_probe) {
        // Taken out of m_probe before the abort, so that its closing is not mistaken for a failed
        // probe.
        QWebSocket* probe = std::exchange(m_probe, nullptr);
        probe->abort();
        probe->deleteLater();
    }
    m_socket = newSocket();
    m_connectTimer.start(m_options.connectTimeoutMs);
    m_socket->open(m_options.url);
}

void WebSocketTransport::disconnect()
{
    m_connectTimer.stop();
    m_renewTimer.stop();
    if (m_session) {
        m_session->open = false;
        m_session.reset();
    }
    if (QWebSocket* socket = std::exchange(m_socket, nullptr)) {
        // Detached before the abort, so a deliberate disconnect doesn't run onSocketGone() and
        // report a loss.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    // Offline is kept, so a connect() after a loss goes from Offline straight to Connecting.
    if (m_state != State::Offline)
        setState(State::Disconnected);
}

bool WebSocketTransport::isConnected() const
{
    // Tells whether a session exists, not whether its socket is up: it stays true after a loss
    // until disconnect() is called.
    return m_session != nullptr;
}

void WebSocketTransport::send(ClientMessage message)
{
    // The session and socket belong to this object's thread, so a call from another thread is
    // posted there and the checks below run on arrival.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, message = std::move(message)]() mutable { send(std::move(message)); },
                                  Qt::QueuedConnection);
        return;
    }
    if (!m_session || m_session->lostReported)
        return;
    if (m_session->awaitingToken || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        m_session->queue.push_back(std::move(message));
    else
        sendNow(message);
}

void WebSocketTransport::sendNow(const ClientMessage& message)
{
    ClientFrame frame;
    frame.message = message;
    m_socket->sendBinaryMessage(encode(frame));
}

void WebSocketTransport::onSocketConnected()
{
    m_connectTimer.stop();
    m_reportedCertificate = false;
    qInfo().noquote() << "✅ Verbunden mit" << m_options.url.toString(QUrl::RemoveUserInfo);
    // The request for a renewed token is used up here, so one refusal forces one refresh.
    sendToken(std::exchange(m_refreshToken, false));
}

// Fetches the token and sends it ahead of everything queued meanwhile.
void WebSocketTransport::sendToken(bool forceRefresh)
{
    if (!m_session)
        return;
    m_session->awaitingToken = true;
    // The provider may answer late. If disconnect() or another connect() came in between, the
    // session no longer matches and the token is dropped.
    auto deliver = [this, weak = std::weak_ptr<Session>(m_session)](const QString& token) {
        const auto session = weak.lock();
        if (!session || session != m_session || !m_socket)
            return;
        const QString uid = uidOfToken(token);
        // An empty m_tokenUid means no account was named on this connection yet, so signing in
        // continues on the same socket. Going from one uid to another, or to none, aborts it; the
        // client then hears ConnectionLost and reconnects with the shortest pause.
        if (!m_tokenUid.isEmpty() && uid != m_tokenUid) {
            // Another account: listen targets and batches belong to a new
            // connection under it.
            m_failures = 0;
            m_socket->abort();
            return;
        }
        m_tokenUid = uid;
        ClientFrame frame;
        frame.kind = ClientFrame::Kind::Token;
        frame.idToken = token;
        m_socket->sendBinaryMessage(encode(frame));
        session->awaitingToken = false;
        while (!session->queue.empty() && m_socket) {
            sendNow(session->queue.front());
            session->queue.pop_front();
        }
        // Connected means the token was sent, not that the host accepted it; acceptedUid() is
        // filled when TokenAccepted arrives.
        setState(State::Connected);
    };
    if (m_options.idToken)
        m_options.idToken(forceRefresh, deliver);
    else
        deliver(QString());
}

void WebSocketTransport::accountChanged()
{
    // While a token is still awaited nothing is started, so two token requests don't overlap on
    // one connection.
    if (m_session && m_socket && m_socket->state() == QAbstractSocket::ConnectedState && !m_session->awaitingToken)
        sendToken(false);
}

void WebSocketTransport::onSocketGone()
{
    m_connectTimer.stop();
    m_renewTimer.stop();
    if (!m_session || m_session->lostReported)
        return;
    m_session->lostReported = true;
    // Unsent messages are discarded here; sending them again after the reconnect is up to the
    // client.
    m_session->queue.clear();
    setState(State::Offline);
    const auto session = m_session;
    // Posted like the messages in onFrame(), so ConnectionLost arrives after those already waiting
    // for the same context.
    if (session->context)
        QMetaObject::invokeMethod(
            session->context.data(),
            [session] {
                if (!session->open)
                    return;
                ServerMessage lost;
                lost.type = ServerMessage::Type::ConnectionLost;
                session->receiver(lost);
            },
            Qt::QueuedConnection);
}

void WebSocketTransport::onFrame(const QByteArray& bytes)
{
    QString error;
    std::optional<ServerFrame> frame = decodeServerFrame(bytes, &error);
    if (!frame) {
        qWarning().noquote() << "⚠️ Ungültige Nachricht vom Server:" << error;
        if (m_socket)
            m_socket->abort();
        return;
    }
    switch (frame->kind) {
    case ServerFrame::Kind::TokenAccepted:
        m_acceptedUid = frame->uid;
        // Reset on acceptance rather than on connecting, so that a host which answers but keeps
        // refusing the token still meets growing pauses.
        m_failures = 0;
        m_reportedAuthFailure = false;
        if (m_options.tokenRenewalMs > 0)
            m_renewTimer.start(m_options.tokenRenewalMs);
        return;
    case ServerFrame::Kind::TokenRefused: {
        // The host closes the connection next; the next one starts with a
        // renewed token.
        m_refreshToken = true;
        const QString message = frame->error ? frame->error->message : QString();
        qWarning().noquote() << "⚠️ Anmeldung vom Server abgelehnt:" << message;
        if (!m_reportedAuthFailure) {
            m_reportedAuthFailure = true;
            emit authenticationFailed(message);
        }
        return;
    }
    case ServerFrame::Kind::Push: emit pushReceived(frame->push); return;
    case ServerFrame::Kind::Message: break;
    }
    if (!m_session || !m_session->context)
        return;
    QMetaObject::invokeMethod(
        m_session->context.data(),
        [session = m_session, message = std::move(frame->message)] {
            if (session->open)
                session->receiver(message);
        },
        Qt::QueuedConnection);
}

void WebSocketTransport::whenReachable(QObject* context, std::function<void()> reconnect)
{
    m_reconnectContext = context;
    m_reconnect = std::move(reconnect);
    setState(State::Offline);
    // With a pause or a probe already under way, just the callback is replaced; a second cycle
    // would raise m_failures twice as fast.
    if (!m_retryTimer.isActive() && !m_probe)
        scheduleProbe();
}

void WebSocketTransport::scheduleProbe()
{
    // Computed before the increment, so the first pause after a reset uses 0 failures: about 500
    // ms with the defaults.
    const int delay = nextRetryDelayMs();
    ++m_failures;
    m_retryTimer.start(delay);
}

void WebSocketTransport::probe()
{
    if (!m_reconnect || m_probe)
        return;
    m_probe = newSocket();
    // The probe is the timer's context, so the timeout dies with it. If connect() has adopted the
    // socket by then, it is found connected and left alone.
    QTimer::singleShot(m_options.connectTimeoutMs, m_probe, [probe = m_probe] {
        if (probe->state() != QAbstractSocket::ConnectedState)
            probe->abort();
    });
    m_probe->open(m_options.url);
}

} // namespace net
