#pragma once

// One HTTP exchange with a network host, waited for on the calling worker
// thread (a network manager and event loop of its own). Redirects are never
// followed; the answer's body is capped at 1 MiB.

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <functional>

namespace net {

struct HttpAnswer {
    int status = 0; // 0: no answer arrived
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// `timeoutMs` ends a transfer that stays silent that long; upload progress
// restarts it and is reported to `uploadProgress` when given.
HttpAnswer blockingRequest(QNetworkRequest request, const QByteArray& verb, const QByteArray& body, int timeoutMs,
                           const std::function<void(qint64 sent, qint64 total)>& uploadProgress = {});
// The same with a body read from `body` (open for reading, from its current
// position to its end; nothing for none) as the transfer goes.
HttpAnswer blockingRequest(QNetworkRequest request, const QByteArray& verb, QIODevice* body, int timeoutMs,
                           const std::function<void(qint64 sent, qint64 total)>& uploadProgress = {});

} // namespace net
