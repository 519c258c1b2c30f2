#pragma once

#include "core/AppError.h"
#include "models/UserProfile.h"
#include "platform/auth/AuthTypes.h"
#include "platform/docdb/Client.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AuthBackend;
class QWidget;

// The account of the app: follows the accounts client's sign-in state,
// publishes the signed-in account and keeps its profile document
// profiles/{uid} live; signs in by e-mail, phone code, Google or credential,
// registers members and requests password-reset mails. One instance for the
// whole run; belongs to the main thread.
class AuthService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString uid READ uid NOTIFY currentUserChanged)
    Q_PROPERTY(bool hasUserProfile READ hasUserProfile NOTIFY userProfileChanged)
public:
    // Success is no error.
    using Completion = std::function<void(const std::optional<AppError>& error)>;
    // Exactly one of verification id and error.
    using CodeCompletion = std::function<void(const std::optional<QString>& verificationId,
                                              const std::optional<AppError>& error)>;

    static inline const QString errorDomain = QStringLiteral("AuthService");
    // The setting that names the congregation set-up web site.
    static inline const QString setupSiteKey = QStringLiteral("setupSiteUrl");

    // Without arguments: the shared accounts backend and the default database.
    explicit AuthService(std::shared_ptr<AuthBackend> backend = {}, docdb::Database* db = nullptr,
                         QObject* parent = nullptr);
    ~AuthService() override;

    const std::optional<auth::User>& currentUser() const { return m_currentUser; }
    const std::optional<UserProfile>& userProfile() const { return m_userProfile; }
    QString uid() const { return m_currentUser ? m_currentUser->uid : QString(); }
    bool hasUserProfile() const { return m_userProfile.has_value(); }

    // (Re)attaches the live listener on profiles/{uid}.
    void fetchUserProfile(const QString& uid);

    void signIn(const QString& email, const QString& password, Completion completion);
    void registerMember(const QString& email, const QString& password, const QString& fullName,
                        const QString& username, Completion completion);
    // Congregations are set up on the set-up web site: always refused.
    void registerAdmin(const QString& email, const QString& password, const QString& responsibleName,
                       const QString& churchName, const QString& website, const QString& address,
                       const QString& phone, Completion completion);
    void resetPassword(const QString& email, Completion completion);
    void sendSMSCode(const QString& phoneNumber, CodeCompletion completion);
    void verifySMSCode(const QString& verificationID, const QString& code, Completion completion);
    void signInWithGoogle(QWidget* presentingWindow, Completion completion);
    // Signs in and, at an account's first sign-in, creates its profile.
    void signInWithCredential(const auth::AuthCredential& credential, const std::optional<QString>& fullName,
                              Completion completion);
    void signOut();
    // Why the host ended the last session (its text), while nobody is
    // signed in since; empty after the member's own sign-out.
    QString sessionEndReason() const;

    // The profile written at a credential's first sign-in.
    static UserProfile firstSignInProfile(const auth::User& user, const std::optional<QString>& fullName,
                                          const docdb::Timestamp& now);
    // The address of the password-reset function: the setting
    // "functionsBaseUrl" (else the running host's functions) followed by
    // "/vantorellAuthEmail".
    static QUrl resetPasswordUrl();
    // The congregation set-up web site: the setting "setupSiteUrl" when it is
    // an http(s) address with a host, else the set-up page of the running
    // services; nothing without either.
    static std::optional<QUrl> setupSiteUrl();

signals:
    void currentUserChanged();
    void userProfileChanged();
    // A profile event of the signed-in account was published (also when the
    // profile could not be decoded); starts the avatar preload.
    void profileEventReceived();

private:
    void listenToAuthState();
    void authStateChanged(const std::optional<auth::User>& user);
    void setUserProfile(std::optional<UserProfile> profile);
    void checkProfileAfterSignIn(const auth::User& user, const std::optional<QString>& fullName,
                                 Completion completion);
    void writeProfile(const QString& uid, const UserProfile& profile, std::function<void()> onSuccess,
                      Completion completion);
    docdb::DocumentReference profileRef(const QString& uid);

    std::shared_ptr<AuthBackend> m_backend;
    docdb::Database* m_db;
    std::optional<auth::User> m_currentUser;
    std::optional<UserProfile> m_userProfile;
    docdb::ListenerRegistration m_profileListener;
    int m_handle = 0;
};
