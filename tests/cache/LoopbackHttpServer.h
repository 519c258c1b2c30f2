/*
 * Collects the bytes of each connection until the request header is complete, counts the path,
 * sends the routed reply and closes. Everything runs in signal handlers, so a test must keep the
 * event loop turning while it waits.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A tiny HTTP/1.1 server on 127.0.0.1 for download tests: each path answers
// with a fixed status and body; every request is counted per path.
class LoopbackHttpServer : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray body;
    };

    LoopbackHttpServer()
    {
        // Port 0 lets the system pick a free port, which url() then reads.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

    void route(const QString& path, Response response) { m_routes.insert(path, std::move(response)); }
    QUrl url(const QString& pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery));
    }
    int requests(const QString& path) const { return m_counts.value(path); }

private:
    void serve(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        // A header may arrive in pieces; the blank line marks its end.
        if (!buffer.contains("\r\n\r\n"))
            return;
        // From "GET /a.jpg?t=1 HTTP/1.1" this takes "/a.jpg?t=1", and path() below leaves
        // "/a.jpg".
        const QByteArray target = buffer.split(' ').value(1);
        const QString path = QUrl(QString::fromLatin1(target)).path();
        m_counts[path] += 1;
        // Ends the life of the buffer reference above.
        m_buffers.remove(socket);
        const Response response = m_routes.value(path, Response { 404, "not found" });
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\nContent-Length: "
            + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n" + response.body;
        socket->write(reply);
        // Closes only after the pending reply is sent.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QString, Response> m_routes;
    QHash<QString, int> m_counts;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
