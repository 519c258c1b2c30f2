/*
 * Keeps the signed-in account and its live profile document in step, and runs the sign-in,
 * registration and password reset flows. The backend's auth state listener drives the state: each
 * event updates the current user and opens or drops the snapshot listener on the profile. Phone
 * and Google sign-in meet in signInWithCredential, which then makes sure a profile exists before
 * it reports success. Callbacks that need the service hold it through a QPointer, since replies
 * can arrive after it is destroyed.
 */
#include "services/AuthService.h"

#include "core/Settings.h"
#include "platform/docdb/AccessRuleFields.h"
#include "platform/functions/FunctionsClient.h"
#include "services/AuthBackend.h"
#include "services/AuthInputValidation.h"
#include "services/AvatarPreloadService.h"
#include "services/DatabaseService.h"
#include "services/HttpFetch.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int kResetTimeoutMs = 30000;

// Errors raised by this service itself. The codes follow HTTP usage: 400 for bad input, 403 for a
// refused registration, 500 for a failed provider step, or the status of a reset reply.
AppError authError(int code, const QString& message)
{
    return {AuthService::errorDomain, code, message};
}

} // namespace

// A null backend is replaced by the shared one once, here, so a later AuthBackend::setShared does
// not reach this service. A null db stays null and is resolved in profileRef.
AuthService::AuthService(std::shared_ptr<AuthBackend> backend, docdb::Database* db, QObject* parent)
    : QObject(parent)
    , m_backend(backend ? std::move(backend) : AuthBackend::shared())
    , m_db(db)
{
    // Runs for each snapshot of an existing profile, not just the first.
    connect(this, &AuthService::profileEventReceived, this,
            [] { AvatarPreloadService::shared().preloadAllContactAvatars(); });
    listenToAuthState();
}

AuthService::~AuthService()
{
    // The backend is shared and may outlive this service, so both subscriptions must be ended
    // explicitly.
    m_backend->removeAuthStateListener(m_handle);
    m_profileListener.remove();
}

// Without an injected database the global instance is looked up on each call, so constructing the
// service does not touch it.
docdb::DocumentReference AuthService::profileRef(const QString& uid)
{
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    return db.collection(QStringLiteral("profiles")).document(uid);
}

void AuthService::listenToAuthState()
{
    QPointer<AuthService> self(this);
    m_handle = m_backend->addAuthStateListener([self](const std::optional<auth::User>& user) {
        if (self)
            self->authStateChanged(user);
    });
}

// On a change of account the old listener and profile go first, and only then does
// currentUserChanged fire. Going from A to B, its slots therefore never find B beside the profile
// of A. The userProfileChanged sent by that clearing still comes while m_currentUser is A.
void AuthService::authStateChanged(const std::optional<auth::User>& user)
{
    const std::optional<QString> oldUid = m_currentUser ? std::optional(m_currentUser->uid) : std::nullopt;
    const std::optional<QString> newUid = user ? std::optional(user->uid) : std::nullopt;
    if (oldUid != newUid) {
        m_profileListener.remove();
        m_profileListener = {};
        setUserProfile(std::nullopt);
    }
    // Uses User's own comparison instead of the uid test above. An event with an equal user emits
    // nothing here, yet still renews the profile listener below.
    const bool changed = m_currentUser != user;
    m_currentUser = user;
    if (changed)
        emit currentUserChanged();
    if (user)
        fetchUserProfile(user->uid);
    else
        setUserProfile(std::nullopt);
}

// Opens a lasting listener, so later edits of the profile arrive by themselves. It replaces the
// previous one; at most one is held at a time.
void AuthService::fetchUserProfile(const QString& uid)
{
    m_profileListener.remove();
    // checkPath returns a problem, so a value here means the uid cannot form a document path and
    // no listener is opened.
    if (docdb::Database::checkPath(QStringLiteral("profiles/") + uid, true)) {
        m_profileListener = {};
        return;
    }
    QPointer<AuthService> self(this);
    m_profileListener = profileRef(uid).addSnapshotListener(
        [self, uid](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            // A snapshot may still arrive after the account has changed. The backend is asked
            // because m_currentUser is only updated once the auth state listener has run.
            if (!self || self->m_backend->currentUid() != uid)
                return;
            if (!error && snapshot.exists()) {
                QString why;
                // An unreadable document leaves no profile and logs the reason, but still counts
                // as a profile event. A missing document or an error clears the profile without
                // one.
                auto profile = UserProfile::fromDocument(snapshot.id(), snapshot.data(), &why);
                if (!profile)
                    qInfo().noquote() << "⚠️ Profil konnte nicht gelesen werden: " + why;
                self->setUserProfile(std::move(profile));
                emit self->profileEventReceived();
            }
            else {
                self->setUserProfile(std::nullopt);
            }
        });
}

