/*
 * Keeps the app's signed-in account in step with the account service. Public calls go through
 * request(), which runs the service on a worker thread and posts the result back to the main
 * thread. Sign-in results and sign-outs pass through switchSession(), which may wait for the
 * leaving step, then setSession(), which stores, persists and announces the session. A token
 * refresh replaces the session directly, since the account stays the same. m_session holds the
 * tokens and m_user the account shown to the app; restore() and setSession() keep the two in
 * agreement.
 */
#include "platform/auth/AuthClient.h"

#include "platform/auth/PrivateFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

namespace auth {


AuthClient::AuthClient(std::shared_ptr<AccountService> engine, Options options, QObject* parent)
    : QObject(parent)
    , m_engine(std::move(engine))
    , m_options(std::move(options))
    , m_google(new GoogleSignIn(m_options.google, this))
{
    // Options may arrive with an emptied clock; getIdToken() calls it without a check.
    if (!m_options.clock)
        m_options.clock = systemClock();
    restore();
}

int AuthClient::addAuthStateListener(StateListener listener)
{
    // Handles count up from 1 and are not reused, so a posted call for a removed listener cannot
    // reach one added later.
    const int handle = m_nextListener++;
    m_listeners.emplace(handle, std::move(listener));
    // The account is copied at registration. A sign-in before this call runs posts its own call
    // afterwards, so the listener ends on the newer state.
    QTimer::singleShot(0, this, [this, handle, user = m_user] {
        if (auto it = m_listeners.find(handle); it != m_listeners.end())
            it->second(user);
    });
    return handle;
}

void AuthClient::removeAuthStateListener(int handle)
{
    m_listeners.erase(handle);
}

// `work` runs after this call has returned, so it must own what it uses; callers capture copies.
// The task holds its own share of the engine, which therefore lives until the work ends even if
// the client goes first. The network switch is read only here: turning it off later does not stop
// work under way.
template <class T>
void AuthClient::request(std::function<Result<T>(AccountService&)> work, std::function<void(const Result<T>&)> done)
{
    if (!m_networkEnabled || !m_engine) {
        QTimer::singleShot(0, this, [done] { done(AuthError::Code::NetworkError); });
        return;
    }
    // The future is cancelled, and `done` dropped, when this client goes away
    // first. A continuation attached to a future that is already finished
    // runs inside this call; the result is therefore always handed on from
    // the event loop, so a caller never sees its completion before the call
    // returned.
    QtConcurrent::run([engine = m_engine, work] { return work(*engine); })
        .then(this, [this, done](const Result<T>& result) {
            QTimer::singleShot(0, this, [done, result] { done(result); });
        });
}

void AuthClient::signInRequest(std::function<Result<Session>(AccountService&)> work, UserCallback completion)
{
    request<Session>(std::move(work), [this, completion](const Result<Session>& result) {
        if (result.error) {
            completion(*result.error);
            return;
        }
        // Copied out because the completion may run only after the leaving step, when `result` no
        // longer exists.
        const User user = result.value->user;
        switchSession(result.value, [completion, user] { completion(user); });
    });
}

void AuthClient::signIn(const QString& email, const QString& password, UserCallback completion)
{
    signInRequest([email, password](AccountService& e) { return e.signInWithPassword(email, password); },
                  std::move(completion));
}

void AuthClient::createUser(const QString& email, const QString& password, UserCallback completion)
{
    signInRequest([email, password](AccountService& e) { return e.createAccount(email, password); },
                  std::move(completion));
}

void AuthClient::verifyPhoneNumber(const QString& phoneNumber, TextCallback completion)
{
    request<QString>([phoneNumber](AccountService& e) { return e.startPhoneVerification(phoneNumber); },
                     std::move(completion));
}

void AuthClient::signInWithCredential(const AuthCredential& credential, UserCallback completion)
{
    signInRequest([credential](AccountService& e) { return e.signInWithCredential(credential); },
                  std::move(completion));
}

// Answers from the stored session when it can, otherwise queues the caller and starts one refresh
// that serves the whole queue.
void AuthClient::getIdToken(bool forceRefresh, TextCallback completion)
{
    if (!m_session) {
        QTimer::singleShot(0, this, [completion] { completion(AuthError::Code::NoSignedInUser); });
        return;
    }
    // Negative once the token has expired. With 301 seconds left the stored token is handed out;
    // with 300 it is renewed.
    const qint64 left = m_options.clock().secsTo(m_session->idTokenExpiresAt);
    if (!forceRefresh && left > kRefreshMarginSecs) {
        QTimer::singleShot(0, this, [completion, token = m_session->idToken] { completion(token); });
        return;
    }
    m_tokenWaiters.push_back(std::move(completion));
    if (m_tokenWaiters.size() > 1)
        return; // a refresh is already on its way
    const QString refreshToken = m_session->refreshToken;
    request<Session>([refreshToken](AccountService& e) { return e.refreshSession(refreshToken); },
                     [this, refreshToken](const Result<Session>& result) {
                         // The member may have signed out or changed accounts while the request
                         // ran. The refresh token tells whether the answer still belongs to the
                         // current session.
                         const bool sameSession = m_session && m_session->refreshToken == refreshToken;
                         if (result.value && sameSession) {
                             // Not a sign-in event: state listeners stay quiet, but
                             // currentUserChanged still fires if the account's fields differ.
                             setSession(result.value, false);
                             finishRefresh(result.value->idToken);
                             return;
                         }
                         // A network failure says nothing about the session, so it is kept; other
                         // refusals end it.
                         if (!result.value && sameSession
                             && result.error->code != AuthError::Code::NetworkError) {
                             qInfo() << "⚠️ Sitzung nicht mehr gültig, Abmeldung:" << result.error->message;
                             // Set before the switch so that whoever hears of the sign-out can
                             // already read it; setSession() clears it only when a session is
                             // present.
                             m_sessionEndReason = result.error->message.isEmpty()
                                 ? AuthError::defaultMessage(result.error->code)
                                 : result.error->message;
                             switchSession(std::nullopt);
                         }
                         // A refresh that succeeded for a session no longer current is reported as
                         // NoSignedInUser, so its token does not reach the waiters.
                         finishRefresh(result.error ? *result.error
                                                    : AuthError::of(AuthError::Code::NoSignedInUser));
                     });
}

void AuthClient::finishRefresh(const Result<QString>& result)
{
    // The list is emptied before the calls: a waiter that asks for a token again joins a new list
    // and starts a new refresh instead of changing the one being walked.
    const auto waiters = std::exchange(m_tokenWaiters, {});
    for (const auto& waiter : waiters)
        waiter(result);
}

void AuthClient::signOut()
{
    if (!m_session || m_leaving > 0)
        return;
    m_sessionEndReason.clear();
    emit aboutToSignOut(m_session->user.uid);
    if (!m_session)
        return; // a listener signed out already
    // Copied now, since the session is already gone when the revocation runs.
    const QString refreshToken = m_session->refreshToken;
    switchSession(std::nullopt, [this, refreshToken] {
        if (m_engine && m_networkEnabled) {
            // Best effort: the refresh token is forgotten here whatever the engine says.
            (void)QtConcurrent::run([engine = m_engine, refreshToken] { engine->revokeRefreshToken(refreshToken); });
        }
    });
}

void AuthClient::switchSession(std::optional<Session> session, std::function<void()> then)
{
    const uint64_t change = ++m_switchCount;
    // Signing in again as the same uid does not count as leaving, so it takes effect at once.
    const bool leaves = m_session && (!session || session->user.uid != m_session->user.uid);
    if (!leaves || !m_leavingStep) {
        setSession(std::move(session), true);
        if (then)
            then();
        return;
    }
    // The account still reads and writes as itself until the step is done:
    // what it removes from its own documents needs its rights.
    ++m_leaving;
    // Shared by the copies of `finish` held by the timer and by the step, so only the first of
    // them to run counts.
    auto used = std::make_shared<bool>(false);
    auto finish = [this, used, change, session = std::move(session), then = std::move(then)] {
        if (*used)
            return;
        *used = true;
        --m_leaving;
        // Example: a sign-out is change 4 and a sign-in during its wait is change 5. When the step
        // of 4 finishes, 4 is not 5, so neither its session nor its `then` is applied.
        if (change != m_switchCount)
            return; // a later change replaced this one
        setSession(session, true);
        if (then)
            then();
    };
    QTimer::singleShot(kLeavingLimitMs, this, finish);
    // The step may finish late: QPointer turns a `done` after the client's end into nothing, and
    // the queued call brings `finish` to the client's thread.
    m_leavingStep(m_session->user.uid, [guard = QPointer<AuthClient>(this), finish] {
        if (guard)
            QMetaObject::invokeMethod(guard.data(), finish, Qt::QueuedConnection);
    });
}

void AuthClient::setSession(std::optional<Session> session, bool signInEvent)
{
    m_session = std::move(session);
    if (m_session)
        m_sessionEndReason.clear();
    // Written before the signal and the listeners, so they find the file already up to date.
    persist();
    std::optional<User> user;
    if (m_session)
        user = m_session->user;
    const bool changed = user != m_user;
    m_user = user;
    if (changed)
        emit currentUserChanged();
    if (!signInEvent)
        return;
    for (const auto& [handle, listener] : m_listeners) {
        // Looked up again by handle when it runs, because the listener may have been removed
        // since.
        QTimer::singleShot(0, this, [this, handle = handle, user] {
            if (auto it = m_listeners.find(handle); it != m_listeners.end())
                it->second(user);
        });
    }
}

void AuthClient::persist() const
{
    if (m_options.sessionPath.isEmpty())
        return;
    if (!m_session) {
        QFile::remove(m_options.sessionPath);
        return;
    }
    const QJsonObject object = sessionToJson(*m_session);
    if (!writePrivateFile(m_options.sessionPath, QJsonDocument(object).toJson(QJsonDocument::Compact)))
        qInfo() << "⚠️ Die Anmeldung konnte nicht gespeichert werden.";
}

void AuthClient::restore()
{
    QFile file(m_options.sessionPath);
    if (m_options.sessionPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    // Text that does not parse gives an empty object, not an error; the check below deals with
    // missing fields.
    const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    const Session session = sessionFromJson(object);
    if (session.user.uid.isEmpty() || session.refreshToken.isEmpty()) {
        qInfo() << "⚠️ Gespeicherte Anmeldung unlesbar; sie wird verworfen.";
        return;
    }
    // Set directly, without signal or saving: this runs in the constructor, before anyone can be
    // connected, and listeners get the account when they register.
    m_session = session;
    m_user = session.user;
}

} // namespace auth
