#include "platform/net/WebSocketHost.h"

#include "platform/auth/AuthEngine.h"
#include "platform/auth/Jwt.h"
#include "platform/auth/NetworkAddress.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/QueryMatcher.h"
#include "platform/host/HttpListener.h"
#include "platform/host/IniNumbers.h"
#include "platform/net/WireCodec.h"

#include <QElapsedTimer>
#include <QSet>
#include <QSettings>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#if defined(Q_OS_LINUX)
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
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
// posted to it afterwards. What waits here for one connection is bounded
// like its unread answers: a connection past the bound gets nothing more
// encoded and is cut off when the host's thread comes by.
struct WebSocketHost::Mailbox {
    struct Frame {
        uint64_t serial = 0;
        QByteArray bytes;
        uint64_t endedTarget = 0;
        bool overflow = false; // the connection went past its bound
        bool change = false;   // a change of one of its listens (not a first snapshot, not an answer)
        bool large = false;    // of the large ones (docdb::Engine::holdChanges)
    };
    std::mutex mutex;
    WebSocketHost* host = nullptr;
    std::vector<Frame> frames;
    std::unordered_map<uint64_t, qint64> waiting; // bytes per connection
    std::unordered_map<uint64_t, qint64> largest; // its largest frame waiting
    std::unordered_set<uint64_t> overflowed;
    qint64 maxWaiting = 0;
};

class WebSocketHost::Connection : public QObject {
public:
    Connection(WebSocketHost* host, QWebSocket* socket, QTcpSocket* tcp);
    ~Connection() override;

    void deliver(const QByteArray& frame, uint64_t endedTarget, bool change = false, bool large = false);
    void close(int code, const QString& reason);
    // Drops the connection at once, with whatever it has not read.
    void cutOff(const QString& reason);
    uint64_t engineId() const { return m_engineId; }
    const QString& uid() const { return m_uid; }
    void sendFrame(const QByteArray& frame) { deliver(frame, 0); }
    // Sends now, within the bound of unread answers.
    bool sendBounded(const QByteArray& frame);
    // Bytes of the next frame already here (0 once closing).
    qint64 partial() const { return m_partial; }
    // Bytes its socket holds to send, as last counted.
    qint64 unsent() const { return m_unsent; }
    // The network of its peer (auth::addressGroup).
    const QHostAddress& network() const { return m_address; }

private:
    void onFrame(const QByteArray& bytes);
    void drain();
    void handle(const QByteArray& bytes);
    void handleToken(const QString& token);
    void handleMessage(ClientMessage message, qint64 bytes);
    void send(const ServerFrame& frame);
    QString peer() const;
    // The ID token has run out: nothing goes out until a fresh one comes.
    bool tokenExpired() const;
    // Counts what has begun to arrive of the next frame.
    void countPartial();
    void countUnsent();
    // A rate of listen changes: the bytes the peer may get now, refilled at
    // the rate up to the burst.
    struct ChangeMeter {
        double budget = 0;
        qint64 at = 0;     // WebSocketHost::now() when last refilled
        bool held = false; // as last told to the engine
        qint64 rate = 0;
        qint64 burst = 0;
        void refill(qint64 now);
    };
    // Counts a listen change sent against the rate of its kind.
    void meterChange(qint64 bytes, bool large);
    // Tells the engine which of its listens' changes to keep back.
    void updateBackedUp();
    // Whenever the peer sent something: what it left unread and what it
    // sent within their bounds, or the connection goes.
    void onIncoming();
    // Cuts off a peer that holds more unsent bytes than its bound; true then.
    bool boundOwnUnsent();
    // Counts the bytes the peer sent against its rate; false when it went past.
    bool meterIncoming();
    // Bytes the peer sent so far, as the system counted them on the wire; -1 when unknown.
    qint64 receivedOnWire() const;
    void check();
    void setAnonymous(bool anonymous);