void AuthService::setUserProfile(std::optional<UserProfile> profile)
{
    // Going from no profile to no profile stays silent, which lets authStateChanged clear twice at
    // sign-out with at most one signal. Setting a profile signals even when it equals the old one.
    if (!profile && !m_userProfile)
        return;
    m_userProfile = std::move(profile);
    emit userProfileChanged();
}

void AuthService::signOut()
{
    // m_currentUser is not touched here; it follows when the auth state listener reports the
    // sign-out.
    m_backend->signOut();
}

QString AuthService::sessionEndReason() const
{
    // While someone is signed in, a reason the backend may still hold from an earlier session is
    // not shown.
    return m_currentUser ? QString() : m_backend->sessionEndReason();
}

// --- E-mail ------------------------------------------------------------------

void AuthService::signIn(const QString& email, const QString& password, Completion completion)
{
    // Only the e-mail is trimmed, as spaces can belong to a password. The lambda captures no
    // service, so the caller gets its answer even if the service is gone; the profile loads
    // separately through the auth state listener.
    m_backend->signIn(email.trimmed(), password, [completion](const auth::Result<auth::User>& result) {
        completion(result.error ? std::optional(AuthBackend::toAppError(*result.error)) : std::nullopt);
    });
}

void AuthService::registerMember(const QString& email, const QString& password, const QString& fullName,
                                 const QString& username, Completion completion)
{
    // Everything is checked before createUser, so bad input leaves no account behind. This
    // completion runs inside the call, unlike those that wait for the backend.
    if (!AuthInputValidation::isValidEmail(email) || !AuthInputValidation::publicUsername(username)
        || fullName.trimmed().isEmpty()) {
        completion(authError(400, QStringLiteral("Bitte gib einen Namen, eine gültige E-Mail und einen öffentlichen "
                                                 "Benutzernamen ohne E-Mail-Adresse oder Telefonnummer ein.")));
        return;
    }
    QPointer<AuthService> self(this);
    m_backend->createUser(email.trimmed(), password,
                          [self, fullName, username, completion](const auth::Result<auth::User>& result) {
                              if (result.error) {
                                  completion(AuthBackend::toAppError(*result.error));
                                  return;
                              }
                              if (!self)
                                  return;
                              UserProfile profile;
                              profile.username = username;
                              profile.fullName = fullName;
                              profile.role = QStringLiteral("member");
                              profile.createdAt = docdb::Timestamp::now();
                              const QString uid = result.value->uid;
                              // The onboarding flag is reset only once the profile is stored; a
                              // failed write leaves the setting as it was.
                              self->writeProfile(uid, profile, [] {
                                  Settings::shared().setValue(QStringLiteral("hasCompletedOnboarding"), false);
                              }, completion);
                          });
}

// Ignores its input and always answers 403 inside the call, pointing to the host of the setup
// page.
void AuthService::registerAdmin(const QString&, const QString&, const QString&, const QString&, const QString&,
                                const QString&, const QString&, Completion completion)
{
    const QString host = setupSiteUrl().value_or(QUrl()).host();
    completion(authError(403, QStringLiteral("Neue Gemeinden werden mit einem Einrichtungscode auf ") + host
                                  + QStringLiteral(" eingerichtet. Es wurde kein Konto angelegt.")));
}

