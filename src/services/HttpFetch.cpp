/*
 * Sends GET and JSON POST requests through BoundedFetch and turns the outcome into a Reply. get
 * and postJson only describe the request; run sets the limits, translates a failure into an error
 * code and calls the completion, and urlError supplies the German text for the code.
 */
#include "services/HttpFetch.h"

#include "core/utilities/BoundedFetch.h"
#include "services/DatabaseService.h"

#include <QCoreApplication>

namespace HttpFetch {

namespace {

// timeoutMs becomes the inactivity limit and not the total one, so it measures pauses in the
// transfer, not its length.
void run(BoundedFetch::Request request, int timeoutMs, qint64 maxBytes, Completion completion)
{
    request.limits.maxBytes = maxBytes;
    request.limits.timeoutMs = 0;
    request.limits.inactivityTimeoutMs = timeoutMs;
    // The request is tied to the application and not to an object of the caller, so the completion
    // has to guard whatever it captures.
    BoundedFetch::send(request, qApp, [completion](const BoundedFetch::Result& result) {
        Reply reply;
        // Status and body are copied for failures too, so a caller has to check error before it
        // uses the body.
        reply.status = result.status;
        reply.body = result.body;
        // There is no default branch, so the compiler can warn when a new kind of failure is not
        // handled here.
        switch (result.failure) {
        case BoundedFetch::Failure::None:
            break;
        case BoundedFetch::Failure::Refused:
        case BoundedFetch::Failure::RedirectRefused:
            reply.error = urlError(-1000);
            break;
        case BoundedFetch::Failure::TooLarge:
        case BoundedFetch::Failure::Sink:
            reply.error = urlError(-1103);
            break;
        case BoundedFetch::Failure::TimedOut:
            reply.error = urlError(-1001);
            break;
        case BoundedFetch::Failure::Transport:
            qInfo().noquote() << "⚠️ HTTP-Anfrage fehlgeschlagen: " + result.errorString;
            reply.error = urlError(-1004);
            break;
        }
        completion(reply);
    });
}

} // namespace

bool isWebUrl(const QUrl& url)
{
    return BoundedFetch::isFetchable(url);
}

// Has its own texts for the codes listed and leaves the others to DatabaseService; the -1000 that
// run sets for a refused address takes that way.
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
    BoundedFetch::Request request;
    request.url = url;
    run(std::move(request), timeoutMs, maxBytes, std::move(completion));
}

void postJson(const QUrl& url, const QByteArray& json, int timeoutMs, Completion completion, qint64 maxBytes)
{
    BoundedFetch::Request request;
    request.url = url;
    request.postBody = json;
    request.contentType = QByteArrayLiteral("application/json");
    run(std::move(request), timeoutMs, maxBytes, std::move(completion));
}

} // namespace HttpFetch
