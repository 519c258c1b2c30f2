#include "platform/host/HttpListener.h"
#include "platform/auth/NetworkAddress.h"
#include "platform/host/IniNumbers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <limits>

namespace host {

namespace {

constexpr qint64 kSendChunk = 256 * 1024;
// What a WebSocket peer may send ahead before its host has looked at the connection.
constexpr qint64 kWebSocketHandoverBuffer = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Status";
    }
}

HttpRequest::Method methodOf(const QByteArray& name)
{
    using M = HttpRequest::Method;
    if (name == "GET")
        return M::Get;
    if (name == "POST")
        return M::Post;
    if (name == "PUT")
        return M::Put;
    if (name == "DELETE")
        return M::Delete;
    if (name == "HEAD")
        return M::Head;
    if (name == "OPTIONS")
        return M::Options;
    return M::Other;
}

functions::HttpReply refusal(int status, const QString& message)
{
    return functions::HttpReply::json(status,
                                      QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}});
}

// What the socket still holds to send: under TLS also what is encrypted
// already.
qint64 unsent(QTcpSocket* socket)
{
    const auto* ssl = qobject_cast<QSslSocket*>(socket);
    return socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
}

} // namespace

QByteArray HttpRequest::value(const QByteArray& name) const
{
    for (const auto& [key, value] : m_headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// ---- workers ----

HttpWorkers::HttpWorkers(int threads, int maxQueued)
    : m_maxQueued(std::max(1, maxQueued))
{
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { serve(); });
}

HttpWorkers::~HttpWorkers()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

bool HttpWorkers::tryRun(std::function<void()> work, const QString& key, std::function<void()> refused,
                         bool preferred)
{
    std::function<void()> evicted;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        Lane& lane = m_lanes[preferred ? 0 : 1];
        if (lane.queued >= m_maxQueued) {
            // The network holding the most gives up its newest: a flood from
            // a few networks refuses its own requests, never a newcomer's
            // from a network with fewer waiting.
            auto heaviest = std::max_element(lane.queues.begin(), lane.queues.end(), [](const auto& a, const auto& b) {
                return a.second.size() < b.second.size();
            });
            const auto own = lane.queues.find(key);
            const size_t ownCount = own == lane.queues.end() ? 0 : own->second.size();
            if (heaviest == lane.queues.end() || ownCount + 1 >= heaviest->second.size())
                return false;
            evicted = std::move(heaviest->second.back().refused);
            heaviest->second.pop_back();
            --lane.queued;
        }
        auto [queue, added] = lane.queues.try_emplace(key);
        if (added)
            lane.turns.push_back(key);
        queue->second.push_back(Job{std::move(work), std::move(refused)});
        ++lane.queued;
    }
    m_wake.notify_one();
    if (evicted)
        evicted();
    return true;
}

std::optional<HttpWorkers::Job> HttpWorkers::take(Lane& lane)
{
    // The network whose turn it is gives one job and goes to the back; one
    // whose newest jobs were evicted may have none left.
    while (lane.queued > 0) {
        const QString key = lane.turns.front();
        lane.turns.pop_front();
        auto queue = lane.queues.find(key);
        if (queue == lane.queues.end())
            continue;
        if (queue->second.empty()) {
            lane.queues.erase(queue);
            continue;
        }
        Job job = std::move(queue->second.front());
        queue->second.pop_front();
        --lane.queued;
        if (queue->second.empty())
            lane.queues.erase(queue);
        else
            lane.turns.push_back(key);
        return job;
    }
    return std::nullopt;
}

void HttpWorkers::serve()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_lanes[0].queued > 0 || m_lanes[1].queued > 0; });
        std::optional<Job> job = take(m_lanes[0]);
        if (!job)
            job = take(m_lanes[1]);
        if (!job)
            return; // stopping with nothing left
        lock.unlock();
        job->work();
        job.reset();
        lock.lock();
    }
}

// ---- one connection ----

// Reads one request at a time: the head (peeked, so that a WebSocket upgrade
// can be handed over untouched), then the body as the route allows, then
// waits for the answer before the next request is looked at. One timer
// holds the deadline of whatever the connection waits for: the next head,
// the body's next window, or the peer reading the answer.
class HttpConnection : public QObject {
public:
    // `socket` has been counted against its address (HttpListener::claimAddress).
    HttpConnection(HttpListener* listener, QTcpSocket* socket);
    ~HttpConnection() override;
    qint64 unsentBytes() const { return m_socket ? unsent(m_socket) : 0; }

private:
    enum class State { Head, Body, Answering, Closing };

