#pragma once

// The host's HTTP listener on loopback: download URLs of the file storage,
// the two server functions and the password-reset page. Handlers run on the
// listener's thread.

#include "platform/functions/ServerFunctions.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>

#include <functional>
#include <vector>

namespace host {

class HttpListener : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<functions::HttpReply(const QHttpServerRequest&)>;

    explicit HttpListener(QObject* parent = nullptr) : QAbstractHttpServer(parent) { }

    // `path` matches exactly, or as a prefix when it ends with "/".
    // Bodies over `maxBody` bytes are refused with 413.
    void route(QHttpServerRequest::Method method, const QString& path, Handler handler, qint64 maxBody = kMaxBody);

    static constexpr qint64 kMaxBody = 256 * 1024;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    static void reply(const QHttpServerRequest& request, QTcpSocket* socket, const functions::HttpReply& answer);
    struct Route {
        QHttpServerRequest::Method method;
        QString path;
        Handler handler;
        qint64 maxBody;
    };
    std::vector<Route> m_routes;
};

} // namespace host
