/*
 * Collects the bytes of each connection until a whole request is there, counts it and asks the
 * handler for the answer. An answer is sent and the connection closed; without one the socket is
 * parked until release(). All of this runs in slots, so the test has to keep its event loop
 * turning while a client waits.
 */
#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for tests. Either fixed routes (a
// status and body per path, 404 elsewhere) or a handler that gives the whole
// raw response for a request target, or none to hold the request open until
// the test releases it. Requests are counted per path.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <optional>

class LoopbackHttpServer : public QObject {
public:
    using Handler = std::function<std::optional<QByteArray>(const QByteArray& target)>;

    struct Response {
        int status = 200;
        QByteArray body;
    };

    // Answers from the routes.
    LoopbackHttpServer()
        : LoopbackHttpServer([this](const QByteArray& target) -> std::optional<QByteArray> {
            // The lookup ignores the query string.
            const Response route = m_routes.value(pathOf(target), Response{404, "not found"});
            return response(route.status, "application/octet-stream", route.body);
        })
    {
    }

    explicit LoopbackHttpServer(Handler handler)
        : m_handler(std::move(handler))
    {
        // No port is given, so the system picks a free one and several servers can run side by
        // side; url() reads it back.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, hence the loop.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRequest(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    void route(const QString& path, Response response) { m_routes.insert(path, std::move(response)); }

    // The path must begin with a slash. It is filled in last, so a percent sign in it is not taken
    // for a placeholder.
    QUrl url(const QString& pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery));
    }

    int requests(const QString& path) const { return m_counts.value(path); }
    int requestCount() const { return m_total; }
    // Includes held requests whose client has since hung up.
    int heldCount() const { return int(m_held.size()); }
    // The request line and headers, and the body, of the last request.
    const QByteArray& lastHead() const { return m_lastHead; }
    const QByteArray& lastBody() const { return m_lastBody; }

    // Answers every held request with `response`.
    void release(const QByteArray& response)
    {
        // The list is emptied before sending, so no request is answered twice. Sockets deleted
        // meanwhile have become null and are skipped.
        for (const QPointer<QTcpSocket>& socket : std::exchange(m_held, {})) {
            if (socket)
                send(socket, response);
        }
    }

    // Each extra header must end with its own CRLF, as the blank line follows directly.
    static QByteArray response(int status, const QByteArray& contentType, const QByteArray& body,
                               const QByteArray& extraHeaders = {})
    {
        return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + contentType
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders
            + "\r\n" + body;
    }

    static QByteArray redirect(const QByteArray& location)
    {
        return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }

private:
    static QString pathOf(const QByteArray& target) { return QUrl(QString::fromLatin1(target)).path(); }

    void onRequest(QTcpSocket* socket)
    {
        // A request may arrive in pieces, so each socket keeps what it has received so far.
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QByteArray head = buffer.left(headEnd);
        // Header names may come in any case, so the search uses a lower-case copy; positions are
        // the same in both. 15 is the length of "content-length:".
        const qsizetype lengthAt = head.toLower().indexOf("content-length:");
        const qsizetype length = lengthAt < 0 ? 0 : head.mid(lengthAt + 15).split('\r').value(0).trimmed().toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        m_lastHead = head;
        m_lastBody = buffer.mid(headEnd + 4, length);
        const QByteArray target = buffer.split(' ').value(1);
        // Ends the life of the entry that buffer refers to, so head, body and target are copied
        // out before.
        m_buffers.remove(socket);
        ++m_total;
        m_counts[pathOf(target)] += 1;
        if (const std::optional<QByteArray> answer = m_handler(target))
            send(socket, *answer);
        else
            m_held << socket;
    }

    static void send(QTcpSocket* socket, const QByteArray& response)
    {
        socket->write(response);
        // Closes only after the written bytes have gone out.
        socket->disconnectFromHost();
    }

    Handler m_handler;
    QTcpServer m_server;
    QHash<QString, Response> m_routes;
    QHash<QString, int> m_counts;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_held;
    QByteArray m_lastHead;
    QByteArray m_lastBody;
    int m_total = 0;
};