    void onReadyRead();
    bool readHead();
    void readBody();
    void dispatch();
    void answer(const functions::HttpReply& reply, bool keepAlive);
    void refuse(int status, const QString& message) { answer(refusal(status, message), false); }
    void busy(const QString& message)
    {
        functions::HttpReply reply = refusal(503, message);
        reply.headers.emplace_back("Retry-After", "2");
        answer(reply, false);
    }
    void onTimer();
    void sendMore();
    void finishRequest();
    void releaseBody();
    void releaseAddress();

    HttpListener* m_listener;
    QTcpSocket* m_socket;
    QHostAddress m_address; // the peer's network (auth::addressGroup)
    QString m_account;      // the account the body counts against; empty: none
    bool m_countsAgainstAddress = true;
    State m_state = State::Head;
    HttpRequest m_request;
    const HttpListener::Route* m_route = nullptr;
    qint64 m_remaining = 0;
    bool m_keepAlive = true;
    std::unique_ptr<QTemporaryFile> m_spool;
    bool m_countsAsFileBody = false;
    bool m_countsAsNewcomer = false; // the file body is a newcomer's
    qint64 m_memoryReserved = 0;
    std::unique_ptr<QFile> m_sending;
    bool m_closeAfterSend = false;
    bool m_replying = false; // an answer on a kept connection is being sent
    qint64 m_windowBytes = 0; // body bytes since the window began
    qint64 m_bodyDeadlineMs = 0; // from m_bodyClock's start
    QElapsedTimer m_bodyClock;
    bool m_wrote = false; // the peer read some of the answer since the last tick
    QTimer m_timer;
};

HttpConnection::HttpConnection(HttpListener* listener, QTcpSocket* socket)
    : QObject(listener)
    , m_listener(listener)
    , m_socket(socket)
    , m_address(auth::addressGroup(socket->peerAddress()))
{
    m_listener->m_live.insert(this);
    m_socket->setParent(this);
    m_socket->setReadBufferSize(1024 * 1024);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimer);
    m_timer.start(m_listener->m_limits.headTimeoutMs);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        m_wrote = true;
        sendMore();
    });
    // Under TLS "bytesWritten" says what was encrypted; what went out on the
    // wire comes with this one.
    if (auto* ssl = qobject_cast<QSslSocket*>(m_socket))
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] {
            m_wrote = true;
            sendMore();
        });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        m_state = State::Closing;
        deleteLater();
    });
    if (m_socket->bytesAvailable())
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

void HttpConnection::onTimer()
{
    const auto& limits = m_listener->m_limits;
    switch (m_state) {
    case State::Answering:
        // Waiting for a worker costs the peer nothing; an answer it stops reading is cut off.
        if (!m_wrote && m_socket && (unsent(m_socket) > 0 || m_sending)) {
            qInfo().noquote() << "⚠️ HTTP-Verbindung" << m_address.toString() << "liest die Antwort nicht; getrennt";
            m_state = State::Closing;
            m_socket->abort();
            return;
        }
        m_wrote = false;
        m_timer.start(limits.writeStallMs);
        return;
    case State::Body: {
        const qint64 due = std::min<qint64>(m_remaining, qint64(limits.minBodyBytesPerSecond) * limits.bodyWindowMs / 1000);
        if (m_windowBytes < due || m_bodyClock.elapsed() >= m_bodyDeadlineMs) {
            qInfo().noquote() << "⚠️ HTTP-Anfrage von" << m_address.toString() << "kommt zu langsam an; abgebrochen";
            return refuse(408, QStringLiteral("Die Anfrage kam nicht vollständig an."));
        }
        m_windowBytes = 0;
        m_timer.start(std::min<qint64>(limits.bodyWindowMs, std::max<qint64>(1, m_bodyDeadlineMs - m_bodyClock.elapsed())));
        return;
    }
    case State::Head:
    case State::Closing:
        m_state = State::Closing;
        if (m_socket)
            m_socket->abort();
        return;
    }
}

HttpConnection::~HttpConnection()
{
    releaseBody();
    releaseAddress();
    m_listener->m_live.erase(this);
}

void HttpConnection::releaseAddress()
{
    if (std::exchange(m_countsAgainstAddress, false))
        m_listener->releaseAddress(m_address);
}

