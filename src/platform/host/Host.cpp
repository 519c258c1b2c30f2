#include "platform/host/Host.h"

#include "platform/auth/PrivateFile.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/AccessRules.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "platform/functions/FunctionsClient.h"
#include "platform/host/HttpListener.h"
#include "platform/messaging/MessagingClient.h"
#include "platform/storage/StorageClient.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QUrlQuery>

namespace host {

namespace {
functions::HttpReply jsonError(int status, const QString& message)
{
    return functions::HttpReply::json(
        status, QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}});
}
} // namespace

HostSettings HostSettings::load(const QString& path)
{
    HostSettings s;
    const bool existed = QFile::exists(path);
    QSettings ini(path, QSettings::IniFormat);
    auto text = [&](const char* key, const QString& fallback) {
        if (!existed)
            ini.setValue(QLatin1String(key), fallback);
        return ini.value(QLatin1String(key), fallback).toString();
    };
    s.functionsBaseUrl = QUrl(text("functions/baseUrl", QString()));
    s.port = quint16(text("http/port", QStringLiteral("0")).toUInt());
    s.address = text("http/address", s.address);
    s.publicUrl = QUrl(text("http/publicUrl", QString()));
    s.tlsCertificate = text("tls/certificate", QString());
    s.tlsKey = text("tls/key", QString());
    s.allowPlain = QVariant(text("tls/allowPlain", QStringLiteral("false"))).toBool();
    s.authIssuer = text("auth/issuer", s.authIssuer);
    s.google.clientId = text("google/clientId", QString());
    s.google.clientSecret = text("google/clientSecret", QString());
    s.google.authorizationUrl = QUrl(text("google/authorizationUrl", s.google.authorizationUrl.toString()));
    s.google.tokenUrl = QUrl(text("google/tokenUrl", s.google.tokenUrl.toString()));
    s.googleIssuer = text("google/issuer", s.googleIssuer);
    s.googleJwksUrl = QUrl(text("google/jwksUrl", s.googleJwksUrl.toString()));
    s.smsOutbox = text("sms/outbox", s.smsOutbox);
    s.mailOutbox = text("mail/outbox", s.mailOutbox);
    s.mailFrom = text("mail/from", s.mailFrom);
    s.supportAddress = text("mail/supportAddress", s.supportAddress);
    s.bucket = text("storage/bucket", s.bucket);
    if (!existed) {
        ini.sync();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return s;
}

quint16 HostSettings::choosePort(const QString& path)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("http/port"), QString::number(port));
    ini.sync();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return port;
}

Host::Host(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (m_options.dataFolder.isEmpty())
        m_options.dataFolder = defaultDataFolder();
    if (m_options.settingsPath.isEmpty())
        m_options.settingsPath = QDir(m_options.dataFolder).filePath(QStringLiteral("host.ini"));
    if (!m_options.clock)
        m_options.clock = auth::systemClock();
}

Host::~Host()
{
    stop();
}

void Host::stop()
{
    // Clients first: they hold connections into the engines.
    const QObjectList clients = children();
    for (QObject* child : clients) {
        if (child != m_listener)
            delete child;
    }
    if (docdb::Database::hasInstance() && &docdb::Database::instance() == m_database)
        docdb::Database::setInstance(nullptr);
    m_database = nullptr;
    delete m_listener;
    m_listener = nullptr;
    m_port = 0;
    // The engines hold one another (messages watch the documents), so each
    // goes once nothing refers to it; the documents' thread ends last.
    m_functions.reset();
    m_messages.reset();
    m_files.reset();
    m_accounts.reset();
    m_documents.reset();
}

QString Host::defaultDataFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("brisvaner/hosted"));
}

QUrl Host::baseUrl() const
{
    return m_port ? publicBase(m_port) : QUrl();
}

QUrl Host::publicBase(quint16 port) const
{
    if (m_settings.publicUrl.isValid() && !m_settings.publicUrl.isEmpty())
        return m_settings.publicUrl;
    QHostAddress address(m_settings.address);
    const QString hostName = address.isNull() || address == QHostAddress::Any || address == QHostAddress::AnyIPv4
            || address.isLoopback()
        ? QStringLiteral("127.0.0.1")
        : address.toString();
    return QUrl(QStringLiteral("%1://%2:%3").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), hostName).arg(port));
}

