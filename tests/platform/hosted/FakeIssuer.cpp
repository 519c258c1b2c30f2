/*
 * Plays an OpenID provider on a loopback port, so that a sign-in can run through real HTTP
 * requests without leaving the machine. A sign-in passes /authorize, which remembers the PKCE
 * challenge and redirects back with a code, and then /token, which checks both and answers with a
 * signed ID token. The public key that verifies this token is served under /jwks. The routes share
 * the pending code and challenge, so /token succeeds only after an accepted or repeated match with
 * the latest /authorize. The handlers run from the event loop, which must be turning while a
 * client waits.
 */
#include "HostedTestSupport.h"

#include "platform/auth/Jwt.h"

#include <QCryptographicHash>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace hosted_test {

namespace {
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key generateKey()
{
    return Key(EVP_RSA_gen(2048), &EVP_PKEY_free);
}

// Gives an RSA key number as big-endian bytes without leading zeros, the form a JWK needs before
// base64url. The exponent 65537 becomes the three bytes 01 00 01, and a 2048-bit modulus takes 256
// bytes.
QByteArray bigNumber(EVP_PKEY* key, const char* name)
{
    BIGNUM* bn = nullptr;
    // With bn null on entry OpenSSL allocates the number itself, so it has to be freed here.
    EVP_PKEY_get_bn_param(key, name, &bn);
    QByteArray bytes(BN_num_bytes(bn), Qt::Uninitialized);
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return bytes;
}

QByteArray signRs256(EVP_PKEY* key, const QByteArray& input)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t length = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
    // The call without a buffer only asks for the greatest signature length. The second one signs
    // and sets the length really used, which the resize then applies.
    EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(input.constData()),
                   input.size());
    QByteArray signature(int(length), Qt::Uninitialized);
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(input.constData()), input.size());
    signature.resize(int(length));
    return signature;
}
} // namespace

struct FakeIssuer::Private {
    Key key = generateKey();
    // Never published under /jwks: a token signed with it names the same key id as a good one but
    // fails the signature check.
    Key foreignKey = generateKey();
    QHttpServer server;
    quint16 port = 0;
    // Only one sign-in is held at a time, as each /authorize overwrites the code and the
    // challenge.
    QString pendingCode;
    QString pendingChallenge;
};

FakeIssuer::FakeIssuer()
    : d(std::make_unique<Private>())
{
    profile = QJsonObject{{QStringLiteral("sub"), QStringLiteral("google-sub-1")},
                          {QStringLiteral("email"), QStringLiteral("lena.google@example.org")},
                          {QStringLiteral("email_verified"), true},
                          {QStringLiteral("name"), QStringLiteral("Lena Google")},
                          {QStringLiteral("picture"), QStringLiteral("https://example.org/lena.png")}};

    d->server.route(QStringLiteral("/authorize"), [this](const QHttpServerRequest& request) {
        const QUrlQuery query(request.url());
        // The number grows with the token requests: the first code is 4/code-0, and after one call
        // of /token the next is 4/code-1.
        d->pendingCode = QStringLiteral("4/code-%1").arg(tokenRequests);
        d->pendingChallenge = query.queryItemValue(QStringLiteral("code_challenge"));
        QUrl redirect(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QUrlQuery back;
        // A refusal travels back through the redirect too, with the state, so the client's waiting
        // callback gets an answer in both cases.
        if (query.queryItemValue(QStringLiteral("client_id")) != clientId
            || query.queryItemValue(QStringLiteral("code_challenge_method")) != u"S256") {
            back.addQueryItem(QStringLiteral("error"), QStringLiteral("invalid_request"));
        } else {
            back.addQueryItem(QStringLiteral("code"), d->pendingCode);
        }
        back.addQueryItem(QStringLiteral("state"), query.queryItemValue(QStringLiteral("state")));
        redirect.setQuery(back);
        QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
        response.addHeader("Location", redirect.toEncoded());
        return response;
    });
    d->server.route(QStringLiteral("/token"), [this](const QHttpServerRequest& request) {
        // Refused requests count as well, since this comes before the checks.
        ++tokenRequests;
        const QUrlQuery form(QString::fromUtf8(request.body()));
        const QByteArray verifier = form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded).toLatin1();
        // The S256 rule of PKCE: hashing the verifier sent now must give the challenge sent
        // earlier to /authorize, which ties both requests to the same client.
        const QString challenge = QString::fromLatin1(
            auth::jwt::toBase64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)));
        const QString code = form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        if (code != d->pendingCode || challenge != d->pendingChallenge)
            return QHttpServerResponse(QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_grant")}},
                                       QHttpServerResponse::StatusCode::BadRequest);
        return QHttpServerResponse(QJsonObject{{QStringLiteral("access_token"), QStringLiteral("access-1")},
                                               {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                                               {QStringLiteral("expires_in"), 3600},
                                               {QStringLiteral("id_token"), idToken()}});
    });
    d->server.route(QStringLiteral("/jwks"), [this] {
        const QJsonObject jwk{{QStringLiteral("kty"), QStringLiteral("RSA")},
                              {QStringLiteral("kid"), QStringLiteral("key-1")},
                              {QStringLiteral("alg"), QStringLiteral("RS256")},
                              {QStringLiteral("n"), QString::fromLatin1(auth::jwt::toBase64Url(bigNumber(d->key.get(), OSSL_PKEY_PARAM_RSA_N)))},
                              {QStringLiteral("e"), QString::fromLatin1(auth::jwt::toBase64Url(bigNumber(d->key.get(), OSSL_PKEY_PARAM_RSA_E)))}};
        return QHttpServerResponse(QJsonObject{{QStringLiteral("keys"), QJsonArray{jwk}}});
    });
    // Port 0 lets the system pick a free one, so several issuers can run side by side; baseUrl()
    // is built from the port returned.
    d->port = d->server.listen(QHostAddress::LocalHost, 0);
}