void HttpConnection::releaseBody()
{
    m_spool.reset();
    if (m_countsAsFileBody) {
        m_countsAsFileBody = false;
        --m_listener->m_fileBodies;
        m_listener->m_newcomerFileBodies -= std::exchange(m_countsAsNewcomer, false);
        if (--m_listener->m_fileBodiesPerAddress[m_address] <= 0)
            m_listener->m_fileBodiesPerAddress.remove(m_address);
        if (!m_account.isEmpty() && --m_listener->m_fileBodiesPerAccount[m_account] <= 0)
            m_listener->m_fileBodiesPerAccount.remove(m_account);
    }
    if (const qint64 reserved = std::exchange(m_memoryReserved, 0)) {
        m_listener->m_memoryBodies -= reserved;
        if (!m_account.isEmpty() && (m_listener->m_memoryBodiesPerAccount[m_account] -= reserved) <= 0)
            m_listener->m_memoryBodiesPerAccount.remove(m_account);
    }
    m_account.clear();
}

void HttpConnection::onReadyRead()
{
    if (m_state == State::Closing) {
        // A refused body still arriving is dropped unread until the socket closes.
        if (m_socket)
            m_socket->skip(m_socket->bytesAvailable());
        return;
    }
    while (m_state == State::Head || m_state == State::Body) {
        if (m_state == State::Head && !readHead())
            return;
        if (m_state == State::Body) {
            readBody();
            if (m_state == State::Body)
                return; // more to come
        }
    }
}

