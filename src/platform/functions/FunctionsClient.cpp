/*
 * Posts JSON to named functions below one base address and reports each outcome through a
 * callback. post() takes the address from url(), and its finished handler turns the network reply
 * into a Response that the callback receives.
 */
#include "platform/functions/FunctionsClient.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace functions {

namespace {
constexpr qint64 kMaxReply = 1 << 20;
} // namespace

FunctionsClient::FunctionsClient(QUrl baseUrl, QObject* parent)
    : QObject(parent)
    , m_baseUrl(std::move(baseUrl))
    , m_network(new QNetworkAccessManager(this))
{
}

QUrl FunctionsClient::url(const QString& name) const
{
    QUrl result = m_baseUrl;
    QString path = result.path();
    // Base paths with and without a closing slash give the same result: "/api" and "/api/" both
    // become "/api/name".
    if (!path.endsWith(u'/'))
        path += u'/';
    result.setPath(path + name);
    return result;
}

void FunctionsClient::post(const QString& name, const QJsonObject& body, const QString& bearerToken,
                           Callback completion, int timeoutMs)
{
    QNetworkRequest request(url(name));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!bearerToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearerToken.toUtf8());
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // With this as context, the connection ends with the client, so a late reply does not call
    // back into a destroyed one.
    connect(reply, &QNetworkReply::finished, this, [reply, completion] {
        reply->deleteLater();
        Response response;
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An object cut off at kMaxReply bytes no longer parses, which leaves body unset while
        // status still holds the HTTP result.
        const auto doc = QJsonDocument::fromJson(reply->read(kMaxReply));
        if (doc.isObject())
            response.body = doc.object();
        // HTTP errors still carry a reply; only a missing reply is a transport error.
        if (response.status == 0)
            response.transportError = reply->errorString();
        completion(response);
    });
}

} // namespace functions
