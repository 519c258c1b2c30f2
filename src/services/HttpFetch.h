#pragma once

#include "core/AppError.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

// Small HTTP requests of the account services, on the main thread: only
// http(s) addresses, with a time-out and a cap on the reply size.
namespace HttpFetch {

struct Reply {
    int status = 0;                 // 0 without an HTTP response
    QByteArray body;
    std::optional<AppError> error;  // transport failure, time-out, too large, not http(s)
};

using Completion = std::function<void(const Reply&)>;

constexpr qint64 defaultMaxBytes = 20 * 1024 * 1024;

// GET; the completion runs exactly once, on the main thread.
void get(const QUrl& url, int timeoutMs, Completion completion, qint64 maxBytes = defaultMaxBytes);
// POST of a JSON body.
void postJson(const QUrl& url, const QByteArray& json, int timeoutMs, Completion completion,
              qint64 maxBytes = defaultMaxBytes);

bool isWebUrl(const QUrl& url);

// The URL errors the services report.
AppError urlError(int code);

} // namespace HttpFetch