// True when a head was taken (the state moved on), false to wait for more.
bool HttpConnection::readHead()
{
    const auto& limits = m_listener->m_limits;
    const QByteArray peeked = m_socket->peek(limits.maxHead);
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    if (end < 0) {
        if (peeked.size() >= limits.maxHead)
            refuse(431, QStringLiteral("Die Kopfzeilen der Anfrage sind zu lang."));
        return false;
    }
    const QList<QByteArray> lines = peeked.left(end).split('\n');
    const QList<QByteArray> start = lines.front().trimmed().split(' ');
    if (start.size() != 3 || !start[2].startsWith("HTTP/1.")) {
        refuse(400, QStringLiteral("Die Anfrage ist unlesbar."));
        return false;
    }
    m_request = HttpRequest{};
    m_request.m_method = methodOf(start[0]);
    m_request.m_url = QUrl::fromEncoded(start[1], QUrl::StrictMode);
    m_request.m_remote = m_socket->peerAddress();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            refuse(400, QStringLiteral("Die Anfrage ist unlesbar."));
            return false;
        }
        m_request.m_headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    if (!m_request.m_url.isValid() || !start[1].startsWith('/')) {
        refuse(400, QStringLiteral("Die Adresse der Anfrage ist ungültig."));
        return false;
    }
    const QByteArray connection = m_request.value("Connection").toLower();
    m_keepAlive = start[2] == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");

    // A WebSocket upgrade goes on untouched, head included.
    if (m_request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0
        && m_request.method() == HttpRequest::Method::Get && m_listener->m_webSockets) {
        m_state = State::Closing;
        m_timer.stop();
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        disconnect(socket, nullptr, this, nullptr);
        // From here the WebSocket host bounds what the connection may hold.
        releaseAddress();
        socket->setReadBufferSize(kWebSocketHandoverBuffer);
        // The WebSocket made from it takes it over; a failed handshake leaves it here.
        socket->setParent(m_listener);
        connect(socket, &QTcpSocket::disconnected, socket, [socket, listener = m_listener] {
            if (socket->parent() == listener)
                socket->deleteLater();
        });
        std::erase_if(m_listener->m_upgrading, [](const QPointer<QTcpSocket>& s) { return !s; });
        m_listener->m_upgrading.emplace_back(socket);
        m_listener->m_webSockets->handleConnection(socket);
        deleteLater();
        return false;
    }
    m_socket->read(end + 4);

    if (!m_request.value("Transfer-Encoding").isEmpty()) {
        refuse(411, QStringLiteral("Die Anfrage braucht eine Längenangabe."));
        return false;
    }
    // The length is a plain run of digits, named once (or the same each
    // time): a sign, a second length or another notation could make a proxy
    // in front of the host read another body than the host does, and the
    // rest as a request of its own.
    QByteArray lengthText;
    bool lengthOk = true;
    bool lengthSeen = false;
    for (const auto& [name, value] : m_request.m_headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        if (lengthSeen && value != lengthText)
            lengthOk = false;
        lengthSeen = true;
        lengthText = value;
    }
    if (lengthSeen)
        lengthOk = lengthOk && !lengthText.isEmpty() && lengthText.size() <= 18
            && std::all_of(lengthText.begin(), lengthText.end(), [](char c) { return c >= '0' && c <= '9'; });
    const qint64 length = lengthSeen && lengthOk ? lengthText.toLongLong(&lengthOk) : 0;
    if (!lengthOk || length < 0) {
        refuse(400, QStringLiteral("Die Längenangabe der Anfrage ist ungültig."));
        return false;
    }
    m_request.m_bodySize = length;

    m_route = m_listener->find(m_request);
    if (!m_route) {
        answer(functions::HttpReply{404, "text/plain; charset=utf-8", "Nicht gefunden", {}, {}},
               m_keepAlive && length == 0);
        return false;
    }
    if (m_route->gate) {
        if (auto refused = m_route->gate(m_request)) {
            answer(*refused, m_keepAlive && length == 0);
            return false;
        }
    }
    if (length > m_route->maxBody) {
        refuse(413, QStringLiteral("Die Anfrage ist zu groß."));
        return false;
    }
    const QString account = length > 0 && m_route->account ? m_route->account(m_request) : QString();
    if (length > limits.memoryBody) {
        const bool newcomer = !account.isEmpty() && m_route->newcomer && m_route->newcomer(account);
        if (newcomer && length > limits.maxNewcomerBody) {
            refuse(413, QStringLiteral("Vor dem Beitritt zu einer Gemeinde sind nur Dateien bis %1 MiB möglich.")
                            .arg(limits.maxNewcomerBody / (1024 * 1024)));
            return false;
        }
        if (m_listener->m_fileBodies >= limits.maxFileBodies
            || m_listener->m_fileBodiesPerAddress.value(m_address) >= limits.maxFileBodiesPerAddress
            || (!account.isEmpty() && m_listener->m_fileBodiesPerAccount.value(account) >= limits.maxFileBodiesPerAccount)
            || (newcomer && m_listener->m_newcomerFileBodies >= limits.maxNewcomerFileBodies)) {
            busy(QStringLiteral("Gerade laufen zu viele Uploads. Bitte versuche es gleich noch einmal."));
            return false;
        }
        m_spool = std::make_unique<QTemporaryFile>(
            QDir(limits.spoolFolder.isEmpty() ? QDir::tempPath() : limits.spoolFolder).filePath(QStringLiteral("upload-XXXXXX")));
        if (!m_spool->open()) {
            m_spool.reset();
            refuse(507, QStringLiteral("Der Upload konnte nicht zwischengespeichert werden."));
            return false;
        }
        ++m_listener->m_fileBodies;
        m_countsAsNewcomer = newcomer;
        m_listener->m_newcomerFileBodies += newcomer;
        ++m_listener->m_fileBodiesPerAddress[m_address];
        if (!account.isEmpty())
            ++m_listener->m_fileBodiesPerAccount[account];
        m_account = account;
        m_countsAsFileBody = true;
        m_request.m_bodyFile = m_spool->fileName();
    } else if (length > 0) {
        if (m_listener->m_memoryBodies + length > limits.maxMemoryBodies
            || (!account.isEmpty()
                && m_listener->m_memoryBodiesPerAccount.value(account) + length > limits.maxMemoryBodiesPerAccount)) {
            busy(QStringLiteral("Der Dienst ist gerade ausgelastet. Bitte versuche es gleich noch einmal."));
            return false;
        }
        m_account = account;
        m_memoryReserved = length;
        m_listener->m_memoryBodies += length;
        if (!account.isEmpty())
            m_listener->m_memoryBodiesPerAccount[account] += length;
        m_request.m_body.reserve(length);
    }
    m_remaining = length;
    m_state = State::Body;
    m_windowBytes = 0;
    m_bodyDeadlineMs = m_listener->bodyDeadlineMs(length);
    m_bodyClock.start();
    m_timer.start(std::min<qint64>(limits.bodyWindowMs, m_bodyDeadlineMs));
    return true;
}