bool Host::start(QString* errorText)
{
    auto fail = [&](const QString& text) {
        if (errorText)
            *errorText = text;
        qInfo() << "⚠️ Dienste konnten nicht starten:" << text;
        return false;
    };
    const QDir folder(m_options.dataFolder);
    if (!auth::makePrivateFolder(m_options.dataFolder))
        return fail(QStringLiteral("Der Datenordner %1 ist nicht beschreibbar.").arg(m_options.dataFolder));
    m_settings = HostSettings::load(m_options.settingsPath);
    // Download URLs stored in documents carry the port, so a data folder
    // keeps the one it got first.
    if (m_settings.port == 0) {
        m_settings.port = HostSettings::choosePort(m_options.settingsPath);
        if (m_settings.port == 0)
            return fail(QStringLiteral("Es konnte kein freier Port für die Dienste gefunden werden."));
    }

    m_documents = std::make_shared<docdb::Engine>(docdb::Engine::Options{folder.filePath(QStringLiteral("documents")), {}});
    // Clients on this machine and on the network get the same rules; the
    // host's own writes (admin tools, server functions) go past them.
    m_documents->setRules(std::make_shared<docdb::AccessRules>(m_options.clock));

    auth::AuthEngine::Options accounts;
    accounts.dataFolder = folder.filePath(QStringLiteral("accounts"));
    accounts.issuer = m_settings.authIssuer;
    accounts.google = {m_settings.google.clientId, m_settings.googleIssuer, m_settings.googleJwksUrl};
    accounts.smsSender = std::make_shared<auth::OutboxSmsSender>(folder.filePath(m_settings.smsOutbox), m_options.clock);
    accounts.clock = m_options.clock;
    QString error;
    m_accounts = auth::AuthEngine::open(accounts, &error);
    if (!m_accounts)
        return fail(error);

    m_files = storage::StorageEngine::open({m_options.dataFolder, m_settings.bucket}, &error);
    m_messages = messaging::MessagingEngine::open(m_options.dataFolder, &error);
    if (!m_files || !m_messages)
        return fail(error);
    m_messages->watchChatMessages(m_documents, this);

    functions::ServerFunctions::Options functionOptions;
    functionOptions.dataFolder = m_options.dataFolder;
    functionOptions.auth = m_accounts;
    functionOptions.mail = std::make_shared<functions::OutboxMailSender>(folder.filePath(m_settings.mailOutbox),
                                                                         m_settings.mailFrom, m_options.clock);
    functionOptions.supportAddress = m_settings.supportAddress;
    functionOptions.clock = m_options.clock;
    m_functions = std::make_unique<functions::ServerFunctions>(functionOptions);
    // Admin tools write documents with download URLs without listening.
    m_tls = !m_settings.tlsCertificate.isEmpty() || !m_settings.tlsKey.isEmpty();
    m_files->setBaseUrl(publicBase(m_settings.port));

    if (!m_options.listen)
        return true;
    const QHostAddress address(m_settings.address);
    if (address.isNull())
        return fail(QStringLiteral("Die Adresse \"%1\" in %2 ist ungültig.").arg(m_settings.address, m_options.settingsPath));
    m_listener = new HttpListener(this);
    if (!m_settings.tlsCertificate.isEmpty() || !m_settings.tlsKey.isEmpty()) {
        QFile certificateFile(folder.filePath(m_settings.tlsCertificate));
        QFile keyFile(folder.filePath(m_settings.tlsKey));
        const QList<QSslCertificate> chain = certificateFile.open(QIODevice::ReadOnly)
            ? QSslCertificate::fromData(certificateFile.readAll(), QSsl::Pem)
            : QList<QSslCertificate>();
        const QSslKey key = keyFile.open(QIODevice::ReadOnly) ? QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem)
                                                               : QSslKey();
        const QSslKey ecKey = key.isNull() && keyFile.seek(0) ? QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem) : key;
        if (chain.isEmpty() || ecKey.isNull())
            return fail(QStringLiteral("TLS-Zertifikat oder Schlüssel aus %1 konnten nicht gelesen werden.")
                            .arg(m_options.settingsPath));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(ecKey);
        m_listener->sslSetup(tls);
        m_tls = true;
    } else if (!address.isLoopback() && !m_settings.allowPlain) {
        return fail(QStringLiteral("Ohne TLS lauschen die Dienste nur auf der Loopback-Adresse. Trage in %1 unter "
                                   "\"tls/certificate\" und \"tls/key\" ein Zertifikat ein oder erlaube "
                                   "unverschlüsselte Verbindungen ausdrücklich mit \"tls/allowPlain=true\".")
                        .arg(m_options.settingsPath));
    }
    addRoutes();
    m_port = m_listener->listen(address, m_settings.port);
    if (!m_port)
        return fail(QStringLiteral("Der Port %1 auf %3 ist belegt; die Dienste der App können nicht starten. "
                                   "Beende das andere Programm oder trage in %2 unter \"http/port\" einen freien Port ein.")
                        .arg(m_settings.port)
                        .arg(m_options.settingsPath, m_settings.address));
    m_files->setBaseUrl(baseUrl());
    m_functions->setBaseUrl(baseUrl());
    qInfo() << "✅ Dienste laufen unter" << baseUrl().toString();
    return true;
}

