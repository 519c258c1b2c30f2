/*
 * Runs one request to its end on the calling thread. The byte array form wraps its data in a
 * buffer and hands it to the device form, which spins a local event loop until the reply finishes
 * or the timer aborts it.
 */
#include "platform/net/BlockingHttp.h"

#include "platform/net/TlsTrust.h"

#include <QBuffer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTimer>

namespace net {

HttpAnswer blockingRequest(QNetworkRequest request, const QByteArray& verb, const QByteArray& body, int timeoutMs,
                           const std::function<void(qint64, qint64)>& uploadProgress)
{
    QBuffer data;
    data.setData(body);
    data.open(QIODevice::ReadOnly);
    // A GET passes no device, so its `body` is ignored. The buffer may live on this stack because
    // the call returns only after the transfer is over.
    return blockingRequest(std::move(request), verb, verb == "GET" ? nullptr : &data, timeoutMs, uploadProgress);
}

HttpAnswer blockingRequest(QNetworkRequest request, const QByteArray& verb, QIODevice* body, int timeoutMs,
                           const std::function<void(qint64, qint64)>& uploadProgress)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A body of known size is sent as it is read, never gathered in memory first.
    if (body && !body->isSequential())
        request.setHeader(QNetworkRequest::ContentLengthHeader, body->size() - body->pos());
    QNetworkAccessManager manager;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    TlsTrust::watch(reply);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Aborting also emits finished, so a timeout leaves the loop the same way as an answer does.
    QObject::connect(&timeout, &QTimer::timeout, reply, &QNetworkReply::abort);
    if (uploadProgress) {
        QObject::connect(reply, &QNetworkReply::uploadProgress, &timeout, [&](qint64 sent, qint64 total) {
            timeout.start(timeoutMs);
            // A total of 0 or -1 (unknown) restarts the timer but is not reported.
            if (total > 0)
                uploadProgress(sent, total);
        });
    }
    timeout.start(timeoutMs);
    // A reply that has already finished will not signal again, and the loop would wait forever.
    if (!reply->isFinished())
        loop.exec();
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll().left(1024 * 1024);
    answer.error = reply->error();
    delete reply;
    return answer;
}

} // namespace net