void HttpConnection::readBody()
{
    while (m_remaining > 0 && m_socket->bytesAvailable() > 0) {
        const QByteArray piece = m_socket->read(std::min<qint64>(m_remaining, kSendChunk));
        if (piece.isEmpty())
            break;
        m_remaining -= piece.size();
        m_windowBytes += piece.size();
        if (m_spool) {
            if (m_spool->write(piece) != piece.size()) {
                refuse(507, QStringLiteral("Der Upload konnte nicht zwischengespeichert werden."));
                return;
            }
        } else {
            m_request.m_body.append(piece);
        }
    }
    if (m_remaining > 0)
        return;
    if (m_spool)
        m_spool->flush();
    dispatch();
}

void HttpConnection::dispatch()
{
    m_state = State::Answering;
    m_timer.stop();
    const HttpListener::Route* route = m_route;
    if (route->before) {
        if (auto refused = route->before(m_request))
            return answer(*refused, m_keepAlive);
    }
    if (!route->workers) {
        answer(route->handler(m_request), m_keepAlive);
        return;
    }
    // The answer comes back through the listener's thread; a connection gone meanwhile gets none.
    QPointer<HttpConnection> self(this);
    auto request = std::make_shared<HttpRequest>(m_request);
    const auto run = [self, listener = m_listener, request, handler = route->handler] {
        functions::HttpReply reply = handler(*request);
        QMetaObject::invokeMethod(
            listener,
            [self, reply = std::move(reply)] {
                if (self)
                    self->answer(reply, self->m_keepAlive);
            },
            Qt::QueuedConnection);
    };
    // Waiting requests are served in turns per network; one that gives up
    // its place to another network's is told the host is busy.
    const auto refused = [self, listener = m_listener] {
        QMetaObject::invokeMethod(
            listener,
            [self] {
                if (self)
                    self->busy(QStringLiteral("Der Dienst ist gerade ausgelastet. Bitte versuche es gleich noch einmal."));
            },
            Qt::QueuedConnection);
    };
    HttpWorkers* workers = route->workersFor ? route->workersFor(m_request) : nullptr;
    if (!workers)
        workers = route->workers.get();
    const bool preferred = route->preferred && route->preferred(m_request);
    if (!workers->tryRun(run, m_address.toString(), refused, preferred))
        busy(QStringLiteral("Der Dienst ist gerade ausgelastet. Bitte versuche es gleich noch einmal."));
}

