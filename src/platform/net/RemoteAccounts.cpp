/*
 * Carries account calls as JSON over HTTP, both ends of it. serveAccounts() puts one route on the
 * host's listener that turns each POST into a call on the AuthEngine, and RemoteAccounts is the
 * client that builds the same calls and turns the answers back into results. Call names, JSON keys
 * and the path prefix have to agree between the two halves. On the host, the `before` check and
 * the handler consult one shared throttle. On the client, every method goes through call(), which
 * folds transport failures, unreadable answers and the host's own errors into one AuthError.
 */
#include "platform/net/RemoteAccounts.h"

#include "platform/auth/AttemptThrottle.h"
#include "platform/auth/AuthEngine.h"
#include "platform/host/HttpListener.h"
#include "platform/net/BlockingHttp.h"
#include "platform/net/TlsTrust.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace net {

namespace {

// The host cuts this off the path to get the call's name, and the client puts it in front. It is
// 13 characters long, so "/accounts/v1/refreshSession" leaves "refreshSession"; without the
// closing slash every name would start with one.
constexpr auto kPrefix = "/accounts/v1/";
constexpr qint64 kMaxAccountsBody = 16 * 1024;

// Builds the shape call() looks for on the client. The code travels as its number in the enum, so
// renumbering the enum would make a host and an app from different builds misread each other.
QJsonObject errorJson(const auth::AuthError& error)
{
    return QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), int(error.code)},
                                                             {QStringLiteral("message"), error.message}}}};
}

// Wraps a result for the wire: an error becomes errorJson(), a value goes through `toJson` and is
// stored under `key`. The error case comes first because only a successful result has a value to
// dereference.
template <class T>
QJsonObject answer(const auth::Result<T>& result, const char* key, QJsonValue (*toJson)(const T&))
{
    if (!result.ok())
        return errorJson(*result.error);
    return QJsonObject{{QLatin1String(key), toJson(*result.value)}};
}

QJsonValue sessionValue(const auth::Session& session) { return auth::sessionToJson(session); }
QJsonValue textValue(const QString& text) { return text; }

// Turns a number from the network back into the enum by comparing it with the listed codes, so a
// number outside the list becomes Internal. A code added to AuthError has to be added here too, or
// the app sees it as Internal.
auth::AuthError::Code knownCode(int code)
{
    using C = auth::AuthError::Code;
    for (C known : {C::InvalidEmail, C::WrongPassword, C::UserNotFound, C::EmailAlreadyInUse, C::WeakPassword,
                    C::NetworkError, C::UserDisabled, C::TooManyRequests, C::InvalidCredential,
                    C::AccountExistsWithDifferentCredential, C::UserTokenExpired, C::NoSignedInUser,
                    C::InvalidPhoneNumber, C::InvalidVerificationCode, C::InvalidVerificationId, C::SessionExpired,
                    C::MissingClientId, C::WebSignInCancelled, C::Internal}) {
        if (int(known) == code)
            return known;
    }
    return C::Internal;
}

} // namespace

