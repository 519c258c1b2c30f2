/*
 * Adapts the process-wide accounts client to the AuthBackend interface and holds the backend that
 * services share. Each forwarded call asks anew whether a client is set up, so one installed later
 * is used without rebuilding the adapter. With no client, queries answer empty and requests fail
 * through a queued callback, which keeps the promise that no callback runs inside the call.
 */
#include "services/AuthBackend.h"

#include "platform/auth/AuthClient.h"

#include <QCoreApplication>

namespace {

// Forwards to auth::AuthClient::instance() when one is set up.
class PlatformAuthBackend : public AuthBackend {
public:
    std::optional<auth::User> currentUser() const override
    {
        return auth::AuthClient::hasInstance() ? auth::AuthClient::instance().currentUser() : std::nullopt;
    }
    int addAuthStateListener(StateListener listener) override
    {
        if (auth::AuthClient::hasInstance())
            return auth::AuthClient::instance().addAuthStateListener(std::move(listener));
        // The listener gets its one "nobody signed in" event from the event loop and is stored
        // nowhere, so a client set up afterwards does not report to it.
        QMetaObject::invokeMethod(qApp, [listener] { listener(std::nullopt); }, Qt::QueuedConnection);
        return 0;
    }
    void removeAuthStateListener(int handle) override
    {
        // Handle 0 is what addAuthStateListener returns without a client, so there is nothing to
        // remove.
        if (handle && auth::AuthClient::hasInstance())
            auth::AuthClient::instance().removeAuthStateListener(handle);
    }
    void signIn(const QString& email, const QString& password, UserCallback completion) override
    {
        if (available(completion))
            auth::AuthClient::instance().signIn(email, password, std::move(completion));
    }
    void createUser(const QString& email, const QString& password, UserCallback completion) override
    {
        if (available(completion))
            auth::AuthClient::instance().createUser(email, password, std::move(completion));
    }
    void verifyPhoneNumber(const QString& phoneNumber, TextCallback completion) override
    {
        if (available(completion))
            auth::AuthClient::instance().verifyPhoneNumber(phoneNumber, std::move(completion));
    }
    void signInWithCredential(const auth::AuthCredential& credential, UserCallback completion) override
    {
        if (available(completion))
            auth::AuthClient::instance().signInWithCredential(credential, std::move(completion));
    }
    QString googleClientId() const override
    {
        return auth::AuthClient::hasInstance() ? auth::AuthClient::instance().googleClientId() : QString();
    }
    void signInWithGoogle(GoogleCallback completion) override
    {
        if (available(completion))
            auth::AuthClient::instance().google().signIn(std::move(completion));
    }
    void signOut() override
    {
        if (auth::AuthClient::hasInstance())
            auth::AuthClient::instance().signOut();
    }
    QString sessionEndReason() const override
    {
        return auth::AuthClient::hasInstance() ? auth::AuthClient::instance().sessionEndReason() : QString();
    }

private:
    // On false the completion is already queued with a NetworkError, so the caller must simply
    // return. The completion is copied for that, never moved, which leaves it usable for the
    // caller's std::move on true.
    template <class Callback>
    static bool available(const Callback& completion)
    {
        if (auth::AuthClient::hasInstance())
            return true;
        QMetaObject::invokeMethod(qApp, [completion] { completion(auth::AuthError::of(auth::AuthError::Code::NetworkError)); },
                                  Qt::QueuedConnection);
        return false;
    }
};

// A function-local static exists from its first use, so setShared works however early it is
// called.
std::shared_ptr<AuthBackend>& sharedSlot()
{
    static std::shared_ptr<AuthBackend> backend;
    return backend;
}

} // namespace

QString AuthBackend::currentUid() const
{
    const auto user = currentUser();
    return user ? user->uid : QString();
}

std::shared_ptr<AuthBackend> AuthBackend::platform()
{
    static const std::shared_ptr<AuthBackend> backend = std::make_shared<PlatformAuthBackend>();
    return backend;
}

// An empty slot means the platform adapter, so setShared(nullptr) undoes a replacement.
std::shared_ptr<AuthBackend> AuthBackend::shared()
{
    return sharedSlot() ? sharedSlot() : platform();
}

void AuthBackend::setShared(std::shared_ptr<AuthBackend> backend)
{
    sharedSlot() = std::move(backend);
}

// Keeps the accounts domain and numeric code so callers can still tell errors apart; an empty
// message is replaced by the default text for the code.
AppError AuthBackend::toAppError(const auth::AuthError& error)
{
    return {auth::AuthError::domain(), int(error.code),
            error.message.isEmpty() ? auth::AuthError::defaultMessage(error.code) : error.message};
}
