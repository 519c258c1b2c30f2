#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

// One GET of outside content with hard limits: http and https only, redirects
// only to http(s) and never from https down to http, at most `maxBytes` read
// and the whole transfer within `timeoutMs`.
namespace BoundedFetch {

struct Limits {
    qint64 maxBytes = 1024 * 1024;
    int timeoutMs = 10'000;
    int maxRedirects = 5;
    // Stop at the limit and use what was read (a page head) instead of
    // failing.
    bool truncateAtLimit = false;
};

struct Result {
    bool ok = false;
    int status = 0;
    QByteArray body;
    QString contentType;
    QUrl finalUrl;
};

// Fetches `url` with `manager`; `completion` runs exactly once on the
// manager's thread, unless `context` (required) is destroyed first: the
// request is then aborted and nothing is called.
void get(QNetworkAccessManager& manager, const QUrl& url, const Limits& limits, QObject* context,
         std::function<void(const Result&)> completion);

bool isFetchable(const QUrl& url);

} // namespace BoundedFetch