// The lambdas hold the engine, the throttle and the known networks through shared pointers, so
// these live at least as long as the route. The throttle is made anew on each call of this
// function: two listeners served this way count separately.
void serveAccounts(host::HttpListener& listener, std::shared_ptr<auth::AuthEngine> accounts, AccountServing options)
{
    // Failed sign-ins per account and address, per address and per account
    // (see SignInThrottle); codes count per address, and so do sign-ups
    // (apart, with a text of their own).
    auto throttle = std::make_shared<auth::SignInThrottle>(auth::SignInThrottle::Options{}, options.clock);
    host::HttpListener::Route route;
    route.method = host::HttpRequest::Method::Post;
    route.path = QString::fromLatin1(kPrefix);
    route.workers = std::make_shared<host::HttpWorkers>(options.hashThreads, options.maxQueued);
    // Renewing or ending a session hashes no password: it never waits behind
    // sign-ups and sign-ins, however many networks send those.
    auto quick = std::make_shared<host::HttpWorkers>(1, options.maxQueued);
    // Hands out a bare pointer; the captured shared pointer is what keeps this one-thread pool
    // alive.
    route.workersFor = [quick](const host::HttpRequest& request) -> host::HttpWorkers* {
        const QString name = request.url().path().mid(int(qstrlen(kPrefix)));
        return name == u"refreshSession" || name == u"revokeRefreshToken" ? quick.get() : nullptr;
    };
    // A sign-in from a network its account lately signed in from with its
    // password goes ahead of everybody else's calls.
    if (options.knownNetworks) {
        // An unreadable body just gives an empty email here; answering it with 400 is left to the
        // handler. The address is written as text in the same way as for remember() below,
        // otherwise the lookup would not match.
        route.preferred = [known = options.knownNetworks](const host::HttpRequest& request) {
            if (request.url().path().mid(int(qstrlen(kPrefix))) != u"signInWithPassword")
                return false;
            const QJsonObject in = QJsonDocument::fromJson(request.body()).object();
            return known->knows(in.value(QStringLiteral("email")).toString(), request.remoteAddress().toString());
        };
    }
    // Open to everybody: the largest call (a sign-in with a Google ID and
    // access token) is a few KiB, so that what outsiders can hold in the
    // host's memory stays far below its budget for bodies.
    route.maxBody = kMaxAccountsBody;
    // A caller that has to wait is told so at once, without a worker.
    route.before = [throttle](const host::HttpRequest& request) -> std::optional<functions::HttpReply> {
        const QString name = request.url().path().mid(int(qstrlen(kPrefix)));
        const QString address = request.remoteAddress().toString();
        // Returns before any wait is looked up, so an app that has a session can still renew or
        // end it from an address that is being slowed down.
        if (name == u"refreshSession" || name == u"revokeRefreshToken")
            return std::nullopt;
        // The address's wait holds for all remaining calls. A password sign-in also looks up the
        // wait for its account, and the longer one counts: 5 seconds for the address and 30 for
        // the account make 30.
        qint64 wait = throttle->addressWait(address);
        if (name == u"signInWithPassword") {
            const QJsonObject in = QJsonDocument::fromJson(request.body()).object();
            wait = std::max(wait, throttle->secondsToWait(in.value(QStringLiteral("email")).toString(), address));
        }
        // Refusals go out with status 200; the client recognises them by the "error" object and
        // passes on its code and text.
        if (wait > 0)
            return functions::HttpReply::json(200, errorJson(auth::AttemptThrottle::refusal(wait)));
        if (name == u"createAccount") {
            if (const qint64 signUps = throttle->signUpWait(address))
                return functions::HttpReply::json(200, errorJson(auth::SignInThrottle::signUpRefusal(signUps)));
        }
        return std::nullopt;
    };
    // Asks the throttle again although `before` has done so: while this call waited for a worker,
    // others may have recorded failures for the same address or account. Each branch either fills
    // `out` or returns a reply of its own.
    route.handler = [accounts, throttle, known = options.knownNetworks](const host::HttpRequest& request) {
        const QString name = request.url().path().mid(int(qstrlen(kPrefix)));
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
        // Valid JSON that is not an object, such as a list, is refused as well. The reply still
        // carries an "error" object, so the client reports Internal and not a network error.
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            qInfo().noquote() << "⚠️ Kontenaufruf" << name << "mit unlesbarem Inhalt abgewiesen";
            return functions::HttpReply::json(400, errorJson(auth::AuthError::of(auth::AuthError::Code::Internal)));
        }
        const QJsonObject in = document.object();
        // A missing key or a value that is not a string gives an empty string, so judging
        // incomplete calls is left to the engine.
        auto text = [&](const char* key) { return in.value(QLatin1String(key)).toString(); };
        const QString address = request.remoteAddress().toString();
        // Waits are decided before any password is hashed.
        auto refused = [](qint64 wait) {
            return functions::HttpReply::json(200, errorJson(auth::AttemptThrottle::refusal(wait)));
        };
        QJsonObject out;
        if (name == u"createAccount") {
            if (const qint64 wait = throttle->addressWait(address))
                return refused(wait);
            if (const qint64 wait = throttle->signUpWait(address))
                return functions::HttpReply::json(200, errorJson(auth::SignInThrottle::signUpRefusal(wait)));
            // Counted before the account is made, so an attempt the engine turns down, say for a
            // weak password, counts too.
            throttle->recordSignUp(address);
            out = answer(accounts->createAccount(text("email"), text("password")), "session", &sessionValue);
        } else if (name == u"signInWithPassword") {
            if (const qint64 wait = throttle->secondsToWait(text("email"), address))
                return refused(wait);
            const auto result = accounts->signInWithPassword(text("email"), text("password"));
            if (result.ok()) {
                throttle->recordSuccess(text("email"), address);
                // The only place in the handler that makes a network known: signing in with a
                // phone code or with Google does not.
                if (known)
                    known->remember(text("email"), address);
            } else if (result.error->code == auth::AuthError::Code::WrongPassword
                       || result.error->code == auth::AuthError::Code::UserNotFound) {
                // Only these two codes mean that email and password did not match. Other errors,
                // such as a disabled account, leave the counts alone.
                throttle->recordFailure(text("email"), address);
            }
            out = answer(result, "session", &sessionValue);
        } else if (name == u"startPhoneVerification") {
            if (const qint64 wait = throttle->addressWait(address))
                return refused(wait);
            // Every code request adds to the address's count, whether or not the engine then
            // accepts the number.
            throttle->recordAddressFailure(address);
            out = answer(accounts->startPhoneVerification(text("phoneNumber")), "verificationId", &textValue);
        } else if (name == u"signInWithCredential") {
            if (const qint64 wait = throttle->addressWait(address))
                return refused(wait);
            auth::AuthCredential credential;
            // Everything but "google" is read as phone, a missing provider included. The client
            // sends just these two words, so a third provider needs a change on both sides.
            credential.provider = text("provider") == u"google" ? auth::AuthCredential::Provider::Google
                                                                : auth::AuthCredential::Provider::Phone;
            credential.verificationId = text("verificationId");
            credential.code = text("code");
            credential.idToken = text("idToken");
            credential.accessToken = text("accessToken");
            const auto result = accounts->signInWithCredential(credential);
            // Unlike in the password branch, any failure counts here, and only against the
            // address, since the call carries no email to count it under.
            if (!result.ok())
                throttle->recordAddressFailure(address);
            out = answer(result, "session", &sessionValue);
        } else if (name == u"refreshSession")
            out = answer(accounts->refreshSession(text("refreshToken")), "session", &sessionValue);
        else if (name == u"revokeRefreshToken") {
            accounts->revokeRefreshToken(text("refreshToken"));
            // There is no result to report, but the object must not be empty: call() takes an
            // empty answer for a network error.
            out = QJsonObject{{QStringLiteral("done"), true}};
        } else {
            // The name comes from the caller, so at most 64 characters of it reach the log. The
            // plain-text 404 holds no JSON and therefore arrives as a network error on the client.
            qInfo().noquote() << "⚠️ Unbekannter Kontenaufruf abgewiesen:" << name.left(64);
            return functions::HttpReply{404, "text/plain; charset=utf-8", "Nicht gefunden", {}, {}};
        }
        return functions::HttpReply::json(200, out);
    };
    listener.route(std::move(route));
}

