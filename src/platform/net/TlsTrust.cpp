/*
 * Holds one certificate pin for the whole process and applies it to network replies and
 * WebSockets. install adds CA certificates to Qt's default configuration and stores the pin; it
 * has to run before the connections it is meant for, because watch attaches nothing while no pin
 * is stored. With a pin, one handler forgives the TLS errors of the pinned certificate, and
 * another aborts a connection whose certificate differs, even if Qt found no error.
 */
#include "platform/net/TlsTrust.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QWebSocket>

namespace net {

namespace {

QMutex& pinMutex()
{
    static QMutex mutex;
    return mutex;
}

// Returns a reference to the shared value, so callers hold pinMutex for as long as they use it.
QByteArray& pinStore()
{
    static QByteArray pin;
    return pin;
}

// A certificate that matched the pin: every later connection trusts it.
void trustForProcess(const QSslCertificate& certificate)
{
    // The default configuration is copied, extended and set again. The check keeps the list from
    // growing with each connection that meets the same certificate.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (configuration.caCertificates().contains(certificate))
        return;
    configuration.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// Accepts the errors of a certificate that matches the pin.
template <class Ignore>
void acceptPinned(const QList<QSslError>& errors, Ignore ignore)
{
    // This test must stay: matchesPin is true without a pin, so any faulty certificate would be
    // accepted without it.
    const QByteArray pin = TlsTrust::pinned();
    if (pin.isEmpty() || errors.isEmpty())
        return;
    const QSslCertificate peer = errors.front().certificate();
    if (peer.isNull() || !TlsTrust::matchesPin(peer))
        return;
    // One error about another certificate, such as an issuer in the chain, is enough to forgive
    // none of them.
    for (const QSslError& error : errors)
        if (!error.certificate().isNull() && error.certificate() != peer)
            return;
    trustForProcess(peer);
    ignore(errors);
}

} // namespace

std::optional<QByteArray> TlsTrust::parsePin(const QString& text)
{
    // Lower case comes first, so "SHA256/" is recognised as well. A fingerprint with colons has 95
    // characters, and 64 once they are gone.
    QByteArray hex = text.trimmed().toLatin1().toLower();
    hex.replace(':', "");
    if (hex.startsWith("sha256/"))
        hex = hex.mid(7);
    if (hex.size() != 64)
        return std::nullopt;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    return hex;
}

bool TlsTrust::install(const TlsTrust& trust, QString* errorText)
{
    QString caFile = trust.caFile;
    if (caFile.isEmpty())
        caFile = qEnvironmentVariable("SSL_CERT_FILE");
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        const QList<QSslCertificate> certificates = file.open(QIODevice::ReadOnly)
            ? QSslCertificate::fromData(file.readAll(), QSsl::Pem)
            : QList<QSslCertificate>();
        // Leaves before anything is changed: after a failure both the CA list and the earlier pin
        // are as they were.
        if (certificates.isEmpty()) {
            if (errorText)
                *errorText = QStringLiteral("Die Zertifikatsdatei „%1“ fehlt oder enthält kein Zertifikat (PEM).")
                                 .arg(caFile);
            return false;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    QMutexLocker lock(&pinMutex());
    // Stored as given. matchesPin compares it with lower-case hex, so it has to have the form
    // parsePin returns; an empty one removes the pin.
    pinStore() = trust.pinSha256;
    return true;
}

QByteArray TlsTrust::pinned()
{
    QMutexLocker lock(&pinMutex());
    return pinStore();
}

bool TlsTrust::matchesPin(const QSslCertificate& peer)
{
    // The digest has 32 bytes, hence 64 hex digits. With a pin, a missing certificate does not
    // match.
    const QByteArray pin = pinned();
    return pin.isEmpty() || (!peer.isNull() && peer.digest(QCryptographicHash::Sha256).toHex() == pin);
}

void TlsTrust::watch(QNetworkReply* reply)
{
    if (pinned().isEmpty())
        return;
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [reply](const QList<QSslError>& errors) {
                         acceptPinned(errors, [reply](const QList<QSslError>& e) { reply->ignoreSslErrors(e); });
                     });
    // Emitted after the handshake but before the request is sent, so a mismatch stops the ID token
    // from going out.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [reply] {
        if (!matchesPin(reply->sslConfiguration().peerCertificate())) {
            qWarning().noquote() << "⚠️ Zertifikat des Servers passt nicht zum hinterlegten Fingerabdruck";
            reply->abort();
        }
    });
}

void TlsTrust::watch(QWebSocket* socket)
{
    if (pinned().isEmpty())
        return;
    QObject::connect(socket, &QWebSocket::sslErrors, socket, [socket](const QList<QSslError>& errors) {
        acceptPinned(errors, [socket](const QList<QSslError>& e) { socket->ignoreSslErrors(e); });
    });
    QObject::connect(socket, &QWebSocket::connected, socket, [socket] {
        // Plain "ws" has no certificate and would fail any pin, so only "wss" is checked.
        if (socket->requestUrl().scheme() == u"wss" && !matchesPin(socket->sslConfiguration().peerCertificate())) {
            qWarning().noquote() << "⚠️ Zertifikat des Servers passt nicht zum hinterlegten Fingerabdruck";
            socket->abort();
        }
    });
}

bool TlsTrust::isCertificateError(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::SslHandshakeFailedError;
}

QString TlsTrust::certificateErrorText()
{
    return QStringLiteral("Dem Zertifikat des Servers wird nicht vertraut. Hinterlege in den Einstellungen die "
                          "Zertifikatsdatei deiner Gemeinde oder den Fingerabdruck ihres Zertifikats "
                          "(--ca-datei oder --zertifikat-sha256).");
}

} // namespace net
