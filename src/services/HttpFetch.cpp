#include "services/HttpFetch.h"

#include "services/DatabaseService.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace HttpFetch {

namespace {

QNetworkAccessManager& manager()
{
    static QNetworkAccessManager* instance = new QNetworkAccessManager(qApp);
    return *instance;
}

void run(QNetworkRequest request, const QByteArray* body, qint64 maxBytes, Completion completion)
{
    if (!isWebUrl(request.url())) {
        QMetaObject::invokeMethod(qApp, [completion] { completion({0, {}, urlError(-1000)}); }, Qt::QueuedConnection);
        return;
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = body ? manager().post(request, *body) : manager().get(request);
    auto tooLarge = std::make_shared<bool>(false);
    auto check = [reply, maxBytes, tooLarge] {
        if (reply->bytesAvailable() > maxBytes || reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes) {
            *tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, check);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completion, tooLarge] {
        reply->deleteLater();
        Reply result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*tooLarge) {
            result.error = urlError(-1103);
        }
        else if (reply->error() == QNetworkReply::OperationCanceledError) {
            result.error = urlError(-1001);
        }
        else if (reply->error() != QNetworkReply::NoError && result.status == 0) {
            qInfo().noquote() << "⚠️ HTTP-Anfrage fehlgeschlagen: " + reply->errorString();
            result.error = urlError(-1004);
        }
        else {
            result.body = reply->readAll();
        }
        completion(result);
    });
}

QNetworkRequest request(const QUrl& url, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    return request;
}

} // namespace

bool isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

AppError urlError(int code)
{
    const auto make = [code](const char* text) {
        return AppError {QStringLiteral("URLError"), code, QString::fromUtf8(text)};
    };
    switch (code) {
    case -999:
        return make("Der Vorgang wurde abgebrochen.");
    case -1001:
        return make("Zeitüberschreitung bei der Anfrage.");
    case -1004:
        return make("Keine Verbindung zum Server möglich.");
    case -1016:
        return make("Die Daten konnten nicht verarbeitet werden.");
    case -1103:
        return make("Die Antwort des Servers ist zu groß.");
    default:
        return DatabaseService::urlError(code);
    }
}

void get(const QUrl& url, int timeoutMs, Completion completion, qint64 maxBytes)
{
    run(request(url, timeoutMs), nullptr, maxBytes, std::move(completion));
}

void postJson(const QUrl& url, const QByteArray& json, int timeoutMs, Completion completion, qint64 maxBytes)
{
    QNetworkRequest req = request(url, timeoutMs);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    run(req, &json, maxBytes, std::move(completion));
}

} // namespace HttpFetch
