#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QIODevice;
class QNetworkAccessManager;

// The one engine for requests to outside addresses, with hard limits: http
// and https only, redirects only to http(s) and never from https down to
// http, at most `maxBytes` read and time-outs for the whole transfer and for
// silence between two packets.
namespace BoundedFetch {

struct Limits {
    qint64 maxBytes = 1024 * 1024;
    // The whole transfer; 0 for none.
    int timeoutMs = 10'000;
    // Silence between two packets; 0 for none.
    int inactivityTimeoutMs = 0;
    int maxRedirects = 5;
    // Stop at the limit and use what was read (a page head) instead of
    // failing.
    bool truncateAtLimit = false;
};

enum class Failure {
    None,
    Refused,         // not an http(s) address
    RedirectRefused, // a redirect to another scheme or down to http
    TooLarge,
    TimedOut,
    Transport,       // no HTTP response
    Sink,            // the sink took no more bytes
};

struct Result {
    // The transfer completed with a 2xx status.
    bool ok = false;
    int status = 0; // 0 without an HTTP response
    // The body, also of an HTTP error status; empty after a failure or when
    // it went to a sink.
    QByteArray body;
    QString contentType;
    QUrl finalUrl;
    Failure failure = Failure::None;
    QString errorString; // the reason of a failure, for diagnostics
};

struct Request {
    QUrl url;
    Limits limits;
    // POST when set (with `contentType`), GET otherwise.
    std::optional<QByteArray> postBody;
    QByteArray contentType;
    // With a sink the body is written there instead of into the result.
    QIODevice* sink = nullptr;
    // The manager that sends; the calling thread's own when none.
    QNetworkAccessManager* manager = nullptr;
};

// Sends `request`; `completion` runs exactly once on the calling thread,
// never inside this call, unless `context` (required) is destroyed first:
// the request is then aborted and nothing is called.
void send(const Request& request, QObject* context, std::function<void(const Result&)> completion);

// A GET with `manager`.
void get(QNetworkAccessManager& manager, const QUrl& url, const Limits& limits, QObject* context,
         std::function<void(const Result&)> completion);

bool isFetchable(const QUrl& url);

} // namespace BoundedFetch