RemoteAccounts::RemoteAccounts(QUrl baseUrl, int timeoutMs)
    : m_baseUrl(std::move(baseUrl))
    , m_timeoutMs(timeoutMs)
{
}

auth::Result<QJsonObject> RemoteAccounts::call(const QString& name, const QJsonObject& arguments) const
{
    QUrl url = m_baseUrl;
    // Replaces the whole path, so only scheme, host and port of the base address matter here.
    url.setPath(QString::fromLatin1(kPrefix) + name);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const HttpAnswer answer =
        blockingRequest(request, "POST", QJsonDocument(arguments).toJson(QJsonDocument::Compact), m_timeoutMs);
    const int status = answer.status;

    const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
    // Tested before the content, because the next check would turn it into a general network error
    // and the user would not learn about the certificate. The log lines name the call and the host
    // but no arguments, as those hold passwords and tokens.
    if (TlsTrust::isCertificateError(answer.error)) {
        qInfo().noquote() << "🔒 Kontenaufruf" << name << "an" << url.scheme() + QStringLiteral("://") + url.host()
                          << "abgebrochen: Zertifikat nicht vertrauenswürdig";
        return auth::AuthError{auth::AuthError::Code::NetworkError, TlsTrust::certificateErrorText()};
    }
    // An empty or non-JSON body parses to an empty object and ends here whatever the status. A 400
    // with an "error" object goes on to the next branch, so the host's own code and text are kept.
    if (object.isEmpty() || (status != 200 && !object.contains(QStringLiteral("error")))) {
        qInfo().noquote() << "⚠️ Kontenaufruf" << name << "an" << url.scheme() + QStringLiteral("://") + url.host()
                          << "fehlgeschlagen, Status" << status << "Fehler" << int(answer.error);
        return auth::AuthError::Code::NetworkError;
    }
    if (object.contains(QStringLiteral("error"))) {
        const QJsonObject error = object.value(QStringLiteral("error")).toObject();
        const auto code = knownCode(error.value(QStringLiteral("code")).toInt());
        const QString message = error.value(QStringLiteral("message")).toString();
        return auth::AuthError{code, message.isEmpty() ? auth::AuthError::defaultMessage(code) : message};
    }
    return object;
}

