#pragma once

// Compact JSON web tokens: the engine signs its ID tokens with Ed25519; ID
// tokens of Google are checked with the issuer's RSA keys (RS256).

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace auth::jwt {

QByteArray toBase64Url(const QByteArray& bytes);
std::optional<QByteArray> fromBase64Url(const QByteArray& text);

struct Token {
    QJsonObject header;
    QJsonObject claims;
    QByteArray signingInput; // "<header>.<claims>" as sent
    QByteArray signature;
};

// Splits and decodes a token; nothing when it is not a well-formed JWT.
std::optional<Token> parse(const QString& token);

// Signs header and claims with a libsodium Ed25519 secret key (64 bytes).
QString signEd25519(const QJsonObject& header, const QJsonObject& claims, const QByteArray& secretKey);
bool verifyEd25519(const Token& token, const QByteArray& publicKey);
// Checks an RS256 signature with an RSA key given as JWK ("n", "e").
bool verifyRs256(const Token& token, const QJsonObject& jwk);

} // namespace auth::jwt