    WebSocketHost* m_host;
    QWebSocket* m_socket;
    QPointer<QTcpSocket> m_tcp;
    // Under TLS the socket beneath, which holds what is encrypted but not yet sent.
    QPointer<QTcpSocket> m_wire;
    QHostAddress m_address;
    uint64_t m_serial = 0;
    uint64_t m_engineId = 0;
    QString m_uid;
    qint64 m_expiresAt = 0; // seconds since the epoch; 0: no token
    std::map<uint64_t, qint64> m_targets; // listens: the bytes each came in
    qint64 m_targetBytes = 0;
    void endTarget(uint64_t target)
    {
        if (auto it = m_targets.find(target); it != m_targets.end()) {
            m_targetBytes -= it->second;
            m_host->m_listenBytes -= it->second;
            m_targets.erase(it);
        }
    }
    std::deque<QByteArray> m_queue;
    qint64 m_queuedBytes = 0;
    std::deque<QByteArray> m_held; // frames kept back while the token has expired
    qint64 m_heldBytes = 0;
    double m_budget = 0;
    QElapsedTimer m_lastRefill;
    QTimer m_drainTimer;
    bool m_closing = false;
    bool m_anonymous = false;
    QTimer m_anonymousTimer;
    QTimer m_checkTimer;
    qint64 m_unsent = 0;        // counted in the host's m_unsentBytes
    // Large changes and small ones have rates of their own: a member's chat
    // message does not wait behind the large documents others write often.
    ChangeMeter m_largeChanges;
    ChangeMeter m_smallChanges;
    QTimer m_resumeTimer;       // when a budget is back
    qint64 m_oneFrame = 0;      // the largest frame sent since the buffer was empty: it comes on top of the bound
    qint64 m_received = -1;     // receivedOnWire() when last metered
    qint64 m_frameBytesIn = 0;  // bytes of whole frames received, where the wire cannot be read
    double m_incomingBudget = 0;
    QElapsedTimer m_incomingClock;
    qint64 m_partial = 0;       // bytes of the next frame already here
    qint64 m_partialAtCheck = 0;
    bool m_framesSinceCheck = false;
    bool m_heardSinceCheck = true;
    int m_unanswered = 0; // checks in a row without a word from the peer
};


