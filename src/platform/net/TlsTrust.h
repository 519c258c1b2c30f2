#pragma once

// Which server certificates the app trusts besides the system's: a CA file
// (PEM; a congregation's own CA or its self-signed certificate) and/or the
// SHA-256 fingerprint of the host's certificate. Installed once for the whole
// process: the CA certificates join Qt's default configuration, so every
// connection (documents, accounts, uploads, downloads) trusts them. A pinned
// certificate is accepted where a connection of the app's own meets it (the
// WebSocket and the account and storage calls), and from then on trusted by
// every connection too; with a pin, a certificate that does not match is
// refused even when the system trusts it. Without a setting, SSL_CERT_FILE
// names the CA file, as for other programs.

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

#include <optional>

class QSslCertificate;
class QSslError;
class QWebSocket;

namespace net {

struct TlsTrust {
    QString caFile;
    QByteArray pinSha256; // 64 hex digits; empty: no pin

    // "AB:CD:…" or "abcd…" (SHA-256); nothing when it is not one.
    static std::optional<QByteArray> parsePin(const QString& text);
    // Installs the trust for the process; false with a German reason (unreadable CA file).
    static bool install(const TlsTrust& trust, QString* errorText = nullptr);
    // The installed pin (empty: none).
    static QByteArray pinned();

    // Applies the pin to a reply or a socket of the app's own connections.
    static void watch(QNetworkReply* reply);
    static void watch(QWebSocket* socket);
    // Whether the peer certificate is acceptable under the pin (true without one).
    static bool matchesPin(const QSslCertificate& peer);

    // Whether a failure was the certificate, not the network, and the German text for it.
    static bool isCertificateError(QNetworkReply::NetworkError error);
    static QString certificateErrorText();
};

} // namespace net
