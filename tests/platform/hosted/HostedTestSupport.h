#pragma once

// Helpers of the hosted-service tests: a clock the test moves by hand, a
// wait for one asynchronous callback, and a fake Google issuer on loopback.

#include "TestSupport.h"
#include "platform/auth/AuthTypes.h"
#include "platform/auth/GoogleSignIn.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUrl>

#include <memory>
#include <optional>
#include <stdexcept>

class QHttpServer;

namespace hosted_test {

struct ManualClock {
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    auth::Clock clock()
    {
        return [this] { return now; };
    }
};

// Runs `start` with a callback and waits until that callback has run.
template <class T, class Start>
T waitFor(Start start)
{
    std::optional<T> result;
    start([&result](const T& value) { result.emplace(value); });
    if (!testing_support::waitUntil([&] { return result.has_value(); }, 20000))
        throw std::runtime_error("callback did not run");
    return *result;
}

// An OAuth issuer like Google's: authorisation with PKCE, token endpoint,
// key set; ID tokens signed with a fresh RSA key.
class FakeIssuer {
public:
    FakeIssuer();
    ~FakeIssuer();
    QUrl baseUrl() const;
    auth::GoogleSignIn::Config signInConfig(const QString& clientId) const;
    QString issuer() const { return baseUrl().toString(); }
    QUrl jwksUrl() const { return baseUrl().resolved(QUrl(QStringLiteral("/jwks"))); }
    // An ID token with the given claims over the defaults (iss, aud, sub, exp…).
    QString idToken(const QJsonObject& overrides = {}, bool foreignKey = false) const;
    // Follows the authorisation URL like a browser whose user agrees.
    static void browse(const QUrl& url);

    QString clientId = QStringLiteral("client-123.apps.example");
    QJsonObject profile; // claims of the signed-in Google user
    QDateTime now = QDateTime::currentDateTimeUtc();
    int tokenRequests = 0;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace hosted_test

namespace host {
class Host;
}

namespace hosted_test {

// A host on a fresh data folder with its clients connected; the clock is the
// test's own.
class HostFixture {
public:
    HostFixture();
    ~HostFixture();
    host::Host& host() { return *m_host; }
    QString dataPath(const QString& relative) const { return dir.filePath(QStringLiteral("data/") + relative); }

    testing_support::TempDir dir;
    ManualClock clock;

private:
    std::unique_ptr<host::Host> m_host;
};

// A plain HTTP GET on loopback: status and body.
std::pair<int, QByteArray> httpGet(const QUrl& url);

} // namespace hosted_test
