#pragma once

#include "core/AppError.h"
#include "core/utilities/BoundedFetch.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

// Brings a PDF to a local file: the disk cache "CachedPDFs" in the documents
// folder holds one copy per address (named by the SHA-256 of the address
// text as given, ".pdf"), reused for ever while it opens with at least one
// page and without a password. Only http(s) addresses are fetched; only a
// 2xx answer that is a readable PDF enters the cache, replacing the old copy
// as a whole. The download goes to a temporary file that never outlives the
// load. Nothing is logged; callers word the errors.
namespace LocalPDFLoader {

// Errors of the address and the transfer (domain "URLError").
enum UrlErrorCode { Cancelled = -999, BadURL = -1000, TimedOut = -1001, BadServerResponse = -1011, NotConnected = -1009 };
AppError urlError(int code, const QString& detail = {});
// Domain "LocalPDFLoader", code 1: "Die Datei ist keine lesbare PDF."
AppError notReadableError();

struct Limits {
    int requestTimeoutMs = 30'000;   // the longest wait for further data
    int resourceTimeoutMs = 120'000; // the whole transfer
    qint64 maxBytes = 512LL * 1024 * 1024;
};

struct Result {
    std::optional<QString> path;
    std::optional<AppError> error;
};

QString cacheFolder();
QString cacheFileName(const QString& urlString);
// Opens, has a page, not locked.
bool isUsablePdf(const QString& path);

QCoro::Task<Result> load(QString urlString, Limits limits = {});

} // namespace LocalPDFLoader

// Waits for one BoundedFetch answer inside a coroutine.
class FetchWaiter : public QObject {
    Q_OBJECT
public:
    BoundedFetch::Result result;
    void finish(const BoundedFetch::Result& r)
    {
        result = r;
        emit finished();
    }
signals:
    void finished();
};