void HttpConnection::answer(const functions::HttpReply& reply, bool keepAlive)
{
    if (!m_socket || m_state == State::Closing)
        return;
    releaseBody();
    qint64 length = reply.body.size();
    if (!reply.file.isEmpty()) {
        m_sending = std::make_unique<QFile>(reply.file);
        if (!m_sending->open(QIODevice::ReadOnly)) {
            m_sending.reset();
            return answer(functions::HttpReply{404, "text/plain; charset=utf-8", "Nicht gefunden", {}, {}}, keepAlive);
        }
        length = m_sending->size();
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    m_socket->write(head);
    if (!m_sending)
        m_socket->write(reply.body);
    m_closeAfterSend = !keepAlive;
    m_replying = keepAlive;
    m_wrote = false;
    m_timer.start(m_listener->m_limits.writeStallMs);
    if (!keepAlive) {
        m_state = State::Closing;
        // A peer that keeps sending instead of reading the answer is cut off.
        QTimer::singleShot(5000, m_socket, [socket = m_socket] { socket->abort(); });
    }
    sendMore();
}

// Sends the next pieces of a file body, and finishes the request once all
// is written: the next request of a kept connection is read only once the
// answer before it went out, so a peer that sends many and reads none holds
// one answer, not all of them.
void HttpConnection::sendMore()
{
    if (!m_socket)
        return;
    if (m_sending) {
        while (unsent(m_socket) < 2 * kSendChunk && !m_sending->atEnd()) {
            const QByteArray piece = m_sending->read(kSendChunk);
            if (piece.isEmpty())
                break;
            m_socket->write(piece);
        }
        if (!m_sending->atEnd())
            return;
        m_sending.reset();
    }
    if (m_replying) {
        if (unsent(m_socket) == 0)
            finishRequest(); // else once the rest is written (bytesWritten comes back here)
    }
    else if (m_closeAfterSend && m_socket->bytesToWrite() == 0)
        m_socket->disconnectFromHost(); // else once the rest is written (bytesWritten comes back here)
}

void HttpConnection::finishRequest()
{
    m_replying = false;
    m_state = State::Head;
    m_route = nullptr;
    m_request = HttpRequest{};
    m_timer.start(m_listener->m_limits.headTimeoutMs);
    if (m_socket->bytesAvailable())
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

// ---- the listener ----

HttpListener::HttpListener(QObject* parent) : HttpListener(Limits{}, parent) { }

HttpListener::HttpListener(Limits limits, QObject* parent)
    : QObject(parent)
    , m_limits(std::move(limits))
{
    m_clock.start();
}

qint64 HttpListener::unsentBytes() const
{
    qint64 sum = 0;
    for (const HttpConnection* connection : m_live)
        sum += connection->unsentBytes();
    return sum;
}

HttpListener::~HttpListener()
{
    // Connections refer to the routes; they go first.
    while (!m_live.empty())
        delete *m_live.begin();
    for (QTcpSocket* socket : std::exchange(m_handshakes, {})) {
        socket->disconnect(this);
        delete socket;
    }
}

void HttpListener::route(HttpRequest::Method method, const QString& path, Handler handler, qint64 maxBody)
{
    Route r;
    r.method = method;
    r.path = path;
    r.handler = std::move(handler);
    r.maxBody = maxBody;
    route(std::move(r));
}

void HttpListener::route(Route route)
{
    m_routes.push_back(std::move(route));
}

const HttpListener::Route* HttpListener::find(const HttpRequest& request) const
{
    const QString path = request.url().path(QUrl::FullyEncoded);
    for (const auto& route : m_routes) {
        const bool matches = route.path.endsWith(u'/') ? path.startsWith(route.path) : path == route.path;
        if (matches && route.method == request.method())
            return &route;
    }
    return nullptr;
}

void HttpListener::sslSetup(const QSslConfiguration& configuration)
{
    m_tls = configuration;
}

// Takes every connection off the queue the moment it arrives, so that the
// queue never fills; the listener decides what to keep.
class HttpListener::Server : public QTcpServer {
public:
    explicit Server(HttpListener* listener) : QTcpServer(listener), m_listener(listener) { }

protected:
    void incomingConnection(qintptr descriptor) override { m_listener->incoming(descriptor); }

private:
    HttpListener* m_listener;
};

quint16 HttpListener::listen(const QHostAddress& address, quint16 port)
{
    if (m_server)
        return 0;
    m_server = new Server(this);
    // Out of file descriptors (or another hard error) the server pauses;
    // it resumes shortly, so that accepting never stops for good.
    connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        static QElapsedTimer lastLogged;
        if (!lastLogged.isValid() || lastLogged.elapsed() > 10'000) {
            qWarning().noquote() << "⚠️ Annehmen von Verbindungen gestört (Fehler" << int(error) << "); es geht gleich weiter";
            lastLogged.start();
        }
        QTimer::singleShot(200, m_server, [server = m_server] { server->resumeAccepting(); });
    });
    if (!m_server->listen(address, port)) {
        delete m_server;
        m_server = nullptr;
        return 0;
    }
    return m_server->serverPort();
}

qint64 HttpListener::bodyDeadlineMs(qint64 length) const
{
    const qint64 rate = std::max<qint64>(1, m_limits.bodyBytesPerSecond);
    const qint64 grown = m_limits.bodyGraceMs + (length / rate) * 1000 + (length % rate) * 1000 / rate;
    return std::max<qint64>(1, std::min<qint64>(m_limits.bodyTimeoutMs, grown));
}

bool HttpListener::claimAddress(const QHostAddress& address)
{
    int& count = m_perAddress[address];
    if (count >= m_limits.maxPerAddress) {
        if (count == 0)
            m_perAddress.remove(address);
        return false;
    }
    ++count;
    return true;
}

void HttpListener::releaseAddress(const QHostAddress& address)
{
    auto it = m_perAddress.find(address);
    if (it != m_perAddress.end() && --it.value() <= 0)
        m_perAddress.erase(it);
}