auth::Result<auth::Session> RemoteAccounts::sessionCall(const QString& name, const QJsonObject& arguments) const
{
    const auto result = call(name, arguments);
    if (!result.ok())
        return *result.error;
    const auth::Session session = auth::sessionFromJson(result.value->value(QStringLiteral("session")).toObject());
    // A success without a user ID or ID token is treated as a failed call, so a caller that checks
    // ok() never works with an empty session.
    if (session.user.uid.isEmpty() || session.idToken.isEmpty())
        return auth::AuthError::Code::NetworkError;
    return session;
}

auth::Result<auth::Session> RemoteAccounts::createAccount(const QString& email, const QString& password)
{
    return sessionCall(QStringLiteral("createAccount"),
                       {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
}

auth::Result<auth::Session> RemoteAccounts::signInWithPassword(const QString& email, const QString& password)
{
    return sessionCall(QStringLiteral("signInWithPassword"),
                       {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
}

auth::Result<QString> RemoteAccounts::startPhoneVerification(const QString& phoneNumber)
{
    const auto result = call(QStringLiteral("startPhoneVerification"), {{QStringLiteral("phoneNumber"), phoneNumber}});
    if (!result.ok())
        return *result.error;
    const QString id = result.value->value(QStringLiteral("verificationId")).toString();
    if (id.isEmpty())
        return auth::AuthError::Code::NetworkError;
    return id;
}

auth::Result<auth::Session> RemoteAccounts::signInWithCredential(const auth::AuthCredential& credential)
{
    // The fields for both providers are sent either way; the "provider" word tells the host which
    // kind it is.
    const bool google = credential.provider == auth::AuthCredential::Provider::Google;
    return sessionCall(QStringLiteral("signInWithCredential"),
                       {{QStringLiteral("provider"), google ? QStringLiteral("google") : QStringLiteral("phone")},
                        {QStringLiteral("verificationId"), credential.verificationId},
                        {QStringLiteral("code"), credential.code},
                        {QStringLiteral("idToken"), credential.idToken},
                        {QStringLiteral("accessToken"), credential.accessToken}});
}

auth::Result<auth::Session> RemoteAccounts::refreshSession(const QString& refreshToken)
{
    return sessionCall(QStringLiteral("refreshSession"), {{QStringLiteral("refreshToken"), refreshToken}});
}

// The interface has no result, so a failed transfer shows only in the log line of call(). It still
// blocks until the answer or the timeout, like the other calls.
void RemoteAccounts::revokeRefreshToken(const QString& refreshToken)
{
    (void)call(QStringLiteral("revokeRefreshToken"), {{QStringLiteral("refreshToken"), refreshToken}});
}

} // namespace net
