/*
 * Runs a browser sign-in, one at a time, and reports its outcome through a callback. signIn builds
 * a fresh flow with its loopback listener and timeout, and m_callback marks the sign-in as open.
 * Success, refusal, network failure and timeout all end in finish, which clears m_callback, so the
 * first outcome wins and later signals do nothing. The flow owns listener and timer, so deleting
 * it releases both.
 */
#include "platform/auth/GoogleSignIn.h"

#include "platform/auth/Jwt.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QTimer>

#include <sodium.h>

namespace auth {

GoogleSignIn::GoogleSignIn(Config config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
}

GoogleSignIn::~GoogleSignIn() = default;

void GoogleSignIn::signIn(Callback callback)
{
    // The earlier caller hears of the cancellation synchronously, before any state of the new
    // sign-in is set.
    if (m_callback)
        finish(AuthError::Code::WebSignInCancelled);
    if (m_config.clientId.isEmpty()) {
        // Deferred to the event loop, so that the callback does not run before signIn has
        // returned. m_callback stays empty, as no sign-in was opened.
        QTimer::singleShot(0, this, [callback] { callback(AuthError::Code::MissingClientId); });
        return;
    }
    m_callback = std::move(callback);

    auto* flow = new QOAuth2AuthorizationCodeFlow(this);
    m_flow = flow;
    // Port 0 lets the system choose a free port.
    auto* replies = new QOAuthHttpServerReplyHandler(QHostAddress::LocalHost, 0, flow);
    if (!replies->isListening()) {
        // m_flow is already set, so finish also disposes of the flow whose listener could not
        // start.
        QTimer::singleShot(0, this, [this] { finish(AuthError::Code::Internal); });
        return;
    }
    replies->setCallbackText(QStringLiteral(
        "Die Anmeldung ist abgeschlossen. Du kannst dieses Fenster jetzt schließen."));
    flow->setReplyHandler(replies);
    flow->setAuthorizationUrl(m_config.authorizationUrl);
    flow->setAccessTokenUrl(m_config.tokenUrl);
    flow->setClientIdentifier(m_config.clientId);
    flow->setClientIdentifierSharedKey(m_config.clientSecret);
    flow->setScope(m_config.scope);

    // PKCE (RFC 7636): the token request proves it comes from whoever
    // started the authorisation.
    QByteArray verifierBytes(32, Qt::Uninitialized);
    // 32 random bytes become 43 Base64url characters, the shortest verifier PKCE allows.
    randombytes_buf(verifierBytes.data(), size_t(verifierBytes.size()));
    const QByteArray verifier = jwt::toBase64Url(verifierBytes);
    // The hash covers the verifier's text, not the 32 raw bytes, because the text is what the
    // token request sends.
    const QByteArray challenge =
        jwt::toBase64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
    // Both strings are captured by value: the token request is made long after signIn has
    // returned.
    flow->setModifyParametersFunction([verifier, challenge](QAbstractOAuth::Stage stage,
                                                            QMultiMap<QString, QVariant>* parameters) {
        if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
            parameters->insert(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
            parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
            parameters->insert(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
            // The flow hands the code over percent-encoded and encodes the
            // whole body again; undo the first round.
            const QString code = parameters->value(QStringLiteral("code")).toString();
            // A code "4%2F0A" is stored as "4/0A" and encoded once on sending; left as it was, it
            // would go out as "4%252F0A".
            parameters->replace(QStringLiteral("code"), QUrl::fromPercentEncoding(code.toUtf8()));
        }
    });

    connect(flow, &QAbstractOAuth::authorizeWithBrowser, this, [this](const QUrl& url) { m_openUrl(url); });
    connect(flow, &QAbstractOAuth::granted, this, [this, flow] {
        const QString idToken = flow->extraTokens().value(QStringLiteral("id_token")).toString();
        // parse checks the form only, not the signature, so the claims read below are merely what
        // the token states.
        const auto token = jwt::parse(idToken);
        if (!token) {
            finish(AuthError{AuthError::Code::InvalidCredential,
                             QStringLiteral("Google ID Token konnte nicht geladen werden.")});
            return;
        }
        const QJsonObject& claims = token->claims;
        finish(Account{idToken, flow->token(), claims.value(QStringLiteral("name")).toString(),
                       claims.value(QStringLiteral("email")).toString(),
                       claims.value(QStringLiteral("picture")).toString()});
    });
    connect(flow, &QAbstractOAuth2::error, this, [this](const QString& error, const QString&, const QUrl&) {
        // access_denied is the OAuth answer when consent is refused, so it counts as a
        // cancellation rather than a bad credential.
        finish(error == u"access_denied" ? AuthError::of(AuthError::Code::WebSignInCancelled)
                                         : AuthError::of(AuthError::Code::InvalidCredential));
    });
    connect(flow, &QAbstractOAuth::requestFailed, this,
            [this](QAbstractOAuth::Error) { finish(AuthError::Code::NetworkError); });

    // As a child of the flow the timer dies with it, which is why finish only drops the pointer.
    m_timeout = new QTimer(flow);
    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, this, [this] { finish(AuthError::Code::WebSignInCancelled); });
    m_timeout->start(m_config.timeoutMs);
    // Comes last: granting triggers the browser signal, so handlers and timeout must be in place.
    flow->grant();
}

void GoogleSignIn::finish(const Result<Account>& result)
{
    if (!m_callback)
        return;
    // The callback is taken out and the state cleared before it is called, so it may start a new
    // sign-in from within.
    auto callback = std::move(m_callback);
    m_callback = nullptr;
    // finish can run inside a signal of this very flow, so the deletion has to wait for the event
    // loop.
    if (m_flow)
        m_flow->deleteLater(); // closes the loopback listener
    m_flow = nullptr;
    m_timeout = nullptr;
    if (result.error)
        qInfo() << "⚠️ Google-Anmeldung fehlgeschlagen:" << result.error->message;
    callback(result);
}

} // namespace auth
