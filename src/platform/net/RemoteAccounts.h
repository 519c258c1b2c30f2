#pragma once

// Accounts over the network: the host answers the account calls of its
// members' apps on "/accounts/v1/<call>" (JSON in, JSON out), and the app
// side makes those calls from its worker threads. An answer holds either the
// result ("session" or "verificationId") or "error" with the account error's
// code and German message.

#include "platform/auth/AttemptThrottle.h"
#include "platform/auth/AuthTypes.h"

#include <QUrl>

#include <memory>

namespace auth {
class AuthEngine;
}
namespace host {
class HttpListener;
}

namespace net {

struct AccountServing {
    auth::Clock clock;       // of the throttles; empty: the system clock
    int hashThreads = 2;     // password hashing runs here, never on the listener's thread
    int maxQueued = 64;      // calls waiting for a thread, taken in turns per network; more are refused with 503
    // Where each account signs in from with its password (the reset mails
    // spare these networks their ceiling over all requesters); empty: not kept.
    std::shared_ptr<auth::KnownNetworks> knownNetworks;
};

// Serves the account calls of `accounts` on the listener. Repeated failed
// sign-ins slow down per account and per client address, and so do repeated
// sign-ups and code requests per client address.
void serveAccounts(host::HttpListener& listener, std::shared_ptr<auth::AuthEngine> accounts,
                   AccountServing options = {});

class RemoteAccounts : public auth::AccountService {
public:
    // `baseUrl`: the host's http(s) address.
    explicit RemoteAccounts(QUrl baseUrl, int timeoutMs = 30'000);

    auth::Result<auth::Session> createAccount(const QString& email, const QString& password) override;
    auth::Result<auth::Session> signInWithPassword(const QString& email, const QString& password) override;
    auth::Result<QString> startPhoneVerification(const QString& phoneNumber) override;
    auth::Result<auth::Session> signInWithCredential(const auth::AuthCredential& credential) override;
    auth::Result<auth::Session> refreshSession(const QString& refreshToken) override;
    void revokeRefreshToken(const QString& refreshToken) override;

private:
    // Posts one call and waits for its answer on the calling thread; a
    // failed transfer or an unreadable answer is a network error.
    auth::Result<QJsonObject> call(const QString& name, const QJsonObject& arguments) const;
    auth::Result<auth::Session> sessionCall(const QString& name, const QJsonObject& arguments) const;

    QUrl m_baseUrl;
    int m_timeoutMs;
};

} // namespace net
