/*
 * Converts between compact token text and its decoded parts, and makes and checks signatures.
 * parse splits and decodes a token but proves nothing about its origin; one of the verify
 * functions must follow, with a key the caller picked. Each verify function is tied to one
 * algorithm and does not consult the token's header. Claims such as expiry are not examined here
 * and are left to the caller.
 */
#include "platform/auth/Jwt.h"

#include <QJsonDocument>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sodium.h>

#include <memory>

namespace auth::jwt {

namespace {
constexpr auto kUrlOptions = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Bad Base64url, bad JSON and JSON that is not an object, such as an array, all give nothing.
std::optional<QJsonObject> decodeObject(const QByteArray& part)
{
    const auto bytes = fromBase64Url(part);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}
} // namespace

QByteArray toBase64Url(const QByteArray& bytes)
{
    return bytes.toBase64(kUrlOptions);
}

std::optional<QByteArray> fromBase64Url(const QByteArray& text)
{
    // Without the abort option Qt skips invalid characters, and several texts would decode to the
    // same bytes. Empty input is valid and gives an empty array, so callers that need content
    // check for it.
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding
                                                           | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

std::optional<Token> parse(const QString& token)
{
    const QByteArray raw = token.toLatin1();
    // Tokens over 16384 bytes are refused before any decoding. A character outside Latin-1 has
    // become '?', which the strict Base64url decoding below refuses.
    if (raw.size() > 16 * 1024 || token.size() != raw.size())
        return std::nullopt;
    const auto parts = raw.split('.');
    // split keeps empty parts, so "a.b" gives two and "a.b.c.d" four; both are refused.
    if (parts.size() != 3)
        return std::nullopt;
    const auto header = decodeObject(parts[0]);
    const auto claims = decodeObject(parts[1]);
    const auto signature = fromBase64Url(parts[2]);
    if (!header || !claims || !signature)
        return std::nullopt;
    // The signed text is joined from the encoded parts as received. Serialising the JSON again
    // could change spacing or key order, and a genuine signature would no longer match.
    return Token{*header, *claims, parts[0] + '.' + parts[1], *signature};
}

QString signEd25519(const QJsonObject& header, const QJsonObject& claims, const QByteArray& secretKey)
{
    // The same bytes are signed and sent. The header goes in as given, so the caller must name the
    // algorithm in it.
    const QByteArray input = toBase64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
        + toBase64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    // libsodium reads the full 64 key bytes through the bare pointer, so the caller must pass a
    // key of that length.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(input.constData()), input.size(),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return QString::fromLatin1(input + '.' + toBase64Url(signature));
}

bool verifyEd25519(const Token& token, const QByteArray& publicKey)
{
    // The lengths are checked first because libsodium gets bare pointers and reads 64 signature
    // and 32 key bytes regardless of the arrays' sizes.
    if (token.signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char*>(token.signature.constData()),
               reinterpret_cast<const unsigned char*>(token.signingInput.constData()),
               token.signingInput.size(), reinterpret_cast<const unsigned char*>(publicKey.constData()))
        == 0;
}

bool verifyRs256(const Token& token, const QJsonObject& jwk)
{
    const auto n = fromBase64Url(jwk.value(QStringLiteral("n")).toString().toLatin1());
    const auto e = fromBase64Url(jwk.value(QStringLiteral("e")).toString().toLatin1());
    // A missing "n" or "e" reads as empty text, which decodes without error, hence the separate
    // test for emptiness.
    if (!n || !e || n->isEmpty() || e->isEmpty())
        return false;

    auto bn = [](const QByteArray& bytes) {
        // JWK numbers and BN_bin2bn are both big-endian, so no bytes are swapped: "AQAB" decodes
        // to 01 00 01, which is 65537.
        return std::unique_ptr<BIGNUM, decltype(&BN_free)>(
            BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()),
                      nullptr),
            &BN_free);
    };
    const auto modulus = bn(*n);
    const auto exponent = bn(*e);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(),
                                                                            &OSSL_PARAM_BLD_free);
    if (!modulus || !exponent || !builder
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get())
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()))
        return false;
    // The builder refers to the two numbers until this call, so they must outlive it.
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(builder.get()), &OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> keyContext(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* rawKey = nullptr;
    if (!params || !keyContext || EVP_PKEY_fromdata_init(keyContext.get()) <= 0
        || EVP_PKEY_fromdata(keyContext.get(), &rawKey, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return false;
    // Takes ownership of the key that EVP_PKEY_fromdata created, so the returns below free it.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(rawKey, &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // An RSA key verifies with PKCS#1 v1.5 padding by default, which together with SHA-256 is what
    // RS256 means.
    if (!digest
        || EVP_DigestVerifyInit(digest.get(), nullptr, EVP_sha256(), nullptr, key.get()) <= 0)
        return false;
    // Only 1 means a match; errors may be negative, so a plain truth test would accept them.
    return EVP_DigestVerify(digest.get(),
                            reinterpret_cast<const unsigned char*>(token.signature.constData()),
                            token.signature.size(),
                            reinterpret_cast<const unsigned char*>(token.signingInput.constData()),
                            token.signingInput.size())
        == 1;
}

} // namespace auth::jwt