FakeIssuer::~FakeIssuer() = default;

QUrl FakeIssuer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(d->port));
}

// An id other than clientId makes /authorize send back invalid_request instead of a code.
auth::GoogleSignIn::Config FakeIssuer::signInConfig(const QString& id) const
{
    auth::GoogleSignIn::Config config;
    config.clientId = id;
    config.authorizationUrl = baseUrl().resolved(QUrl(QStringLiteral("/authorize")));
    config.tokenUrl = baseUrl().resolved(QUrl(QStringLiteral("/token")));
    config.timeoutMs = 20000;
    return config;
}

// Builds header.claims.signature from the current profile. Times follow the issuer's own now, not
// the system clock, so a now set two hours back gives a token that ran out an hour ago.
QString FakeIssuer::idToken(const QJsonObject& overrides, bool foreignKey) const
{
    QJsonObject claims = profile;
    claims.insert(QStringLiteral("iss"), issuer());
    claims.insert(QStringLiteral("aud"), clientId);
    claims.insert(QStringLiteral("iat"), now.toSecsSinceEpoch());
    claims.insert(QStringLiteral("exp"), now.toSecsSinceEpoch() + 3600);
    // Applied last so that they win over the defaults: an override of aud replaces clientId. They
    // can add or replace a claim but not remove one.
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        claims.insert(it.key(), it.value());
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("RS256")},
                             {QStringLiteral("kid"), QStringLiteral("key-1")}};
    // The signature covers this encoded text, so the same bytes must go into the token;
    // serialising the JSON again could break it.
    const QByteArray input = auth::jwt::toBase64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
        + auth::jwt::toBase64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray signature = signRs256(foreignKey ? d->foreignKey.get() : d->key.get(), input);
    return QString::fromLatin1(input + '.' + auth::jwt::toBase64Url(signature));
}

// Acts as the user's browser: Qt 6 follows the redirect by default, so this one request also
// reaches the client's callback address. It returns at once, and the manager deletes itself when
// the reply has finished.
void FakeIssuer::browse(const QUrl& url)
{
    auto* manager = new QNetworkAccessManager;
    QNetworkReply* reply = manager->get(QNetworkRequest(url));
    QObject::connect(reply, &QNetworkReply::finished, manager, &QObject::deleteLater);
}

} // namespace hosted_test
