#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>

// Fetches of outside addresses for the media caches: http and https only,
// with an inactivity time-out and a size cap, both checked while the bytes
// arrive.
namespace Downloads {

struct Limits {
    qint64 maxBytes = 25 * 1024 * 1024;
    int timeoutMs = 30'000;
};

struct Result {
    QByteArray data;              // the body, unless it went to a sink
    int httpStatus = 0;           // 0 when no HTTP response arrived
    std::optional<QString> error; // transport failure, time-out, size cap, refused address

    bool succeeded() const { return !error && httpStatus >= 200 && httpStatus <= 299; }
};

// Only absolute http and https addresses with a host are ever fetched.
bool isFetchable(const QUrl& url);

// Fetches `url`. With a `sink` the body is written there instead of `data`.
// An HTTP error status is a result, not an error.
QCoro::Task<Result> get(QUrl url, Limits limits = {}, QIODevice* sink = nullptr);

} // namespace Downloads