std::optional<QUrl> AuthService::setupSiteUrl()
{
    // The setting counts only as an absolute http or https address. "gemeinde.example/start" has
    // no scheme, so all of it parses as a path, the host is empty and the services' own page is
    // used instead.
    const QUrl url(Settings::shared().value(setupSiteKey).toString().trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return url;
    // Without a usable setting, the page the running services serve.
    if (!functions::FunctionsClient::hasInstance())
        return std::nullopt;
    QUrl served = functions::FunctionsClient::instance().baseUrl();
    if (served.host().isEmpty())
        return std::nullopt;
    served.setPath(QStringLiteral("/einrichtung"));
    return served;
}

QUrl AuthService::resetPasswordUrl()
{
    // A deployment may point the functions elsewhere; without a setting the
    // running host's functions answer.
    QString base = Settings::shared().value(QStringLiteral("functionsBaseUrl")).toString().trimmed();
    if (base.isEmpty() && functions::FunctionsClient::hasInstance())
        base = functions::FunctionsClient::instance().baseUrl().toString();
    // Stops a doubled slash before the appended name: a base ending in "/fn//" gives
    // "/fn/vantorellAuthEmail".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/vantorellAuthEmail"));
}

// Posts to the function directly instead of going through the backend, so neither an account nor
// an accounts client is needed.
void AuthService::resetPassword(const QString& email, Completion completion)
{
    const QString address = email.trimmed();
    if (!AuthInputValidation::isValidEmail(address)) {
        completion(authError(400, QStringLiteral("Bitte gib eine gültige E-Mail-Adresse ein.")));
        return;
    }
    const QByteArray body = QJsonDocument(QJsonObject {{QStringLiteral("kind"), QStringLiteral("reset")},
                                                       {QStringLiteral("email"), address}})
                                .toJson(QJsonDocument::Compact);
    HttpFetch::postJson(resetPasswordUrl(), body, kResetTimeoutMs, [completion](const HttpFetch::Reply& reply) {
        if (reply.error) {
            completion(reply.error);
            return;
        }
        const QJsonDocument json = QJsonDocument::fromJson(reply.body);
        // A body that is no JSON object becomes an empty one; "ok" and "error" are then undefined
        // and the standard failure text is used.
        const QJsonObject object = json.isObject() ? json.object() : QJsonObject();
        const QJsonValue ok = object.value(QStringLiteral("ok"));
        // A 2xx status alone is not enough: "ok" must be the JSON value true. Status 200 with
        // "ok": false is reported as an error with code 200.
        if (reply.status >= 200 && reply.status <= 299 && ok.isBool() && ok.toBool()) {
            completion(std::nullopt);
            return;
        }
        const QJsonValue message = object.value(QStringLiteral("error"));
        completion(authError(reply.status, message.isString()
                                               ? message.toString()
                                               : QStringLiteral("Die E-Mail konnte gerade nicht angefordert werden.")));
    });
}

// --- Phone, Google, credential ------------------------------------------------

void AuthService::sendSMSCode(const QString& phoneNumber, CodeCompletion completion)
{
    m_backend->verifyPhoneNumber(phoneNumber.trimmed(), [completion](const auth::Result<QString>& result) {
        if (result.error) {
            qInfo().noquote() << QStringLiteral("❌ Fehler bei der Telefon-Anmeldung: %1 (Code %2)")
                                     .arg(result.error->message)
                                     .arg(int(result.error->code));
            completion(std::nullopt, AuthBackend::toAppError(*result.error));
        }
        else if (result.value->isEmpty()) {
            // An empty id counts as a failure, because verifySMSCode later builds its credential
            // from this id.
            completion(std::nullopt, authError(500, QStringLiteral("Der SMS-Code konnte nicht angefordert werden. "
                                                                   "Bitte versuche es erneut.")));
        }
        else {
            completion(*result.value, std::nullopt);
        }
    });
}

void AuthService::verifySMSCode(const QString& verificationID, const QString& code, Completion completion)
{
    // A phone sign-in brings no name, so a first profile falls back to the account's display name
    // or the default.
    signInWithCredential(auth::AuthCredential::phone(verificationID, code), std::nullopt, std::move(completion));
}

void AuthService::signInWithGoogle(QWidget*, Completion completion)
{
    // The platform backend also returns an empty id when no client is set up, so that case ends
    // here with this message and not with a network error.
    if (m_backend->googleClientId().isEmpty()) {
        completion(authError(500, QStringLiteral("Die Client-ID für die Google-Anmeldung konnte nicht geladen werden.")));
        return;
    }
    QPointer<AuthService> self(this);
    m_backend->signInWithGoogle([self, completion](const auth::Result<auth::GoogleSignIn::Account>& result) {
        if (result.error) {
            completion(AuthBackend::toAppError(*result.error));
            return;
        }
        // Only the ID token is required; the access token is passed on as it comes.
        if (result.value->idToken.isEmpty()) {
            completion(authError(500, QStringLiteral("Google ID Token konnte nicht geladen werden.")));
            return;
        }
        if (!self)
            return;
        const auto& account = *result.value;
        // An empty name must become nullopt: firstSignInProfile takes any given string, even an
        // empty one, ahead of the display name.
        self->signInWithCredential(auth::AuthCredential::google(account.idToken, account.accessToken),
                                   account.name.isEmpty() ? std::nullopt : std::optional(account.name), completion);
    });
}

// The last step shared by phone and Google sign-in. The account is already signed in when the
// profile check starts, but completion waits until the profile is found or written.
void AuthService::signInWithCredential(const auth::AuthCredential& credential, const std::optional<QString>& fullName,
                                       Completion completion)
{
    QPointer<AuthService> self(this);
    m_backend->signInWithCredential(credential, [self, fullName, completion](const auth::Result<auth::User>& result) {
        if (result.error) {
            completion(AuthBackend::toAppError(*result.error));
            return;
        }
        if (self)
            self->checkProfileAfterSignIn(*result.value, fullName, completion);
    });
}

UserProfile AuthService::firstSignInProfile(const auth::User& user, const std::optional<QString>& fullName,
                                            const docdb::Timestamp& now)
{
    UserProfile profile;
    // A placeholder made from the uid's first eight characters: "a1b2c3d4e5" gives
    // "mitglied_a1b2c3d4".
    profile.username = QStringLiteral("mitglied_") + user.uid.left(8);
    // The provider's name comes first, then the account's display name, then a fixed text.
    profile.fullName = fullName ? *fullName
                                : (user.displayName.isEmpty() ? QStringLiteral("Neues Mitglied") : user.displayName);
    // The host keeps names this long (a provider's may be longer).
    profile.fullName = profile.fullName.trimmed().left(docdb::rulefields::kMaxMemberNameLength);
    profile.role = QStringLiteral("member");
    if (!user.photoUrl.isEmpty())
        profile.avatarUrl = user.photoUrl;
    profile.createdAt = now;
    return profile;
}

// Leaves an existing profile untouched and writes a first one only when the document is missing.
// It reads once and leaves the lasting listener to fetchUserProfile.
void AuthService::checkProfileAfterSignIn(const auth::User& user, const std::optional<QString>& fullName,
                                          Completion completion)
{
    if (docdb::Database::checkPath(QStringLiteral("profiles/") + user.uid, true)) {
        completion(DatabaseService::urlError(-1011));
        return;
    }
    QPointer<AuthService> self(this);
    // Only the server can tell that the profile is missing: a cached absence
    // must not overwrite a profile that exists.
    profileRef(user.uid).getDocument(
        [self, user, fullName, completion](const docdb::DocumentSnapshot& snapshot,
                                           const std::optional<docdb::Error>& error) {
            if (!self)
                return;
            // The account may have changed during the read; going on would write or listen to a
            // profile of someone no longer signed in.
            if (self->m_backend->currentUid() != user.uid) {
                completion(HttpFetch::urlError(-999));
                return;
            }
            // Must come before the exists test: a failed read says nothing about absence, and
            // treating it as such could overwrite a real profile.
            if (error) {
                completion(DatabaseService::databaseError(*error));
                return;
            }
            if (snapshot.exists()) {
                self->fetchUserProfile(user.uid);
                completion(std::nullopt);
                return;
            }
            self->writeProfile(user.uid, firstSignInProfile(user, fullName, docdb::Timestamp::now()), {}, completion);
        },
        docdb::Source::Server);
}

// After a successful write onSuccess runs first, even if the service is gone by then; next the
// profile listener is reopened, and completion comes last. After an error only completion runs.
void AuthService::writeProfile(const QString& uid, const UserProfile& profile, std::function<void()> onSuccess,
                               Completion completion)
{
    QPointer<AuthService> self(this);
    profileRef(uid).setData(profile.toDocument(),
                            [self, uid, onSuccess, completion](const std::optional<docdb::Error>& error) {
                                if (error) {
                                    completion(DatabaseService::databaseError(*error));
                                    return;
                                }
                                if (onSuccess)
                                    onSuccess();
                                if (self)
                                    self->fetchUserProfile(uid);
                                completion(std::nullopt);
                            });
}
