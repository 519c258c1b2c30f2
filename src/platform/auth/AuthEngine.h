#pragma once

// The server side of the account service: accounts in SQLite, password
// hashes (argon2id), phone verifications, Google ID-token checks, refresh
// tokens and the ID tokens it signs. Every call is thread-safe and blocks;
// clients call it from worker threads.

#include "platform/auth/AuthTypes.h"
#include "platform/auth/SmsSender.h"

#include <QJsonArray>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

struct sqlite3;

namespace auth {

class AuthEngine : public AccountService {
public:
    struct GoogleConfig {
        QString clientId; // the audience of accepted ID tokens; empty: Google sign-in is off
        QString issuer = QStringLiteral("https://accounts.google.com");
        QUrl jwksUrl = QUrl(QStringLiteral("https://www.googleapis.com/oauth2/v3/certs"));
    };
    struct Options {
        // Holds "accounts.sqlite" and the token-signing key "auth-signing.key".
        QString dataFolder;
        QString issuer = QStringLiteral("brisvaner"); // "iss" and "aud" of the ID tokens
        GoogleConfig google;
        std::shared_ptr<SmsSender> smsSender;
        Clock clock = systemClock();
        // Fetches a key set over HTTP(S); the default waits for a reply of at
        // most 1 MiB for 10 s.
        std::function<std::optional<QByteArray>(const QUrl&)> fetch;
    };

    static constexpr int kMinPasswordLength = 6;
    static constexpr qint64 kIdTokenLifetimeSecs = 3600;
    static constexpr qint64 kPhoneCodeLifetimeSecs = 300;
    static constexpr int kPhoneCodeTries = 5;

    // Opens (or creates) the store and the signing key; nothing on failure,
    // with the reason in *errorText.
    static std::shared_ptr<AuthEngine> open(Options options, QString* errorText = nullptr);
    ~AuthEngine() override;

    Result<Session> createAccount(const QString& email, const QString& password) override;
    Result<Session> signInWithPassword(const QString& email, const QString& password) override;
    // Sends a six-digit code by SMS; returns the verification id.
    Result<QString> startPhoneVerification(const QString& phoneNumber) override;
    Result<Session> signInWithCredential(const AuthCredential& credential) override;
    // A fresh ID token and a new refresh token for a refresh token, which
    // ends (see AuthEngine.cpp: a copy used again ends its whole session);
    // the account must still exist.
    Result<Session> refreshSession(const QString& refreshToken) override;
    void revokeRefreshToken(const QString& refreshToken) override;
    // The account an ID token of this engine belongs to.
    Result<User> verifyIdToken(const QString& idToken);

    Result<User> findUserByEmail(const QString& email);
    Result<User> updateProfile(const QString& uid, const QString& displayName, const QString& photoUrl);
    // A one-time code (valid one hour) for accounts with a password; nothing
    // for unknown addresses and accounts without a password.
    std::optional<QString> createPasswordResetCode(const QString& email);
    std::optional<AuthError> confirmPasswordReset(const QString& code, const QString& newPassword);
    // Sets a new password for an account that knows its current one. Like a
    // reset it ends every session of the account; the caller gets a fresh one.
    Result<Session> changePassword(const QString& uid, const QString& currentPassword, const QString& newPassword);
    // Runs (on the thread of the change) after a password reset or change
    // ended every session of an account, so that open connections of it
    // can be closed. Thread-safe.
    void setSessionsEndedHandler(std::function<void(const QString& uid)> handler);

    QByteArray publicKey() const { return m_publicKey; }

private:
    struct Account;
    explicit AuthEngine(Options options);
    QDateTime now() const { return m_options.clock(); }
    std::optional<Account> accountWhere(const char* column, const QString& value);
    Result<Session> issueSession(const Account& account, const QString& provider);
    // Stores a new refresh token of `family` (empty: it begins its own);
    // empty when it could not be stored.
    std::optional<QString> newRefreshToken(const QString& uid, const QString& provider, QByteArray family);
    Session idTokenFor(const Account& account, const QString& provider) const;
    Result<Session> signInWithPhoneCode(const QString& verificationId, const QString& code);
    Result<Session> signInWithGoogle(const QString& idToken);
    std::optional<QJsonObject> googleKey(const QString& kid);
    Result<Session> createAccountRow(Account account, const QString& provider);
    bool replacePassword(const QString& uid, const QString& hash); // under m_mutex
    void endedSessions(const QString& uid);

    Options m_options;
    std::mutex m_mutex; // guards the SQLite handle and the key cache
    sqlite3* m_db = nullptr;
    QByteArray m_secretKey;
    QByteArray m_publicKey;
    QString m_keyId;
    std::mutex m_keysMutex; // guards the cached key set of Google
    QJsonArray m_googleKeys;
    QDateTime m_googleKeysFetchedAt;
    std::mutex m_handlerMutex;
    std::function<void(const QString& uid)> m_sessionsEnded;
};

} // namespace auth