void Host::addRoutes()
{
    using Method = QHttpServerRequest::Method;
    m_listener->route(Method::Post, QStringLiteral("/vantorellAuthEmail"), [this](const QHttpServerRequest& r) {
        return m_functions->authEmail(r.body(), r.remoteAddress().toString());
    });
    m_listener->route(Method::Post, QStringLiteral("/vantorellFeedback"), [this](const QHttpServerRequest& r) {
        return m_functions->feedback(r.value("Authorization"), r.body());
    });
    const QString resetPath = QString::fromLatin1(functions::ServerFunctions::kResetPath);
    m_listener->route(Method::Get, resetPath, [this](const QHttpServerRequest& r) {
        return m_functions->resetPage(r.query().queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded));
    });
    m_listener->route(Method::Get, QString::fromLatin1(functions::ServerFunctions::kSetupPath),
                      [](const QHttpServerRequest&) { return functions::ServerFunctions::setupPage(); });
    m_listener->route(Method::Post, resetPath,
                      [this](const QHttpServerRequest& r) { return m_functions->resetSubmit(r.body()); });
    m_listener->route(Method::Get, QStringLiteral("/v0/b/"), [this](const QHttpServerRequest& r) {
        const auto path = m_files->pathFromUrlPath(r.url().path(QUrl::FullyEncoded).toLatin1());
        if (!path || r.query().queryItemValue(QStringLiteral("alt")) != u"media")
            return jsonError(400, storage::StorageError::defaultMessage(storage::StorageError::Code::InvalidArgument));
        storage::StorageMetadata metadata;
        const auto file = m_files->fileForDownload(
            *path, r.query().queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), &metadata);
        QFile data(file.value_or(QString()));
        if (!file || !data.open(QIODevice::ReadOnly))
            return jsonError(404, storage::StorageError::defaultMessage(storage::StorageError::Code::ObjectNotFound));
        const QByteArray type = metadata.contentType.isEmpty() ? QByteArrayLiteral("application/octet-stream")
                                                               : metadata.contentType.toLatin1();
        return functions::HttpReply{200, type, data.readAll()};
    });
}

void Host::connectClients()
{
    const QDir folder(m_options.dataFolder);
    docdb::Database::Options databaseOptions;
    databaseOptions.cachePath = folder.filePath(QStringLiteral("client-cache.sqlite"));
    m_database = new docdb::Database(std::make_shared<docdb::InProcessTransport>(m_documents), databaseOptions, this);
    docdb::Database::setInstance(m_database);

    auth::AuthClient::Options authOptions;
    authOptions.sessionPath = folder.filePath(QStringLiteral("session.json"));
    authOptions.google = m_settings.google;
    authOptions.clock = m_options.clock;
    auto* accounts = new auth::AuthClient(m_accounts, authOptions, this);
    auth::AuthClient::setInstance(accounts);
    // Every read and commit of the documents carries the signed-in account.
    auto followUser = [this, accounts] {
        m_database->setAuthUid(accounts->currentUser() ? accounts->currentUser()->uid : QString());
    };
    connect(accounts, &auth::AuthClient::currentUserChanged, this, followUser);
    followUser();

    storage::StorageClient::setInstance(new storage::StorageClient(m_files, this));
    messaging::MessagingClient::Options messagingOptions;
    messagingOptions.tokenPath = folder.filePath(QStringLiteral("device-token"));
    messaging::MessagingClient::setInstance(new messaging::MessagingClient(m_messages, std::move(messagingOptions), this));
    const QUrl functionsUrl = m_settings.functionsBaseUrl.isEmpty() ? baseUrl() : m_settings.functionsBaseUrl;
    functions::FunctionsClient::setInstance(new functions::FunctionsClient(functionsUrl, this));
}

} // namespace host
