#pragma once

// The app side of the account service: the signed-in account, the sign-in
// methods, ID tokens and the persisted session. Lives on the main thread;
// every callback is delivered there through the event loop, never inside the
// call that started it. The engine's work runs on worker threads.

#include "platform/auth/AuthEngine.h"
#include "platform/auth/GoogleSignIn.h"

#include "platform/auth/SharedInstance.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace auth {

class AuthClient : public QObject, public platform::SharedInstance<AuthClient> {
    Q_OBJECT
public:
    struct Options {
        QString sessionPath; // file of the persisted session (mode 0600); empty: not persisted
        GoogleSignIn::Config google;
        Clock clock = systemClock();
    };
    using UserCallback = std::function<void(const Result<User>&)>;
    using TextCallback = std::function<void(const Result<QString>&)>;
    using StateListener = std::function<void(const std::optional<User>&)>;
    // Work done as the leaving account before it is signed out or replaced
    // by another one; calls `done` once when finished.
    using LeavingStep = std::function<void(const QString& uid, std::function<void()> done)>;

    // ID tokens are renewed when they have less than this left.
    static constexpr qint64 kRefreshMarginSecs = 300;
    // A leaving step that has not finished by then no longer holds the change.
    static constexpr int kLeavingLimitMs = 5000;

    AuthClient(std::shared_ptr<AccountService> engine, Options options, QObject* parent = nullptr);


    // The signed-in account; restored from the session file at creation.
    const std::optional<User>& currentUser() const { return m_user; }

    // The listener runs once soon after registration with the current account
    // (or none) and again after every sign-in and sign-out.
    int addAuthStateListener(StateListener listener);
    void removeAuthStateListener(int handle);

    void signIn(const QString& email, const QString& password, UserCallback completion);
    // Creates an account with e-mail and password and signs it in.
    void createUser(const QString& email, const QString& password, UserCallback completion);
    // Sends a code by SMS; the completion receives the verification id.
    void verifyPhoneNumber(const QString& phoneNumber, TextCallback completion);
    void signInWithCredential(const AuthCredential& credential, UserCallback completion);
    // The current ID token; renewed first when forced or about to expire. A
    // refresh the engine refuses (account gone, password reset) signs out.
    void getIdToken(bool forceRefresh, TextCallback completion);
    // With a leaving step the account stays signed in until the step is
    // done (or kLeavingLimitMs passed); without one the sign-out is at once.
    void signOut();
    // Why the host ended the last session (its text: the session expired,
    // the password was changed or reset elsewhere, the account is gone),
    // when it signed this client out; empty after the member's own sign-out
    // and once an account is signed in again.
    const QString& sessionEndReason() const { return m_sessionEndReason; }
    // Runs before every change away from a signed-in account: a sign-out, a
    // sign-in as another account and a sign-out forced by a refused refresh.
    void setLeavingStep(LeavingStep step) { m_leavingStep = std::move(step); }
    // A sign-out or account change is waiting for the leaving step.
    bool isLeaving() const { return m_leaving > 0; }

    // The Google sign-in of this client (its client id comes from the host's
    // settings; empty when Google sign-in is not set up).
    GoogleSignIn& google() { return *m_google; }
    QString googleClientId() const { return m_google->config().clientId; }

    // Offline, every request fails with NetworkError.
    void setNetworkEnabled(bool enabled) { m_networkEnabled = enabled; }
    bool isNetworkEnabled() const { return m_networkEnabled; }

signals:
    // Emitted at once whenever the signed-in account changes (also its fields).
    void currentUserChanged();
    // Emitted by signOut() while the account is still signed in, so that
    // listeners can still write as it (e.g. take this device's push token
    // out of the account's document).
    void aboutToSignOut(const QString& uid);

private:
    template <class T>
    void request(std::function<Result<T>(AccountService&)> work, std::function<void(const Result<T>&)> done);
    void signInRequest(std::function<Result<Session>(AccountService&)> work, UserCallback completion);
    void setSession(std::optional<Session> session, bool signInEvent);
    // Sets the session once the leaving step of the current account (when
    // it changes) is done; `then` runs after that unless a later change
    // took its place meanwhile.
    void switchSession(std::optional<Session> session, std::function<void()> then = {});
    void finishRefresh(const Result<QString>& result);
    void persist() const;
    void restore();

    std::shared_ptr<AccountService> m_engine;
    Options m_options;
    GoogleSignIn* m_google = nullptr;
    bool m_networkEnabled = true;
    std::optional<Session> m_session;
    std::optional<User> m_user;
    std::map<int, StateListener> m_listeners;
    int m_nextListener = 1;
    std::vector<TextCallback> m_tokenWaiters; // callers waiting for a refresh in flight
    LeavingStep m_leavingStep;
    QString m_sessionEndReason;
    int m_leaving = 0;           // changes waiting for the leaving step
    uint64_t m_switchCount = 0;  // the latest change wins
};

} // namespace auth