WebSocketHost::Connection::Connection(WebSocketHost* host, QWebSocket* socket, QTcpSocket* tcp)
    : QObject(host), m_host(host), m_socket(socket), m_tcp(tcp), m_address(auth::addressGroup(socket->peerAddress())),
      m_serial(host->m_nextSerial++)
{
    const auto& options = host->m_options;
    host->m_connections[m_serial] = this;
    ++host->m_perAddress[m_address];
    m_socket->setParent(this);
    setAnonymous(true);
    m_budget = options.burst;
    m_lastRefill.start();
    m_drainTimer.setSingleShot(true);
    QObject::connect(&m_drainTimer, &QTimer::timeout, this, [this] { drain(); });
    m_anonymousTimer.setSingleShot(true);
    QObject::connect(&m_anonymousTimer, &QTimer::timeout, this,
                     [this] { close(kCloseNoAccount, QStringLiteral("keine Anmeldung")); });
    m_anonymousTimer.start(options.anonymousTimeoutMs);
    QObject::connect(&m_checkTimer, &QTimer::timeout, this, &Connection::check);
    m_checkTimer.start(options.checkIntervalMs);
    QObject::connect(m_socket, &QWebSocket::pong, this, [this] { m_heardSinceCheck = true; });
    QObject::connect(m_socket, &QWebSocket::bytesWritten, this, &Connection::countUnsent);
    if (m_tcp) {
        // Qt answers pings by itself; whatever the peer sends, this looks at
        // its bounds.
        QObject::connect(m_tcp, &QTcpSocket::readyRead, this, &Connection::onIncoming);
        if (qobject_cast<QSslSocket*>(m_tcp.data()))
            m_wire = m_tcp->findChild<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly);
        if (m_wire)
            QObject::connect(m_wire, &QTcpSocket::bytesWritten, this, &Connection::countUnsent);
    }
    m_incomingBudget = double(options.incomingBurstBytes);
    m_incomingClock.start();
    m_received = receivedOnWire();
    m_largeChanges.rate = std::max<qint64>(1, options.maxChangeBytesPerSecond);
    m_largeChanges.burst = options.changeBurstBytes;
    m_smallChanges.rate = std::max<qint64>(1, options.maxSmallChangeBytesPerSecond);
    m_smallChanges.burst = options.smallChangeBurstBytes;
    for (ChangeMeter* meter : {&m_largeChanges, &m_smallChanges}) {
        meter->budget = double(meter->burst);
        meter->at = host->now();
    }
    m_resumeTimer.setSingleShot(true);
    QObject::connect(&m_resumeTimer, &QTimer::timeout, this, &Connection::updateBackedUp);

    m_engineId = host->m_documents->openConnection([mailbox = host->m_mailbox, serial = m_serial](ServerMessage m) {
        // Encoded here, on the thread that answers (the engine's, one of its
        // readers', or that of a host call that waited for its commit), so
        // the host's thread only sends; frames keep the order they are
        // handed in; nothing for a connection past its bound.
        {
            std::lock_guard lock(mailbox->mutex);
            if (!mailbox->host || mailbox->overflowed.count(serial))
                return;
        }
        const uint64_t ended = m.type == ServerMessage::Type::ListenError ? m.requestId : 0;
        const bool change = m.type == ServerMessage::Type::Snapshot && !m.reset;
        const bool large = change && m.largeChange;
        ServerFrame frame;
        frame.message = std::move(m);
        const QByteArray bytes = encode(frame);
        std::lock_guard lock(mailbox->mutex);
        if (!mailbox->host || mailbox->overflowed.count(serial))
            return;
        const bool first = mailbox->frames.empty();
        qint64& waiting = mailbox->waiting[serial];
        // As on the socket, the largest frame waiting comes on top of the bound.
        qint64& largest = mailbox->largest[serial];
        largest = std::max(largest, qint64(bytes.size()));
        if (waiting > 0 && waiting + bytes.size() > mailbox->maxWaiting + largest) {
            mailbox->overflowed.insert(serial);
            mailbox->frames.push_back(Mailbox::Frame{serial, {}, 0, true});
        } else {
            waiting += bytes.size();
            mailbox->frames.push_back(Mailbox::Frame{serial, bytes, ended, false, change, large});
        }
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
    m_closing = true;
    setAnonymous(false);
    m_host->m_partialBytes -= std::exchange(m_partial, 0);
    m_host->m_unsentBytes -= std::exchange(m_unsent, 0);
    m_host->m_listenBytes -= std::exchange(m_targetBytes, 0);
    if (auto it = m_host->m_perAddress.find(m_address); it != m_host->m_perAddress.end() && --it.value() <= 0)
        m_host->m_perAddress.erase(it);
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
    std::lock_guard lock(m_host->m_mailbox->mutex);
    m_host->m_mailbox->waiting.erase(m_serial);
    m_host->m_mailbox->largest.erase(m_serial);
    m_host->m_mailbox->overflowed.erase(m_serial);
}

// Until an account is accepted a connection counts against its address's
// few anonymous places, and sends small frames only.
void WebSocketHost::Connection::setAnonymous(bool anonymous)
{
    if (m_anonymous == anonymous)
        return;
    m_anonymous = anonymous;
    const auto& options = m_host->m_options;
    if (anonymous) {
        ++m_host->m_anonymousPerAddress[m_address];
    } else if (auto it = m_host->m_anonymousPerAddress.find(m_address);
               it != m_host->m_anonymousPerAddress.end() && --it.value() <= 0) {
        m_host->m_anonymousPerAddress.erase(it);
    }
    if (m_closing)
        return;
    const qint64 frameBytes = anonymous ? options.anonymousMessageBytes : options.maxMessageBytes;
    m_socket->setMaxAllowedIncomingMessageSize(frameBytes);
    m_socket->setMaxAllowedIncomingFrameSize(frameBytes);
    // A whole frame (with its header) fits into what is read ahead, and no more.
    if (m_tcp)
        m_tcp->setReadBufferSize(frameBytes + 16);
    if (!anonymous) {
        m_anonymousTimer.stop();
        // Signed in, it may send a large frame at once (a commit held back while offline).
        m_incomingBudget = double(options.incomingBurstBytes);
    }
}

void WebSocketHost::Connection::countUnsent()
{
    // All the socket holds to send: frames and answers to pings alike, and
    // under TLS what is encrypted already (the larger of the two buffers,
    // so that nothing is counted twice; a peer that reads nothing fills one).
    qint64 now = 0;
    if (!m_closing) {
        now = m_socket->bytesToWrite();
        if (m_tcp)
            now = std::max(now, m_tcp->bytesToWrite());
        if (m_wire)
            now = std::max(now, m_wire->bytesToWrite());
    }
    m_host->m_unsentBytes += now - m_unsent;
    m_unsent = now;
    if (now == 0)
        m_oneFrame = 0;
    updateBackedUp();
}

void WebSocketHost::Connection::ChangeMeter::refill(qint64 now)
{
    budget = std::min(double(burst), budget + double(std::max<qint64>(0, now - at)) / 1000.0 * double(rate));
    at = now;
}

void WebSocketHost::Connection::meterChange(qint64 bytes, bool large)
{
    ChangeMeter& meter = large ? m_largeChanges : m_smallChanges;
    meter.refill(m_host->now());
    meter.budget -= double(bytes);
    updateBackedUp();
}

void WebSocketHost::Connection::updateBackedUp()
{
    // A peer that reads slowly, or gets more changes than their rate, gets
    // its listens' changes merged rather than every state between: it is not
    // cut off, nor flooded, for what others write often. Small changes wait
    // only for their own rate, and for a socket that holds more than the
    // largest frame sent since it was empty besides: a chat message goes
    // behind one large frame, not behind all that come after it.
    const auto& options = m_host->m_options;
    const qint64 now = m_host->now();
    qint64 resumeIn = 0; // ms until a budget held back is back
    const auto heldBack = [&](ChangeMeter& meter, qint64 above, qint64 below) {
        meter.refill(now);
        const double resume = double(std::min(meter.burst, meter.rate)); // a second's worth
        const bool held = meter.held ? m_unsent > below || meter.budget < resume
                                     : m_unsent > above || meter.budget <= 0;
        if (held && meter.budget < resume) {
            const qint64 wait = qint64(std::ceil((resume - meter.budget) / double(meter.rate) * 1000.0)) + 1;
            resumeIn = resumeIn ? std::min(resumeIn, wait) : wait;
        }
        return held;
    };
    const bool large = heldBack(m_largeChanges, options.backedUpAboveBytes, options.backedUpBelowBytes);
    const bool small = heldBack(m_smallChanges, options.backedUpAboveBytes + m_oneFrame,
                                options.backedUpBelowBytes + m_oneFrame);
    if (resumeIn > 0)
        m_resumeTimer.start(int(std::min<qint64>(resumeIn, std::numeric_limits<int>::max())));
    if ((large == m_largeChanges.held && small == m_smallChanges.held) || !m_engineId || m_closing)
        return;
    m_largeChanges.held = large;
    m_smallChanges.held = small;
    m_host->m_documents->holdChanges(m_engineId, large, small);
}

bool WebSocketHost::Connection::boundOwnUnsent()
{
    const qint64 bound = m_host->m_options.maxUnsentBytes + m_oneFrame;
    if (m_closing || m_unsent <= bound)
        return false;
    cutOff(QStringLiteral("liest die Antworten nicht (%1 KiB ungelesen)").arg(m_unsent / 1024));
    return true;
}

qint64 WebSocketHost::Connection::receivedOnWire() const
{
#if defined(Q_OS_LINUX) && defined(TCP_INFO)
    if (!m_tcp)
        return -1;
    const qintptr descriptor = m_tcp->socketDescriptor();
    if (descriptor < 0)
        return -1;
    tcp_info info{};
    socklen_t length = sizeof(info);
    if (::getsockopt(int(descriptor), IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < socklen_t(offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received)))
        return -1;
    return qint64(info.tcpi_bytes_received);
#else
    return -1;
#endif
}

bool WebSocketHost::Connection::meterIncoming()
{
    if (m_closing)
        return true;
    const auto& options = m_host->m_options;
    qint64 arrived = 0;
    if (const qint64 received = receivedOnWire(); received >= 0) {
        arrived = m_received >= 0 ? std::max<qint64>(0, received - m_received) : 0;
        m_received = received;
    } else {
        arrived = std::exchange(m_frameBytesIn, 0);
    }
    // A connection without an account may send no more at once than a few of its small frames.
    const double burst = double(m_anonymous ? std::min(options.incomingBurstBytes, 16 * options.anonymousMessageBytes)
                                            : options.incomingBurstBytes);
    const double rate = double(std::max<qint64>(1, options.maxIncomingBytesPerSecond));
    m_incomingBudget = std::min(burst, m_incomingBudget + double(m_incomingClock.restart()) * rate / 1000.0);
    m_incomingBudget -= double(arrived);
    if (m_incomingBudget >= 0)
        return true;
    cutOff(QStringLiteral("sendet zu viel (über %1 KiB/s)").arg(options.maxIncomingBytesPerSecond / 1024));
    return false;
}

void WebSocketHost::Connection::onIncoming()
{
    countPartial();
    if (m_closing)
        return;
    countUnsent();
    if (boundOwnUnsent() || !meterIncoming())
        return;
    if (m_host->m_unsentBytes > m_host->m_options.maxUnsentTotal)
        m_host->boundUnsent();
}

void WebSocketHost::Connection::countPartial()
{
    if (!m_tcp || m_closing)
        return;
    const qint64 now = m_tcp->bytesAvailable();
    const bool grew = now > m_partial;
    m_host->m_partialBytes += now - m_partial;
    m_partial = now;
    if (grew)
        m_host->boundPartial(*this);
}

// Every check interval: a frame still arriving must have come along, and
// the peer must have answered a ping lately.
void WebSocketHost::Connection::check()
{
    const auto& options = m_host->m_options;
    onIncoming();
    if (m_closing)
        return;
    const qint64 due = qint64(options.minFrameBytesPerSecond) * options.checkIntervalMs / 1000;
    if (m_partial > 0 && !m_framesSinceCheck && m_partial - m_partialAtCheck < due)
        return cutOff(QStringLiteral("Nachricht kommt zu langsam an"));
    // Counted in checks, not in time: a host that was busy itself blames no peer.
    m_unanswered = std::exchange(m_heardSinceCheck, false) ? 0 : m_unanswered + 1;
    if (qint64(m_unanswered) * options.checkIntervalMs >= options.silentPeerMs)
        return cutOff(QStringLiteral("antwortet nicht mehr"));
    m_partialAtCheck = m_partial;
    m_framesSinceCheck = false;
    m_socket->ping();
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
    m_queuedBytes = 0;
    m_held.clear();
    qWarning().noquote() << "⚠️ Verbindung" << peer() << "geschlossen:" << reason;
    m_socket->close(QWebSocketProtocol::CloseCode(code), reason);
    // A peer that does not answer the close is cut off.
    QTimer::singleShot(5000, m_socket, [socket = m_socket] { socket->abort(); });
}

void WebSocketHost::Connection::cutOff(const QString& reason)
{
    if (m_closing) {
        // Closing already, but still holding part of a frame: that goes now.
        if (m_partial > 0) {
            m_host->m_partialBytes -= std::exchange(m_partial, 0);
            m_socket->abort();
        }
        return;
    }
    m_closing = true;
    m_queue.clear();
    m_queuedBytes = 0;
    m_held.clear();
    qWarning().noquote() << "⚠️ Verbindung" << peer() << "getrennt:" << reason;
    m_host->m_partialBytes -= std::exchange(m_partial, 0);
    m_host->m_unsentBytes -= std::exchange(m_unsent, 0);
    m_socket->abort();
}

bool WebSocketHost::Connection::tokenExpired() const
{
    if (!m_expiresAt)
        return false;
    const auto& clock = m_host->m_options.clock;
    return (clock ? clock() : QDateTime::currentDateTimeUtc()).toSecsSinceEpoch() >= m_expiresAt;
}

void WebSocketHost::Connection::deliver(const QByteArray& frame, uint64_t endedTarget, bool change, bool large)
{
    if (change)
        meterChange(frame.size(), large);
    if (endedTarget)
        endTarget(endedTarget);
    if (m_closing)
        return;
    // Snapshots, answers and pushes wait for a fresh token; a client that
    // sends none for long is cut off and starts over when it has one.
    if (tokenExpired() || !m_held.empty()) {
        m_held.push_back(frame);
        m_heldBytes += frame.size();
        const auto& options = m_host->m_options;
        if (int(m_held.size()) > options.maxQueued || m_heldBytes > std::max(options.maxUnsentBytes, frame.size()))
            close(kCloseUnauthenticated, QStringLiteral("Anmeldung abgelaufen"));
        return;
    }
    sendBounded(frame);
}

bool WebSocketHost::Connection::sendBounded(const QByteArray& frame)
{
    if (m_closing)
        return false;
    // One frame always fits; more only while the peer keeps reading, and
    // while all peers together have not left too much unread.
    const auto& options = m_host->m_options;
    countUnsent();
    // The largest frame waiting (a large first snapshot) comes on top of the
    // bound: what the peer asked for next is not what cuts it off.
    const qint64 largest = std::max(m_oneFrame, frame.size() + 16);
    if (m_unsent > 0
        && (m_unsent + frame.size() > options.maxUnsentBytes + largest
            || m_host->m_unsentBytes + frame.size() > options.maxUnsentTotal)) {
        cutOff(QStringLiteral("liest die Antworten nicht (%1 KiB ungelesen)").arg(m_unsent / 1024));
        return false;
    }
    m_oneFrame = largest;
    m_socket->sendBinaryMessage(frame);
    countUnsent();
    return true;
}

void WebSocketHost::Connection::send(const ServerFrame& frame)
{
    sendBounded(encode(frame));
}

void WebSocketHost::Connection::onFrame(const QByteArray& bytes)
{
    m_heardSinceCheck = true;
    m_framesSinceCheck = true;
    m_frameBytesIn += bytes.size();
    if (!m_tcp && !meterIncoming())
        return;
    countPartial();
    if (m_closing)
        return;
    const auto& options = m_host->m_options;
    if (int(m_queue.size()) >= options.maxQueued || m_queuedBytes + bytes.size() > options.maxQueuedBytes)
        return close(kCloseOverloaded, QStringLiteral("zu viele Anfragen"));
    m_queue.push_back(bytes);
    m_queuedBytes += bytes.size();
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
        m_queuedBytes -= bytes.size();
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
        handleMessage(std::move(frame->message), bytes.size());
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
    if (!uid.isEmpty() && m_uid.isEmpty()) {
        const auto known = m_host->m_byAccount.find(uid);
        const int others = known == m_host->m_byAccount.end() ? 0 : int(known->second.size());
        if (others >= m_host->m_options.maxConnectionsPerAccount)
            return close(kCloseOverloaded, QStringLiteral("zu viele Verbindungen dieses Kontos"));
        m_host->m_byAccount[uid].push_back(this);
    }
    m_uid = uid;
    m_expiresAt = expiresAt;
    if (!uid.isEmpty())
        setAnonymous(false);
    ServerFrame accepted;
    accepted.kind = ServerFrame::Kind::TokenAccepted;
    accepted.uid = uid;
    send(accepted);
    while (!m_held.empty() && !tokenExpired() && !m_closing) {
        const QByteArray frame = std::move(m_held.front());
        m_heldBytes -= frame.size();
        m_held.pop_front();
        sendBounded(frame);
    }
}

// What the engine keeps for any listen (its target, its place among the
// watchers), and for each value its filters and cursor hold, decoded.
constexpr qint64 kListenKeptBytes = 1024;
constexpr qint64 kDecodedValueBytes = 64;

void WebSocketHost::Connection::handleMessage(ClientMessage message, qint64 bytes)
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
        // What a listen names (paths, filters and their values) stays in the
        // engine while it is open: their number and their bytes are bounded.
        // A listen counts as what it takes there: its frame, what the engine
        // keeps for any listen, and its values as decoded (a one-byte number
        // on the wire is a value of some 64 bytes).
        const qint64 weight = bytes + kListenKeptBytes
            + (message.query ? kDecodedValueBytes * qint64(docdb::query::valueEntries(*message.query)) : 0);
        const auto given = m_targets.find(message.requestId);
        const qint64 replaced = given == m_targets.end() ? 0 : given->second;
        const qint64 after = m_targetBytes - replaced + weight;
        if ((given == m_targets.end() && int(m_targets.size()) >= options.maxListenTargets)
            || after > options.maxListenBytes
            || (after > options.listenBytesAlways
                && m_host->m_listenBytes - replaced + weight > options.maxListenBytesTotal)) {
            ServerFrame refused;
            refused.message.type = ServerMessage::Type::ListenError;
            refused.message.requestId = message.requestId;
            refused.message.error =
                Error{Error::Code::ResourceExhausted, QStringLiteral("Zu viele gleichzeitige Abfragen auf dieser Verbindung.")};
            return send(refused);
        }
        m_targetBytes += weight - replaced;
        m_host->m_listenBytes += weight - replaced;
        m_targets[message.requestId] = weight;
    } else if (message.type == ClientMessage::Type::Unlisten) {
        endTarget(message.requestId);
    }
    // What waits for the engine counts per account, whatever connection it
    // came on.
    if (!m_host->m_documents->receive(m_engineId, std::move(message), bytes))
        close(kCloseOverloaded, QStringLiteral("zu viele offene Anfragen"));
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
    m_mailbox->maxWaiting = m_options.maxUnsentBytes;
    m_steady.start();
}

