#include "cache/Downloads.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

#include <memory>

namespace Downloads {

namespace {

QNetworkAccessManager& manager()
{
    thread_local QNetworkAccessManager* instance = new QNetworkAccessManager;
    return *instance;
}

} // namespace

bool isFetchable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QCoro::Task<Result> get(QUrl url, Limits limits, QIODevice* sink)
{
    Result result;
    if (!isFetchable(url)) {
        result.error = QStringLiteral("Nur http- und https-Adressen werden geladen.");
        co_return result;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(limits.timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager().get(request));

    qint64 received = 0;
    bool tooLarge = false;
    bool sinkFailed = false;
    auto take = [&] {
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (received > limits.maxBytes) {
            tooLarge = true;
            reply->abort();
            return;
        }
        if (!sink)
            result.data += chunk;
        else if (sink->write(chunk) != chunk.size()) {
            sinkFailed = true;
            reply->abort();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits.maxBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), take);

    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    if (!tooLarge && !sinkFailed)
        take();

    result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge)
        result.error = QStringLiteral("Die Datei ist zu groß.");
    else if (sinkFailed)
        result.error = sink->errorString();
    else if (result.httpStatus == 0 && reply->error() != QNetworkReply::NoError)
        result.error = reply->errorString();
    if (result.error)
        result.data.clear();
    co_return result;
}

} // namespace Downloads
