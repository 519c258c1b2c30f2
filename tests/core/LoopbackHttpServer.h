/*
 * Accepts connections on a local port, collects each request up to the end of its head and passes
 * the path to a handler. The handler's answer is written at once and the connection closed;
 * without one, the socket joins a list that release answers later. All of this runs in signal
 * handlers, so a test has to keep its event loop turning for a request to move on.
 */
#pragma once

// A tiny HTTP server on 127.0.0.1 for tests: one canned answer per path, or
// an answer held back until the test releases it.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <optional>

class LoopbackHttpServer : public QObject {
public:
    // The whole raw response for a path; none holds the request open.
    using Handler = std::function<std::optional<QByteArray>(const QByteArray& path)>;

    explicit LoopbackHttpServer(Handler handler)
        : m_handler(std::move(handler))
    {
        // No port is given, so the system picks a free one; url() reads it back.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, hence the loop.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRequest(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // `path` is appended right after the port and has to start with a slash.
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    int requestCount() const { return m_requests; }
    // Sockets whose client has gone still count until the next release.
    int heldCount() const { return int(m_held.size()); }

    // Answers every held request with `response`.
    void release(const QByteArray& response)
    {
        // The list is emptied before the first send, so requests held from then on join a new list
        // and wait for the next release.
        for (const QPointer<QTcpSocket>& socket : std::exchange(m_held, {})) {
            if (socket)
                send(socket, response);
        }
    }

    // Each line in `extraHeaders` must end with its own CRLF, because the blank line that closes
    // the head follows directly.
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
    void onRequest(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        // TCP may deliver the head in pieces; the handler is asked only once the blank line has
        // arrived.
        if (!buffer.contains("\r\n\r\n"))
            return;
        // The second word of the request line: "GET /page HTTP/1.1" gives "/page".
        const QByteArray path = buffer.split(' ').value(1);
        // Ends the life of the `buffer` reference, so the path has to be copied out before.
        m_buffers.remove(socket);
        ++m_requests;
        if (const std::optional<QByteArray> answer = m_handler(path))
            send(socket, *answer);
        else
            m_held << socket;
    }

    static void send(QTcpSocket* socket, const QByteArray& response)
    {
        socket->write(response);
        // Closes only after the pending bytes are written.
        socket->disconnectFromHost();
    }

    Handler m_handler;
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    // Guarded pointers, as a socket deletes itself on disconnect and may be gone before release.
    QList<QPointer<QTcpSocket>> m_held;
    int m_requests = 0;
};
