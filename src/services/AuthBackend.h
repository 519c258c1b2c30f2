#pragma once

#include "core/AppError.h"
#include "platform/auth/AuthTypes.h"
#include "platform/auth/GoogleSignIn.h"

#include <functional>
#include <memory>
#include <optional>

// What the account services need of the hosted accounts client. The app runs
// on the platform client (AuthBackend::platform()); tests put in their own.
// Every callback runs once on the main thread, never inside the call.
class AuthBackend {
public:
    using UserCallback = std::function<void(const auth::Result<auth::User>&)>;
    using TextCallback = std::function<void(const auth::Result<QString>&)>;
    using GoogleCallback = std::function<void(const auth::Result<auth::GoogleSignIn::Account>&)>;
    using StateListener = std::function<void(const std::optional<auth::User>&)>;

    virtual ~AuthBackend() = default;

    virtual std::optional<auth::User> currentUser() const = 0;
    // Fires once soon after registration and on every sign-in and sign-out.
    virtual int addAuthStateListener(StateListener listener) = 0;
    virtual void removeAuthStateListener(int handle) = 0;
    virtual void signIn(const QString& email, const QString& password, UserCallback completion) = 0;
    virtual void createUser(const QString& email, const QString& password, UserCallback completion) = 0;
    virtual void verifyPhoneNumber(const QString& phoneNumber, TextCallback completion) = 0;
    virtual void signInWithCredential(const auth::AuthCredential& credential, UserCallback completion) = 0;
    // Empty when Google sign-in is not configured.
    virtual QString googleClientId() const = 0;
    virtual void signInWithGoogle(GoogleCallback completion) = 0;
    virtual void signOut() = 0;
    // Why the host ended the last session, when it signed the account out
    // (its German text); empty otherwise.
    virtual QString sessionEndReason() const { return {}; }

    // The signed-in uid, empty when nobody is signed in.
    QString currentUid() const;

    // The adapter over the process-wide accounts client; while no client is
    // set up, nobody is signed in and every request fails.
    static std::shared_ptr<AuthBackend> platform();
    // The backend the services use by default: platform() unless replaced.
    static std::shared_ptr<AuthBackend> shared();
    static void setShared(std::shared_ptr<AuthBackend> backend);

    static AppError toAppError(const auth::AuthError& error);
};
