#include "core/utilities/BoundedFetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace BoundedFetch {

bool isFetchable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

void get(QNetworkAccessManager& manager, const QUrl& url, const Limits& limits, QObject* context,
         std::function<void(const Result&)> completion)
{
    if (!isFetchable(url)) {
        QTimer::singleShot(0, context, [completion] { completion(Result{}); });
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(limits.maxRedirects);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Brisvaner/" BRISVANER_VERSION));
    QNetworkReply* reply = manager.get(request);

    struct State {
        QByteArray body;
        bool done = false;
        QMetaObject::Connection contextGone;
    };
    auto state = std::make_shared<State>();
    QPointer<QObject> guard(context);
    auto finish = [reply, state, guard, completion](bool ok) {
        if (state->done)
            return;
        state->done = true;
        QObject::disconnect(state->contextGone);
        Result result;
        result.ok = ok;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        result.finalUrl = reply->url();
        if (ok)
            result.body = state->body;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
        if (guard)
            completion(result);
    };

    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, url](const QUrl& target) {
        const bool downgrade = url.scheme().compare(u"https", Qt::CaseInsensitive) == 0
            && target.scheme().compare(u"http", Qt::CaseInsensitive) == 0;
        if (isFetchable(target) && !downgrade)
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    // Reads what arrived, up to the limit; true when more than the limit came.
    auto take = [reply, state, limits] {
        const qint64 room = qMax<qint64>(limits.maxBytes - state->body.size(), 0);
        state->body += reply->read(room);
        return reply->bytesAvailable() > 0;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [take, limits, finish] {
        if (take())
            finish(limits.truncateAtLimit);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, take, limits, finish] {
        if (take()) {
            finish(limits.truncateAtLimit);
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        finish(reply->error() == QNetworkReply::NoError && status >= 200 && status < 300);
    });
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [finish] { finish(false); });
    timer->start(limits.timeoutMs);
    state->contextGone = QObject::connect(context, &QObject::destroyed, reply, [reply, state] {
        state->done = true;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    });
}

} // namespace BoundedFetch
