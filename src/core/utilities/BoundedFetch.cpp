/*
 * Runs one HTTP request asynchronously under limits on size, time and redirects, and reports the
 * outcome through a callback. send() checks the address, starts the reply and connects handlers to
 * its signals; arriving bytes pass through `take`, and every reported outcome of a started request
 * passes through `finish`. The handlers share one State object, whose `done` flag lets only the
 * first outcome count. The calling thread needs a running event loop.
 */
#include "core/utilities/BoundedFetch.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace BoundedFetch {

namespace {

// A manager may be used only from the thread it belongs to, so a single static one would not do.
QNetworkAccessManager& threadManager()
{
    // One per thread that fetches; lives as long as the process.
    thread_local QNetworkAccessManager* instance = new QNetworkAccessManager;
    return *instance;
}

bool isDowngrade(const QUrl& from, const QUrl& to)
{
    return from.scheme().compare(u"https", Qt::CaseInsensitive) == 0
        && to.scheme().compare(u"http", Qt::CaseInsensitive) == 0;
}

// Whether the reply ended without a usable HTTP answer: no status, or a
// failure of the connection rather than an HTTP error status.
bool isTransportFailure(const QNetworkReply& reply, int status)
{
    // Qt numbers connection and proxy errors below ContentAccessDenied and HTTP errors from there
    // on. A 404 is therefore an answer, while a connection lost in the middle of a 200 is a
    // transport failure.
    const QNetworkReply::NetworkError error = reply.error();
    return status == 0 ? error != QNetworkReply::NoError
                       : error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

const QString kRefused = QStringLiteral("Nur http- und https-Adressen werden geladen.");
const QString kTimedOut = QStringLiteral("Zeitüberschreitung bei der Anfrage.");

} // namespace

bool isFetchable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

void send(const Request& request, QObject* context, std::function<void(const Result&)> completion)
{
    if (!isFetchable(request.url)) {
        Result refused;
        refused.failure = Failure::Refused;
        refused.errorString = kRefused;
        // Deferred to the event loop so that the completion does not run inside send(); the timer
        // call is dropped if `context` dies first.
        QTimer::singleShot(0, context, [completion, refused] { completion(refused); });
        return;
    }
    const Limits limits = request.limits;
    QNetworkRequest networkRequest(request.url);
    // With this policy Qt waits at each redirect until redirectAllowed is emitted, which gives the
    // handler below its chance to refuse.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::UserVerifiedRedirectPolicy);
    networkRequest.setMaximumRedirectsAllowed(limits.maxRedirects);
    networkRequest.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Brisvaner/" BRISVANER_VERSION));
    if (limits.inactivityTimeoutMs > 0)
        networkRequest.setTransferTimeout(limits.inactivityTimeoutMs);
    if (!request.contentType.isEmpty())
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
    QNetworkAccessManager& manager = request.manager ? *request.manager : threadManager();
    QNetworkReply* reply = request.postBody ? manager.post(networkRequest, *request.postBody)
                                            : manager.get(networkRequest);

    struct State {
        QByteArray body;
        qint64 received = 0;
        QUrl currentUrl;
        bool done = false;
        QMetaObject::Connection contextGone;
    };
    // Shared because the handlers are copies held by separate connections and must see the same
    // byte count and `done` flag.
    auto state = std::make_shared<State>();
    state->currentUrl = request.url;
    QPointer<QObject> guard(context);
    // Ends the transfer once; the completion is the last thing it does.
    auto finish = [reply, state, guard, completion](Failure failure, const QString& why) {
        if (state->done)
            return;
        // Set before abort(), which can emit `finished` at once; disconnecting the reply below
        // guards against the same re-entry.
        state->done = true;
        QObject::disconnect(state->contextGone);
        Result result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        result.finalUrl = reply->url();
        result.failure = failure;
        result.errorString = why;
        if (failure == Failure::None) {
            // An HTTP error status also comes here: a 404 keeps its body and has Failure::None,
            // but `ok` stays false.
            result.body = std::move(state->body);
            result.ok = result.status >= 200 && result.status <= 299;
        }
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
        if (guard)
            completion(result);
    };

    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, state, finish](const QUrl& target) {
        // Compared with the previous hop, not the first address: http to https to http is refused
        // at the last step.
        if (!isFetchable(target) || isDowngrade(state->currentUrl, target)) {
            finish(Failure::RedirectRefused, QStringLiteral("Die Weiterleitung führt zu einer nicht erlaubten Adresse."));
            return;
        }
        state->currentUrl = target;
        emit reply->redirectAllowed();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limits, finish] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Fails early on the declared length; a body without one is still caught while reading.
        if (!limits.truncateAtLimit && length.isValid() && length.toLongLong() > limits.maxBytes)
            finish(Failure::TooLarge, QStringLiteral("Die Datei ist zu groß."));
    });
    // Moves what arrived into the body or the sink, up to the limit; false
    // when that ended the transfer.
    QIODevice* sink = request.sink;
    // With maxBytes 1000, 900 received and 300 waiting, it reads 100 and finds 200 left over,
    // which ends the transfer. A body of exactly 1000 passes. The sink is held as a bare pointer
    // and must outlive the transfer.
    auto take = [reply, state, sink, limits, finish] {
        const QByteArray chunk = reply->read(qMax<qint64>(limits.maxBytes - state->received, 0));
        state->received += chunk.size();
        if (!sink) {
            state->body += chunk;
        }
        else if (sink->write(chunk) != chunk.size()) {
            finish(Failure::Sink, sink->errorString());
            return false;
        }
        if (reply->bytesAvailable() > 0) {
            if (limits.truncateAtLimit)
                finish(Failure::None, {});
            else
                finish(Failure::TooLarge, QStringLiteral("Die Datei ist zu groß."));
            return false;
        }
        return true;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, take, finish] {
        // Collects bytes still buffered at the end; false means `finish` has already run.
        if (!take())
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Must come before the transport test, which would also match this error code.
        if (reply->error() == QNetworkReply::OperationCanceledError) // the inactivity time-out
            finish(Failure::TimedOut, kTimedOut);
        else if (isTransportFailure(*reply, status))
            finish(Failure::Transport, reply->errorString());
        else
            finish(Failure::None, {});
    });
    if (limits.timeoutMs > 0) {
        // As a child of the reply, the timer goes away with it.
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [finish] { finish(Failure::TimedOut, kTimedOut); });
        timer->start(limits.timeoutMs);
    }
    // Bypasses `finish`, so no completion is called.
    state->contextGone = QObject::connect(context, &QObject::destroyed, reply, [reply, state] {
        state->done = true;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    });
}

void get(QNetworkAccessManager& manager, const QUrl& url, const Limits& limits, QObject* context,
         std::function<void(const Result&)> completion)
{
    Request request;
    request.url = url;
    request.limits = limits;
    request.manager = &manager;
    send(request, context, std::move(completion));
}

} // namespace BoundedFetch
