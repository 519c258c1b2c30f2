#include "platform/host/HttpListener.h"

#include <QHttpServerResponder>
#include <QJsonObject>
#include <QMetaMethod>

namespace host {

void HttpListener::reply(const QHttpServerRequest& request, QTcpSocket* socket, const functions::HttpReply& answer)
{
    auto responder = makeResponder(request, socket);
    responder.write(answer.body, answer.contentType, QHttpServerResponder::StatusCode(answer.status));
}

void HttpListener::route(QHttpServerRequest::Method method, const QString& path, Handler handler, qint64 maxBody)
{
    m_routes.push_back(Route{method, path, std::move(handler), maxBody});
}

bool HttpListener::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // A WebSocket upgrade goes to whoever takes them; saying "handled"
    // without an answer lets the server hand the socket over.
    static const QMetaMethod takesWebSockets = QMetaMethod::fromSignal(&QAbstractHttpServer::newWebSocketConnection);
    if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0 && isSignalConnected(takesWebSockets))
        return true;
    const QString path = request.url().path(QUrl::FullyEncoded);
    for (const auto& route : m_routes) {
        const bool matches = route.path.endsWith(u'/') ? path.startsWith(route.path) : path == route.path;
        if (!matches || route.method != request.method())
            continue;
        if (request.body().size() > route.maxBody) {
            reply(request, socket,
                  functions::HttpReply::json(413, QJsonObject{{QStringLiteral("ok"), false},
                                                              {QStringLiteral("error"),
                                                               QStringLiteral("Die Anfrage ist zu groß.")}}));
            return true;
        }
        reply(request, socket, route.handler(request));
        return true;
    }
    return false;
}

void HttpListener::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    reply(request, socket, functions::HttpReply{404, "text/plain; charset=utf-8", "Nicht gefunden"});
}

} // namespace host
