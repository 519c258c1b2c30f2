#pragma once

// The vocabulary shared by the account engine and its client: accounts,
// sessions, credentials and the errors of the account service.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace auth {

// The time source of engine and client; tests inject their own.
using Clock = std::function<QDateTime()>;
Clock systemClock();

// An error of the account service: a code and the German message screens show.
struct AuthError {
    enum class Code {
        InvalidEmail = 17008,
        WrongPassword = 17009,
        UserNotFound = 17011,
        EmailAlreadyInUse = 17007,
        WeakPassword = 17026,
        NetworkError = 17020,
        UserDisabled = 17005,
        TooManyRequests = 17010,
        InvalidCredential = 17004,
        AccountExistsWithDifferentCredential = 17012,
        UserTokenExpired = 17021,
        NoSignedInUser = 17014,
        InvalidPhoneNumber = 17042,
        InvalidVerificationCode = 17044,
        InvalidVerificationId = 17046,
        SessionExpired = 17051,
        MissingClientId = 17999,
        WebSignInCancelled = 17058,
        Internal = 17995,
    };
    Code code = Code::Internal;
    QString message;

    static QString defaultMessage(Code code); // German text per code
    static AuthError of(Code code) { return AuthError{code, defaultMessage(code)}; }
    // The error domain under which screens and logs report these errors.
    static QString domain() { return QStringLiteral("AuthErrorDomain"); }
    bool operator==(const AuthError&) const = default;
};

// A signed-in account as the client publishes it.
struct User {
    QString uid;
    QString email;        // empty when the account has none
    QString displayName;  // empty when unknown
    QString photoUrl;     // empty when unknown
    QString phoneNumber;  // E.164, empty when the account has none
    QString providerId;   // "password", "phone" or "google.com": the last sign-in method
    bool operator==(const User&) const = default;
};

// What a sign-in hands to the client: the account and its tokens.
struct Session {
    User user;
    QString idToken;      // signed by the engine, valid for one hour
    QDateTime idTokenExpiresAt;
    QString refreshToken; // long-lived; exchanged for new ID tokens
};

// A credential of a sign-in method that needs a second step.
struct AuthCredential {
    enum class Provider { Phone, Google };
    Provider provider = Provider::Phone;
    QString verificationId; // phone
    QString code;           // phone
    QString idToken;        // Google
    QString accessToken;    // Google

    static AuthCredential phone(const QString& verificationId, const QString& code)
    {
        return AuthCredential{Provider::Phone, verificationId, code, {}, {}};
    }
    static AuthCredential google(const QString& idToken, const QString& accessToken)
    {
        return AuthCredential{Provider::Google, {}, {}, idToken, accessToken};
    }
};

// A session as JSON (the persisted session file and the host's account
// routes); sessionFromJson gives an empty uid for anything unreadable.
QJsonObject userToJson(const User& user);
User userFromJson(const QJsonObject& object);
QJsonObject sessionToJson(const Session& session);
Session sessionFromJson(const QJsonObject& object);

// The outcome of an engine call: a value or an error.
template <class T>
struct Result {
    std::optional<T> value;
    std::optional<AuthError> error;

    Result(T v) : value(std::move(v)) { }
    Result(AuthError e) : error(std::move(e)) { }
    Result(AuthError::Code code) : error(AuthError::of(code)) { }
    bool ok() const { return !error.has_value(); }
};

// The account calls a client makes: answered by the engine in this process
// or by a network host. Every call blocks; clients call from worker threads.
class AccountService {
public:
    virtual ~AccountService() = default;
    virtual Result<Session> createAccount(const QString& email, const QString& password) = 0;
    virtual Result<Session> signInWithPassword(const QString& email, const QString& password) = 0;
    // Sends a six-digit code by SMS; returns the verification id.
    virtual Result<QString> startPhoneVerification(const QString& phoneNumber) = 0;
    virtual Result<Session> signInWithCredential(const AuthCredential& credential) = 0;
    // A fresh ID token for a refresh token; the account must still exist.
    virtual Result<Session> refreshSession(const QString& refreshToken) = 0;
    virtual void revokeRefreshToken(const QString& refreshToken) = 0;
};

} // namespace auth