qint64 WebSocketHost::now() const
{
    return m_options.steadyClock ? m_options.steadyClock() : m_steady.elapsed();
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
    listener->takeWebSockets(this, [this](QWebSocket* socket, QTcpSocket* connection) { accept(socket, connection); });
}

quint16 WebSocketHost::listen(const QHostAddress& address, quint16 port)
{
    if (!m_ownListener) {
        m_ownListener = new host::HttpListener(this);
        serve(m_ownListener);
    }
    return m_ownListener->listen(address, port);
}

void WebSocketHost::accept(QWebSocket* socket, QTcpSocket* connection)
{
    const QHostAddress address = auth::addressGroup(socket->peerAddress());
    const bool tooMany = m_perAddress.value(address) >= m_options.maxConnectionsPerAddress
        || int(m_connections.size()) >= m_options.maxConnections;
    if (tooMany || m_anonymousPerAddress.value(address) >= m_options.maxAnonymousPerAddress) {
        static QElapsedTimer lastLogged;
        if (!lastLogged.isValid() || lastLogged.elapsed() > 10'000) {
            qWarning().noquote() << "⚠️ WebSocket von" << address.toString() << "abgewiesen:"
                                 << (tooMany ? "zu viele Verbindungen" : "zu viele Verbindungen ohne Anmeldung");
            lastLogged.start();
        }
        socket->setParent(this);
        socket->abort();
        socket->deleteLater();
        return;
    }
    new Connection(this, socket, connection);
}

