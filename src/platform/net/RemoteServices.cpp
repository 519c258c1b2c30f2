/*
 * Connects the app's clients to one network host. start() has to succeed first: it checks the
 * address, installs the extra certificates and derives the two URLs and the folder that
 * connectClients() uses. connectClients() then creates the account client before the rest, because
 * the WebSocket transport and the uploads get their ID tokens from it and the document database
 * follows its current user. The clients are children of this object and also become the shared
 * instances.
 */
#include "platform/net/RemoteServices.h"

#include "platform/auth/AuthClient.h"
#include "platform/docdb/Client.h"
#include "platform/functions/FunctionsClient.h"
#include "platform/messaging/MessagingClient.h"
#include "platform/net/RemoteAccounts.h"
#include "platform/net/RemoteStorage.h"
#include "platform/storage/StorageClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHostAddress>

#include <future>

namespace net {

namespace {

bool isLoopback(const QUrl& url)
{
    return url.host() == u"localhost" || QHostAddress(url.host()).isLoopback();
}

// Maps wss and https to the encrypted pair, ws and http to the plain one, and picks the member
// `socket` asks for: wss with `socket` false gives https. Only host and port are copied, so an
// address with and without the closing "/" gives the same URL. An unset port stays unset.
QUrl withScheme(const QUrl& hostUrl, bool socket)
{
    if (!hostUrl.isValid() || hostUrl.host().isEmpty() || !hostUrl.userInfo().isEmpty()
        || (!hostUrl.path().isEmpty() && hostUrl.path() != u"/") || hostUrl.hasQuery() || hostUrl.hasFragment())
        return {};
    const QString scheme = hostUrl.scheme().toLower();
    bool secure;
    if (scheme == u"wss" || scheme == u"https")
        secure = true;
    else if (scheme == u"ws" || scheme == u"http")
        secure = false;
    else
        return {};
    QUrl url;
    url.setScheme(socket ? (secure ? QStringLiteral("wss") : QStringLiteral("ws"))
                         : (secure ? QStringLiteral("https") : QStringLiteral("http")));
    url.setHost(hostUrl.host());
    url.setPort(hostUrl.port());
    return url;
}

} // namespace

QUrl RemoteServices::socketUrlOf(const QUrl& hostUrl) { return withScheme(hostUrl, true); }
QUrl RemoteServices::httpUrlOf(const QUrl& hostUrl) { return withScheme(hostUrl, false); }

bool RemoteServices::isAcceptable(const QUrl& hostUrl, bool allowPlain, QString* errorText)
{
    const QUrl http = httpUrlOf(hostUrl);
    QString error;
    // The address may be refused because it holds a user name or password, so these are removed
    // before it is shown.
    if (!http.isValid())
        error = QStringLiteral("Die Serveradresse „%1“ ist ungültig. Erwartet wird etwa wss://server.example:8443.")
                    .arg(hostUrl.toString(QUrl::RemoveUserInfo));
    else if (http.scheme() == u"http" && !isLoopback(http) && !allowPlain)
        error = QStringLiteral("Die Verbindung zu „%1“ wäre unverschlüsselt. Bitte eine wss://- oder "
                               "https://-Adresse verwenden.")
                    .arg(http.host());
    // Written on success too, which clears a text left over from an earlier check.
    if (errorText)
        *errorText = error;
    return error.isEmpty();
}

RemoteServices::RemoteServices(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
}

RemoteServices::~RemoteServices() = default;

bool RemoteServices::start(QString* errorText)
{
    if (!isAcceptable(m_options.hostUrl, m_options.allowPlain, errorText))
        return false;
    if (!TlsTrust::install(m_options.tls, errorText))
        return false;
    m_socketUrl = socketUrlOf(m_options.hostUrl);
    m_httpUrl = httpUrlOf(m_options.hostUrl);
    // One folder per host address: its cache, pending writes and session.
    const QByteArray key = m_httpUrl.toString(QUrl::FullyEncoded).toUtf8();
    // The first 16 hex digits of the hash make a short name that is valid on any file system.
    // Since the key is the HTTP form, wss and https addresses of one host share a folder. Changing
    // how the name is derived would leave existing sessions and pending writes behind in the old
    // folder.
    const QString name =
        QStringLiteral("host-") + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    m_folder = QDir(m_options.dataFolder).filePath(name);
    if (!QDir().mkpath(m_folder)) {
        if (errorText)
            *errorText = QStringLiteral("Der Datenordner %1 kann nicht angelegt werden.").arg(m_folder);
        return false;
    }
    // Owner only, because the session and the device token are stored in it.
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

void RemoteServices::connectClients()
{
    const QDir folder(m_folder);
    auth::AuthClient::Options authOptions;
    authOptions.sessionPath = folder.filePath(QStringLiteral("session.json"));
    auto* accounts = new auth::AuthClient(std::make_shared<RemoteAccounts>(m_httpUrl), authOptions, this);
    auth::AuthClient::setInstance(accounts);

    WebSocketTransport::Options transportOptions;
    transportOptions.url = m_socketUrl;
    // The transport is held by shared pointers and may outlive the account client; the guarded
    // pointer then turns null and the request is answered with an empty token.
    QPointer<auth::AuthClient> tokens(accounts);
    transportOptions.idToken = [tokens](bool forceRefresh, std::function<void(const QString&)> done) {
        if (!tokens || !tokens->currentUser()) {
            done(QString());
            return;
        }
        tokens->getIdToken(forceRefresh, [done](const auth::Result<QString>& token) {
            done(token.ok() ? *token.value : QString());
        });
    };
    m_transport = std::make_shared<WebSocketTransport>(transportOptions);

    docdb::Database::Options databaseOptions;
    databaseOptions.cachePath = folder.filePath(QStringLiteral("client-cache.sqlite"));
    m_database = new docdb::Database(m_transport, databaseOptions, this);
    docdb::Database::setInstance(m_database);
    auto followUser = [this, accounts] {
        m_database->setAuthUid(accounts->currentUser() ? accounts->currentUser()->uid : QString());
        m_transport->accountChanged();
    };
    connect(accounts, &auth::AuthClient::currentUserChanged, this, followUser);
    // Run once by hand, since a user who is already signed in at this point causes no change
    // signal.
    followUser();

    functions::FunctionsClient::setInstance(new functions::FunctionsClient(m_httpUrl, this));

    // Uploads run on worker threads; the token comes from the account client
    // on the main thread.
    auto token = [accounts]() -> QString {
        // Shared, because the reply may come after the wait below has given up; the promise must
        // still exist then.
        auto promise = std::make_shared<std::promise<QString>>();
        std::future<QString> answer = promise->get_future();
        // Queued to the account client's thread while the calling thread blocks. Called on that
        // same thread, it would hold up the event loop that has to answer and come back empty
        // after 30 seconds.
        QMetaObject::invokeMethod(
            accounts,
            [accounts, promise] {
                if (!accounts->currentUser()) {
                    promise->set_value(QString());
                    return;
                }
                accounts->getIdToken(false, [promise](const auth::Result<QString>& result) {
                    promise->set_value(result.ok() ? *result.value : QString());
                });
            },
            Qt::QueuedConnection);
        // A timeout gives the same empty token as being signed out, so an upload thread never
        // hangs here for good.
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return QString();
        return answer.get();
    };
    storage::StorageClient::setInstance(
        new storage::StorageClient(std::make_shared<RemoteStorage>(m_httpUrl, token), this));

    // Chat pushes of a network host arrive over the document connection, for
    // the signed-in account; topics stay with a messaging engine of this
    // process (the host sends none).
    QString error;
    m_localMessages = messaging::MessagingEngine::open(QString(), &error);
    messaging::MessagingClient::Options messagingOptions;
    messagingOptions.tokenPath = folder.filePath(QStringLiteral("device-token"));
    auto* messages = new messaging::MessagingClient(m_localMessages, std::move(messagingOptions), this);
    messaging::MessagingClient::setInstance(messages);
    // Chat pushes come over the document connection.
    connect(m_transport.get(), &WebSocketTransport::pushReceived, messages, &messaging::MessagingClient::deliver);
}

} // namespace net