bool HttpListener::allowNewConnection(const QHostAddress& address)
{
    const double rate = std::max(1, m_limits.newConnectionsPerSecond);
    const double burst = std::max(1, m_limits.newConnectionsBurst);
    const qint64 now = m_clock.elapsed();
    // An address whose allowance has filled up again is forgotten, so that
    // the table holds only addresses of the last few seconds.
    if (m_newConnections.size() > 1024 && now - m_pruned > 1000) {
        m_pruned = now;
        for (auto it = m_newConnections.begin(); it != m_newConnections.end();) {
            if (it->left + double(now - it->at) * rate / 1000.0 >= burst)
                it = m_newConnections.erase(it);
            else
                ++it;
        }
    }
    auto it = m_newConnections.find(address);
    if (it == m_newConnections.end())
        it = m_newConnections.insert(address, Allowance{burst, now});
    it->left = std::min(burst, it->left + double(now - it->at) * rate / 1000.0);
    it->at = now;
    if (it->left < 1)
        return false;
    it->left -= 1;
    return true;
}

void HttpListener::incoming(qintptr descriptor)
{
    // A TLS socket does no TLS work before its handshake is started.
    QTcpSocket* socket = m_tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QHostAddress address = auth::addressGroup(socket->peerAddress());
    // Past its rate an address's connection is closed before it costs any
    // TLS work; logged once in a while.
    if (!allowNewConnection(address)) {
        static QElapsedTimer lastLogged;
        static int refused = 0;
        ++refused;
        if (!lastLogged.isValid() || lastLogged.elapsed() > 10'000) {
            qWarning().noquote() << "⚠️ Neue Verbindungen abgewiesen (" << refused << "), zuletzt von"
                                 << address.toString() << "– zu viele in kurzer Zeit";
            lastLogged.start();
            refused = 0;
        }
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A full set of handshakes makes room. The network holding the most
    // (the new one counted with its own) gives up its oldest, so that a
    // flood from a few networks ends its own handshakes, never those of a
    // member who holds fewer.
    if (m_tls && !m_handshakes.empty() && int(m_handshakes.size()) >= m_limits.maxHandshakes) {
        QHash<QHostAddress, int> held;
        for (QTcpSocket* pending : m_handshakes)
            ++held[auth::addressGroup(pending->peerAddress())];
        ++held[address];
        QTcpSocket* victim = nullptr;
        int most = 0;
        for (QTcpSocket* pending : m_handshakes) { // oldest first: ties give up their oldest
            const int count = held.value(auth::addressGroup(pending->peerAddress()));
            if (count > most) {
                most = count;
                victim = pending;
            }
        }
        static QElapsedTimer lastLogged;
        static int ended = 0;
        ++ended;
        if (!lastLogged.isValid() || lastLogged.elapsed() > 10'000) {
            qInfo().noquote() << "⚠️ TLS-Handschläge beendet (" << ended << "), zuletzt von"
                              << victim->peerAddress().toString() << ": zu viele Handschläge zugleich";
            lastLogged.start();
            ended = 0;
        }
        victim->abort(); // its disconnected() frees the place
        if (auto it = std::find(m_handshakes.begin(), m_handshakes.end(), victim); it != m_handshakes.end())
            m_handshakes.erase(it);
    }
    const bool full = int(m_live.size() + m_handshakes.size()) >= m_limits.maxConnections;
    if (full || !claimAddress(address)) {
        // Logged once in a while, not once per refused connection.
        static QElapsedTimer lastLogged;
        static int refused = 0;
        ++refused;
        if (!lastLogged.isValid() || lastLogged.elapsed() > 10'000) {
            qWarning().noquote() << "⚠️ Verbindungen abgewiesen (" << refused << "), zuletzt von" << address.toString()
                                 << (full ? "– der Dienst ist voll" : "– zu viele von dieser Adresse");
            lastLogged.start();
            refused = 0;
        }
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (m_tls)
        startHandshake(socket);
    else
        new HttpConnection(this, socket);
}

// The TLS handshake of one connection, with a deadline; only an encrypted
// connection becomes an HTTP connection.
void HttpListener::startHandshake(QTcpSocket* socket)
{
    auto* ssl = static_cast<QSslSocket*>(socket);
    const QHostAddress address = auth::addressGroup(ssl->peerAddress());
    m_handshakes.push_back(ssl);
    auto settled = std::make_shared<bool>(false); // dropped, or an HTTP connection
    auto drop = [this, ssl, address, settled] {
        if (std::exchange(*settled, true))
            return;
        ssl->disconnect(this);
        if (auto it = std::find(m_handshakes.begin(), m_handshakes.end(), ssl); it != m_handshakes.end())
            m_handshakes.erase(it);
        releaseAddress(address);
        ssl->abort();
        ssl->deleteLater();
    };
    QTimer::singleShot(m_limits.handshakeTimeoutMs, ssl, [drop, address, settled] {
        if (*settled)
            return; // it became an HTTP connection (or went) in time
        qInfo().noquote() << "⚠️ TLS-Handschlag von" << address.toString() << "nicht rechtzeitig beendet; getrennt";
        drop();
    });
    connect(ssl, &QSslSocket::encrypted, this, [this, ssl, settled] {
        auto it = std::find(m_handshakes.begin(), m_handshakes.end(), ssl);
        if (it == m_handshakes.end() || std::exchange(*settled, true))
            return;
        m_handshakes.erase(it);
        ssl->disconnect(this);
        new HttpConnection(this, ssl); // keeps the address's count
    });
    connect(ssl, &QAbstractSocket::disconnected, this, drop);
    connect(ssl, &QAbstractSocket::errorOccurred, this, drop);
    ssl->setSslConfiguration(*m_tls);
    ssl->setReadBufferSize(m_limits.maxHead);
    ssl->startServerEncryption();
}

HttpListener::Limits HttpListener::Limits::load(const QString& settingsPath, QStringList* problems)
{
    Limits limits;
    IniNumbers ini(settingsPath, problems);
    ini.read("http/maxConnections", limits.maxConnections);
    ini.read("http/maxConnectionsPerAddress", limits.maxPerAddress);
    ini.read("http/maxHandshakes", limits.maxHandshakes);
    ini.read("http/newConnectionsPerSecond", limits.newConnectionsPerSecond);
    ini.read("http/newConnectionsBurst", limits.newConnectionsBurst);
    ini.read("http/handshakeTimeoutMs", limits.handshakeTimeoutMs);
    ini.read("http/headTimeoutMs", limits.headTimeoutMs);
    ini.read("http/bodyWindowMs", limits.bodyWindowMs);
    ini.read("http/minBodyBytesPerSecond", limits.minBodyBytesPerSecond);
    ini.read("http/bodyTimeoutMs", limits.bodyTimeoutMs);
    ini.read("http/writeStallMs", limits.writeStallMs);
    ini.read("http/maxFileBodies", limits.maxFileBodies);
    ini.read("http/maxFileBodiesPerAddress", limits.maxFileBodiesPerAddress);
    ini.read("http/maxFileBodiesPerAccount", limits.maxFileBodiesPerAccount);
    ini.read("http/maxNewcomerFileBodies", limits.maxNewcomerFileBodies);
    qint64 newcomerMiB = limits.maxNewcomerBody / (1024 * 1024);
    ini.read("http/maxNewcomerBodyMiB", newcomerMiB);
    limits.maxNewcomerBody = newcomerMiB * 1024 * 1024;
    ini.read("http/bodyBytesPerSecond", limits.bodyBytesPerSecond);
    ini.read("http/bodyGraceMs", limits.bodyGraceMs);
    qint64 memoryMiB = limits.maxMemoryBodies / (1024 * 1024);
    ini.read("http/maxMemoryBodiesMiB", memoryMiB);
    limits.maxMemoryBodies = memoryMiB * 1024 * 1024;
    qint64 accountKiB = limits.maxMemoryBodiesPerAccount / 1024;
    ini.read("http/maxMemoryBodiesPerAccountKiB", accountKiB);
    limits.maxMemoryBodiesPerAccount = accountKiB * 1024;
    return limits;
}

void HttpListener::takeWebSockets(QObject* context, std::function<void(QWebSocket*, QTcpSocket*)> accept)
{
    if (!m_webSockets) {
        m_webSockets = new QWebSocketServer(QStringLiteral("brisvaner"), QWebSocketServer::NonSecureMode, this);
        m_webSockets->setHandshakeTimeout(m_limits.headTimeoutMs);
    }
    connect(m_webSockets, &QWebSocketServer::newConnection, context, [this, accept = std::move(accept)] {
        while (m_webSockets->hasPendingConnections()) {
            QWebSocket* webSocket = m_webSockets->nextPendingConnection();
            // The connection it was made from: the one with its peer's address and port.
            QTcpSocket* socket = nullptr;
            std::erase_if(m_upgrading, [&](const QPointer<QTcpSocket>& s) {
                if (!s)
                    return true;
                if (socket || s->peerPort() != webSocket->peerPort() || s->peerAddress() != webSocket->peerAddress())
                    return false;
                socket = s.data();
                return true;
            });
            accept(webSocket, socket);
        }
    });
}

} // namespace host