bool WebSocketHost::sendFrame(Connection& connection, const QByteArray& sharedFrame)
{
    return connection.sendBounded(sharedFrame);
}

void WebSocketHost::deliverFrames()
{
    std::vector<Mailbox::Frame> frames;
    {
        std::lock_guard lock(m_mailbox->mutex);
        frames.swap(m_mailbox->frames);
        for (const Mailbox::Frame& frame : frames)
            if (auto it = m_mailbox->waiting.find(frame.serial); it != m_mailbox->waiting.end()
                && (it->second -= frame.bytes.size()) <= 0) {
                m_mailbox->waiting.erase(it);
                m_mailbox->largest.erase(frame.serial);
            }
    }
    for (const Mailbox::Frame& frame : frames) {
        auto it = m_connections.find(frame.serial);
        if (it == m_connections.end())
            continue;
        if (frame.overflow)
            it->second->cutOff(QStringLiteral("liest die Antworten nicht (über %1 KiB warten)")
                                   .arg(m_options.maxUnsentBytes / 1024));
        else
            it->second->deliver(frame.bytes, frame.endedTarget, frame.change, frame.large);
    }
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

void WebSocketHost::disconnectAccount(const QString& uid)
{
    std::lock_guard lock(m_mailbox->mutex);
    if (m_mailbox->host)
        QMetaObject::invokeMethod(m_mailbox->host, [host = m_mailbox->host, uid] {
            const auto it = host->m_byAccount.find(uid);
            if (it == host->m_byAccount.end())
                return;
            const std::vector<Connection*> targets = it->second;
            for (Connection* connection : targets)
                connection->close(kCloseUnauthenticated, QStringLiteral("Sitzung beendet: Passwort geändert"));
        }, Qt::QueuedConnection);
}

void WebSocketHost::boundPartial(Connection& arriving)
{
    // One account's frames still arriving, over all its connections.
    if (!arriving.uid().isEmpty()) {
        const auto it = m_byAccount.find(arriving.uid());
        if (it != m_byAccount.end()) {
            qint64 total = 0;
            Connection* largest = nullptr;
            for (Connection* c : it->second) {
                total += c->partial();
                if (!largest || c->partial() > largest->partial())
                    largest = c;
            }
            // The account's largest frames go until it is within its bound.
            while (total > m_options.maxPartialBytesPerAccount && largest && largest->partial() > 0) {
                total -= largest->partial();
                largest->cutOff(QStringLiteral("zu viele unvollständige Nachrichten dieses Kontos"));
                largest = nullptr;
                for (Connection* c : it->second)
                    if (c->partial() > 0 && (!largest || c->partial() > largest->partial()))
                        largest = c;
            }
        }
    }
    // All together: the account (or, without one, the network) holding the
    // most loses its largest frame, until all are within the bound. Whoever
    // sent last may be a member with one ordinary frame.
    while (m_partialBytes > m_options.maxPartialBytes) {
        std::unordered_map<QString, std::pair<qint64, Connection*>> holders;
        for (const auto& [serial, c] : m_connections) {
            if (c->partial() <= 0)
                continue;
            const QString owner = c->uid().isEmpty() ? QStringLiteral("\n") + c->network().toString() : c->uid();
            auto& [total, largest] = holders[owner];
            total += c->partial();
            if (!largest || c->partial() > largest->partial())
                largest = c;
        }
        Connection* victim = nullptr;
        qint64 most = 0;
        for (const auto& [owner, held] : holders)
            if (held.first > most) {
                most = held.first;
                victim = held.second;
            }
        const qint64 before = m_partialBytes;
        if (victim)
            victim->cutOff(QStringLiteral("zu viele unvollständige Nachrichten auf dem Host"));
        if (m_partialBytes >= before)
            break;
    }
}

void WebSocketHost::boundUnsent()
{
    while (m_unsentBytes > m_options.maxUnsentTotal) {
        Connection* most = nullptr;
        for (const auto& [serial, c] : m_connections)
            if (c->unsent() > 0 && (!most || c->unsent() > most->unsent()))
                most = c;
        if (!most)
            break;
        const qint64 before = m_unsentBytes;
        most->cutOff(QStringLiteral("zu viele ungelesene Antworten auf dem Host"));
        if (m_unsentBytes >= before)
            break;
    }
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

WebSocketHost::Options WebSocketHost::Options::load(const QString& settingsPath, QStringList* problems)
{
    Options options;
    host::IniNumbers ini(settingsPath, problems);
    ini.read("websocket/maxMessageBytes", options.maxMessageBytes);
    ini.read("websocket/maxListenTargets", options.maxListenTargets);
    ini.read("websocket/maxListenBytes", options.maxListenBytes);
    ini.read("websocket/maxListenBytesTotal", options.maxListenBytesTotal);
    ini.read("websocket/listenBytesAlways", options.listenBytesAlways);
    ini.read("websocket/requestsPerSecond", options.requestsPerSecond);
    ini.read("websocket/burst", options.burst);
    ini.read("websocket/maxQueued", options.maxQueued);
    ini.read("websocket/maxQueuedBytes", options.maxQueuedBytes);
    ini.read("websocket/maxUnsentBytes", options.maxUnsentBytes);
    ini.read("websocket/maxUnsentTotal", options.maxUnsentTotal);
    ini.read("websocket/backedUpAboveBytes", options.backedUpAboveBytes);
    ini.read("websocket/backedUpBelowBytes", options.backedUpBelowBytes);
    ini.read("websocket/maxChangeBytesPerSecond", options.maxChangeBytesPerSecond);
    ini.read("websocket/changeBurstBytes", options.changeBurstBytes);
    ini.read("websocket/maxSmallChangeBytesPerSecond", options.maxSmallChangeBytesPerSecond);
    ini.read("websocket/smallChangeBurstBytes", options.smallChangeBurstBytes);
    if (options.backedUpBelowBytes > options.backedUpAboveBytes && problems)
        problems->append(QStringLiteral("websocket/backedUpBelowBytes ist größer als websocket/backedUpAboveBytes."));
    ini.read("websocket/maxIncomingBytesPerSecond", options.maxIncomingBytesPerSecond);
    ini.read("websocket/incomingBurstBytes", options.incomingBurstBytes);
    ini.read("websocket/maxConnectionsPerAccount", options.maxConnectionsPerAccount);
    ini.read("websocket/maxConnections", options.maxConnections);
    ini.read("websocket/maxConnectionsPerAddress", options.maxConnectionsPerAddress);
    ini.read("websocket/maxAnonymousPerAddress", options.maxAnonymousPerAddress);
    ini.read("websocket/anonymousTimeoutMs", options.anonymousTimeoutMs);
    ini.read("websocket/anonymousMessageBytes", options.anonymousMessageBytes);
    ini.read("websocket/maxPartialBytes", options.maxPartialBytes);
    ini.read("websocket/maxPartialBytesPerAccount", options.maxPartialBytesPerAccount);
    ini.read("websocket/checkIntervalMs", options.checkIntervalMs);
    ini.read("websocket/minFrameBytesPerSecond", options.minFrameBytesPerSecond);
    ini.read("websocket/silentPeerMs", options.silentPeerMs);
    return options;
}

} // namespace net
