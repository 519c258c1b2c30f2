/*
 * Opens the hosted engines, ties them together, puts them behind HTTP routes and takes them down
 * again. start() reads the settings, opens documents, accounts, files and messages, links their
 * quotas, and goes on to TLS, routes and the port if listening is wanted. connectClients() builds
 * on those engines, so it needs a successful start() before it. The address from publicBase() ties
 * several parts together: the file engine gets it as its base, and stored documents are brought in
 * line with it. stop() goes the other way, from clients to listener to engines, because the
 * earlier ones use the later ones.
 */
#include "platform/host/Host.h"

#include "platform/host/ChatSweeper.h"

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
#include <QPointer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QUrlQuery>

#include <map>

namespace host {

namespace {
// The body is an object with "ok" false and the message under "error"; the feedback gate and the
// download route answer their refusals with it.
functions::HttpReply jsonError(int status, const QString& message)
{
    return functions::HttpReply::json(
        status, QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}});
}
// Builds the answer for a download from the file's path and the content type in its metadata. The
// type decides two things separately: whether it is well formed enough to be sent, and whether the
// browser may show it in place.
functions::HttpReply storedFileReply(const QString& file, const QString& contentType)
{
    // Types the app shows itself may be shown inline; everything else (HTML,
    // SVG, scripts, unknown types) is a download, never a page of this address.
    static const QSet<QString> kInline{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                       QStringLiteral("image/gif"),  QStringLiteral("image/webp"),
                                       QStringLiteral("image/heic"), QStringLiteral("video/mp4"),
                                       QStringLiteral("video/quicktime"), QStringLiteral("audio/mpeg"),
                                       QStringLiteral("audio/mp4"),  QStringLiteral("application/pdf")};
    // Parameters, case and blanks must go before the lookup: "Image/PNG; q=1" becomes "image/png"
    // and is found in the set.
    const QString type = contentType.section(u';', 0, 0).trimmed().toLower();
    // One type, one slash, one subtype, with no blanks, line breaks or separators, so that the
    // stored text can stand in a header.
    static const QRegularExpression kMediaType(QStringLiteral("^[a-z0-9][a-z0-9!#$&^_.+-]*/[a-z0-9][a-z0-9!#$&^_.+-]*$"));
    const bool inlineType = kInline.contains(type);
    functions::HttpReply reply;
    reply.status = 200;
    // A well-formed type outside the list, such as "text/html", is still sent as it is but as an
    // attachment. Empty text or a lone "image" fails the pattern and goes out as plain bytes.
    reply.contentType = kMediaType.match(type).hasMatch() ? type.toLatin1() : QByteArrayLiteral("application/octet-stream");
    reply.file = file;
    // "nosniff" keeps the browser from guessing another type than the one sent, which would undo
    // the choice above. The sandbox policy takes scripts and further loads from a file that is
    // opened as a page after all. "private" leaves the copy to the browser's own cache, for an
    // hour.
    reply.headers = {{"X-Content-Type-Options", "nosniff"},
                     {"Content-Disposition", inlineType ? "inline" : "attachment"},
                     {"Content-Security-Policy", "default-src 'none'; sandbox; frame-ancestors 'none'"},
                     {"Cross-Origin-Resource-Policy", "same-site"},
                     {"Cache-Control", "private, max-age=3600"}};
    return reply;
}

} // namespace

// Case and surrounding blanks do not matter: " Yes " is true. Empty text is neither true nor false
// and gives nothing, which lets load() report it.
std::optional<bool> HostSettings::parseFlag(const QString& text)
{
    const QString value = text.trimmed().toLower();
    if (value == u"true" || value == u"yes" || value == u"on" || value == u"1")
        return true;
    if (value == u"false" || value == u"no" || value == u"off" || value == u"0")
        return false;
    return std::nullopt;
}

// Reading and creating the file are one pass: on a first start the helper text() writes the
// fallback of every key it is asked for. A new setting read through text() therefore shows up in
// new files by itself. Unreadable flags and limits are collected in problems, and loading goes on,
// so that start() can name them together.
HostSettings HostSettings::load(const QString& path)
{
    HostSettings s;
    // Asked once, before anything is set: the answer has to hold for the whole pass, even if
    // QSettings writes the file in between.
    const bool existed = QFile::exists(path);
    QSettings ini(path, QSettings::IniFormat);
    auto text = [&](const char* key, const QString& fallback) {
        // An existing file is not completed: a key missing from it takes the fallback in memory
        // and stays missing.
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
    auto flag = [&](const char* key, bool fallback) {
        const QString value = text(key, fallback ? QStringLiteral("true") : QStringLiteral("false")).trimmed().toLower();
        // "tls/allowPlain=vielleicht" parses to nothing, adds a problem and returns the fallback.
        // The fallback just lets loading finish, since start() refuses a file with problems.
        if (const auto parsed = parseFlag(value))
            return *parsed;
        s.problems << QStringLiteral("\"%1=%2\" ist kein Wahrheitswert (erlaubt: true/false, yes/no, on/off, 1/0).")
                          .arg(QLatin1String(key), value);
        return fallback;
    };
    s.allowPlain = flag("tls/allowPlain", false);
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
    // Space in MiB, 0: no limit; anything else stops the host with the key named.
    const auto mebibytes = [&](const char* key, qint64& value) {
        // The value passed in is its own default, so "storage/accountQuotaMiB" is written as 32 in
        // a new file. Text that is no number turns the value into 0, which elsewhere means no
        // limit; the entry in problems is what keeps start() from going on with it.
        bool ok = false;
        const QString written = text(key, QString::number(value)).trimmed();
        value = written.toLongLong(&ok);
        if (!ok || value < 0)
            s.problems << QStringLiteral("\"%1=%2\" ist keine Zahl von MiB (0: ohne Grenze).").arg(QLatin1String(key), written);
    };
    mebibytes("storage/churchQuotaMiB", s.churchQuotaMiB);
    mebibytes("storage/accountQuotaMiB", s.accountQuotaMiB);
    mebibytes("storage/outsideQuotaMiB", s.outsideQuotaMiB);
    mebibytes("storage/memberQuotaMiB", s.memberQuotaMiB);
    bool feedbackOk = false;
    const QString feedback = text("functions/feedbackPerMemberPerDay", QString::number(s.feedbackPerMemberPerDay)).trimmed();
    // Same trap as with the space limits: unreadable text gives 0, which would lift the limit, so
    // it has to be recorded as a problem.
    s.feedbackPerMemberPerDay = feedback.toInt(&feedbackOk);
    if (!feedbackOk || s.feedbackPerMemberPerDay < 0)
        s.problems << QStringLiteral("\"functions/feedbackPerMemberPerDay=%1\" ist keine Anzahl.").arg(feedback);
    if (!existed) {
        // The file must be on the disk before its rights can be set. It has a place for the Google
        // client secret, hence owner only.
        ini.sync();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return s;
}

// Binding to port 0 makes the system hand out a free port; the number is read from the probe and
// kept in the settings. start() calls this while the port is still 0, so later starts find the
// stored number.
quint16 HostSettings::choosePort(const QString& path)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    // The port has to be given back, or the listener could not bind it.
    probe.close();
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("http/port"), QString::number(port));
    ini.sync();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return port;
}

// Fills in what the caller left empty and opens nothing; files and engines wait for start().
Host::Host(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (m_options.dataFolder.isEmpty())
        m_options.dataFolder = defaultDataFolder();
    // After the data folder, because the default path is built from it.
    if (m_options.settingsPath.isEmpty())
        m_options.settingsPath = QDir(m_options.dataFolder).filePath(QStringLiteral("host.ini"));
    if (!m_options.clock)
        m_options.clock = auth::systemClock();
}

// Must happen here: QObject would delete the remaining children after the engine members are gone,
// while the clients still use those engines.
Host::~Host()
{
    stop();
}

void Host::stop()
{
    // The handler holds this Host and its client, so it goes before either is taken apart. The
    // engine is null when start() failed early or stop() already ran.
    if (m_accounts)
        m_accounts->setSessionsEndedHandler({});
    m_sweeper = nullptr; // a child, deleted with the clients
    // Clients first: they hold connections into the engines.
    const QObjectList clients = children();
    // Runs over a copy of the list, since a deleted child takes itself out of children(). The
    // listener is passed over and follows below.
    for (QObject* child : clients) {
        if (child != m_listener)
            delete child;
    }
    // The shared database may by now belong to another Host; that registration is left alone. The
    // pointer serves for comparing addresses here, as the object went with the clients.
    if (docdb::Database::hasInstance() && &docdb::Database::instance() == m_database)
        docdb::Database::setInstance(nullptr);
    m_database = nullptr;
    // The routes call into the functions, accounts and files, so the listener must be gone before
    // those are released.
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

// The port is set once the listener runs. Code that needs the address earlier, or without a
// listener, uses publicBase() with the port from the settings.
QUrl Host::baseUrl() const
{
    return m_port ? publicBase(m_port) : QUrl();
}

// A configured public address wins as it stands, and the port is then ignored. Otherwise the
// address is put together from scheme, listen address and port, so m_tls has to be right before
// the call.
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

// The steps depend on their order, and a failure returns at once. Engines opened up to then stay
// in their members until stop() or the destructor releases them; stop() copes with those still
// null.
bool Host::start(QString* errorText)
{
    auto fail = [&](const QString& text) {
        if (errorText)
            *errorText = text;
        qInfo() << "⚠️ Dienste konnten nicht starten:" << text;
        return false;
    };
    const QDir folder(m_options.dataFolder);
    // Comes before the settings, whose file lies in this folder by default and is written on the
    // first start.
    if (!auth::makePrivateFolder(m_options.dataFolder))
        return fail(QStringLiteral("Der Datenordner %1 ist nicht beschreibbar.").arg(m_options.dataFolder));
    m_settings = HostSettings::load(m_options.settingsPath);
    if (!m_settings.problems.isEmpty())
        return fail(QStringLiteral("Die Einstellungen in %1 sind fehlerhaft: %2")
                        .arg(m_options.settingsPath, m_settings.problems.join(u' ')));
    // Download URLs stored in documents carry the port, so a data folder
    // keeps the one it got first.
    if (m_settings.port == 0) {
        // Happens without a listener too: admin tools write download URLs, and those need the
        // final port.
        m_settings.port = HostSettings::choosePort(m_options.settingsPath);
        if (m_settings.port == 0)
            return fail(QStringLiteral("Es konnte kein freier Port für die Dienste gefunden werden."));
    }

    // Opened first, because messages watch the documents and the quotas below refer to them.
    m_documents = std::make_shared<docdb::Engine>(docdb::Engine::Options{folder.filePath(QStringLiteral("documents")), {}});
    // Clients on this machine and on the network get the same rules; the
    // host's own writes (admin tools, server functions) go past them.
    m_documents->setRules(std::make_shared<docdb::AccessRules>(m_options.clock));

    auth::AuthEngine::Options accounts;
    accounts.dataFolder = folder.filePath(QStringLiteral("accounts"));
    accounts.issuer = m_settings.authIssuer;
    // The client secret is not passed here; it goes to the AuthClient in connectClients(), along
    // with the rest of the sign-in settings.
    accounts.google = {m_settings.google.clientId, m_settings.googleIssuer, m_settings.googleJwksUrl};
    // filePath() leaves an absolute path as it is, so the outbox may also lie outside the data
    // folder.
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
    // A congregation's documents count beside its files in its quota.
    const qint64 quotaBytes = m_settings.churchQuotaMiB * 1024 * 1024;
    // The default of 10240 MiB becomes 10 737 418 240 bytes, which needs 64 bits; 0 stays 0. The
    // callback holds the file engine weakly: documents and files ask each other for their usage,
    // and with two owning pointers neither would ever be freed. Once the other engine is gone, its
    // share counts as 0.
    m_documents->setChurchQuota(quotaBytes, [files = std::weak_ptr(m_files)](const QString& church) {
        const auto engine = files.lock();
        return engine ? engine->usage(church) : 0;
    });
    // What an account stores outside every congregation, documents and files together.
    m_documents->setAccountQuota(m_settings.accountQuotaMiB * 1024 * 1024, m_settings.outsideQuotaMiB * 1024 * 1024);
    // No one member fills the congregation's documents either: what she
    // wrote there counts against her share, as her files do.
    m_documents->setMemberQuota(m_settings.memberQuotaMiB * 1024 * 1024);
    // The counterpart of the callback above, weak for the same reason.
    m_files->setOtherUsage([documents = std::weak_ptr(m_documents)](const QString& church) {
        const auto engine = documents.lock();
        return engine ? engine->churchDocumentBytes(church) : 0;
    });

    functions::ServerFunctions::Options functionOptions;
    functionOptions.dataFolder = m_options.dataFolder;
    functionOptions.auth = m_accounts;
    functionOptions.mail = std::make_shared<functions::OutboxMailSender>(folder.filePath(m_settings.mailOutbox),
                                                                         m_settings.mailFrom, m_options.clock);
    functionOptions.supportAddress = m_settings.supportAddress;
    functionOptions.clock = m_options.clock;
    functionOptions.feedbackPerMemberPerDay = m_settings.feedbackPerMemberPerDay;
    m_knownNetworks = std::make_shared<auth::KnownNetworks>(auth::KnownNetworks::Options{}, m_options.clock);
    // The same object that knownNetworks() hands out; with two, the functions would not see what
    // is recorded through the other.
    functionOptions.knownNetworks = m_knownNetworks;
    m_functions = std::make_unique<functions::ServerFunctions>(functionOptions);
    // Admin tools write documents with download URLs without listening.
    m_tls = !m_settings.tlsCertificate.isEmpty() || !m_settings.tlsKey.isEmpty();
    // Needs m_tls for the scheme, which is why that is taken from the settings already and not
    // first in the TLS part, which a run without a listener does not reach.
    m_files->setBaseUrl(publicBase(m_settings.port));
    // Compares against the base set just above, so the two lines cannot be swapped.
    rewriteDownloadAddresses();

    // Engines alone: no routes, no sweeper, and baseUrl() stays empty.
    if (!m_options.listen)
        return true;
    const QHostAddress address(m_settings.address);
    // QHostAddress does not look up names, so a host name ends here just like empty text.
    if (address.isNull())
        return fail(QStringLiteral("Die Adresse \"%1\" in %2 ist ungültig.").arg(m_settings.address, m_options.settingsPath));
    QStringList limitProblems;
    HttpListener::Limits limits = HttpListener::Limits::load(m_options.settingsPath, &limitProblems);
    if (!limitProblems.isEmpty())
        return fail(QStringLiteral("Die Einstellungen in %1 sind fehlerhaft: %2")
                        .arg(m_options.settingsPath, limitProblems.join(u' ')));
    limits.spoolFolder = folder.filePath(QStringLiteral("spool"));
    if (!auth::makePrivateFolder(limits.spoolFolder))
        return fail(QStringLiteral("Der Datenordner %1 ist nicht beschreibbar.").arg(m_options.dataFolder));
    m_listener = new HttpListener(limits, this);
    // One of the two paths is enough to ask for TLS. A half-filled pair then fails below instead
    // of quietly serving plain http.
    if (!m_settings.tlsCertificate.isEmpty() || !m_settings.tlsKey.isEmpty()) {
        QFile certificateFile(folder.filePath(m_settings.tlsCertificate));
        QFile keyFile(folder.filePath(m_settings.tlsKey));
        const QList<QSslCertificate> chain = certificateFile.open(QIODevice::ReadOnly)
            ? QSslCertificate::fromData(certificateFile.readAll(), QSsl::Pem)
            : QList<QSslCertificate>();
        // QSslKey has to be told the algorithm, so the file is read as RSA first and, if that
        // gives no key, from its start again as EC. ecKey ends up with whichever worked, the RSA
        // key included. No passphrase is passed, so an encrypted key counts as unreadable.
        const QSslKey key = keyFile.open(QIODevice::ReadOnly) ? QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem)
                                                               : QSslKey();
        const QSslKey ecKey = key.isNull() && keyFile.seek(0) ? QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem) : key;
        if (chain.isEmpty() || ecKey.isNull())
            return fail(QStringLiteral("TLS-Zertifikat oder Schlüssel aus %1 konnten nicht gelesen werden.")
                            .arg(m_options.settingsPath));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The host's own certificate has to stand first in the file, followed by its
        // intermediates.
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
    // Before listening, so that the first request already finds its route.
    addRoutes();
    m_port = m_listener->listen(address, m_settings.port);
    // The placeholders stand out of order in the text: the first arg() fills %1 with the port, the
    // second fills %2 with the settings path and %3 with the address.
    if (!m_port)
        return fail(QStringLiteral("Der Port %1 auf %3 ist belegt; die Dienste der App können nicht starten. "
                                   "Beende das andere Programm oder trage in %2 unter \"http/port\" einen freien Port ein.")
                        .arg(m_settings.port)
                        .arg(m_options.settingsPath, m_settings.address));
    m_files->setBaseUrl(baseUrl());
    m_functions->setBaseUrl(baseUrl());
    // What nobody present can reach any more is cleared away by the host.
    m_sweeper = new ChatSweeper(m_documents, m_files, this);
    m_sweeper->start();
    qInfo() << "✅ Dienste laufen unter" << baseUrl().toString();
    return true;
}

namespace {

// The value with every text that starts with `from` starting with `to`
// instead; nothing when no text changed.
std::optional<docdb::Value> rewritten(const docdb::Value& value, const QString& from, const QString& to)
{
    if (value.isString()) {
        // Only a text that begins with the address counts; a message that mentions it further on
        // stays as written. With from "ab" and to "x", "abcd" becomes "xcd".
        if (!value.toString().startsWith(from))
            return std::nullopt;
        return docdb::Value(to + value.toString().mid(from.size()));
    }
    if (value.isArray()) {
        // Works on a copy, which is returned if something inside it changed. An empty result tells
        // the caller that it has nothing to write, at any depth.
        docdb::Array items = value.toArray();
        bool changed = false;
        for (docdb::Value& item : items)
            if (auto next = rewritten(item, from, to)) {
                item = std::move(*next);
                changed = true;
            }
        return changed ? std::optional<docdb::Value>(docdb::Value(std::move(items))) : std::nullopt;
    }
    if (value.isMap()) {
        docdb::Map fields = value.toMap();
        bool changed = false;
        // Values are rewritten, keys are not.
        for (auto& [key, field] : fields)
            if (auto next = rewritten(field, from, to)) {
                field = std::move(*next);
                changed = true;
            }
        return changed ? std::optional<docdb::Value>(docdb::Value(std::move(fields))) : std::nullopt;
    }
    // Numbers, flags and the other kinds hold no address.
    return std::nullopt;
}

} // namespace

// Documents keep the download URLs of their files. When the address the host
// serves them under changes (TLS switched on or off, another public address),
// the stored URLs are rewritten once, so that files keep loading.
void Host::rewriteDownloadAddresses()
{
    QSettings ini(m_options.settingsPath, QSettings::IniFormat);
    const QString current = m_files->baseUrl().toString(QUrl::FullyEncoded);
    QString recorded = ini.value(QStringLiteral("storage/downloadBase")).toString();
    if (recorded.isEmpty() && m_files->baseUrl().scheme() == u"https") {
        // Written before the address was recorded: possibly under plain http.
        QUrl plain = m_files->baseUrl();
        plain.setScheme(QStringLiteral("http"));
        recorded = plain.toString(QUrl::FullyEncoded);
    }
    // With nothing recorded under plain http there is no older address to look for; the current
    // one is merely noted below.
    if (!recorded.isEmpty() && recorded != current) {
        // The path belongs to the prefix: an address ending in port 808 would otherwise also match
        // one with port 8080. It is the path the download route answers under.
        const QString from = recorded + QStringLiteral("/v0/b/");
        const QString to = current + QStringLiteral("/v0/b/");
        int count = 0;
        std::vector<docdb::Mutation> batch;
        auto flush = [&] {
            // The size is read first, because exchange() hands the batch over and leaves an empty
            // one for the next round. Documents of a refused commit are not counted.
            const int size = int(batch.size());
            if (size && !m_documents->applyCommitAndWait(std::exchange(batch, {})).error)
                count += size;
        };
        auto rewriteCollection = [&](const QString& collection) {
            docdb::QuerySpec all;
            all.collectionPath = collection;
            std::vector<docdb::StoredDocument> documents = m_documents->runQueryAndWait(all);
            for (const docdb::StoredDocument& document : documents) {
                auto fields = rewritten(docdb::Value(document.fields.get()), from, to);
                // A document without an old address is not written again.
                if (!fields)
                    continue;
                batch.push_back(docdb::Mutation{docdb::Mutation::Kind::Set, document.path, fields->toMap(), {}});
                // The batch runs on across collections. With 450 changed documents, two commits of
                // 200 go out from here and the last 50 with the final flush().
                if (batch.size() >= 200)
                    flush();
            }
            // Unchanged documents are returned too, since the collections below them may still
            // hold old addresses. The caller uses just their paths.
            return documents;
        };
        // Every collection that holds file addresses, and the ones below its documents.
        const std::map<QString, QStringList> collections{
            {QStringLiteral("churches"), {QStringLiteral("events"), QStringLiteral("rooms")}},
            {QStringLiteral("groups"), {QStringLiteral("messages"), QStringLiteral("sharedFiles"), QStringLiteral("todos"),
                                        QStringLiteral("settings")}},
            {QStringLiteral("posts"), {QStringLiteral("comments")}},
            {QStringLiteral("profiles"), {}}, {QStringLiteral("channels"), {}}, {QStringLiteral("events"), {}},
            {QStringLiteral("users"), {}}, {QStringLiteral("chats"), {}}};
        for (const auto& [top, below] : collections)
            for (const docdb::StoredDocument& parent : rewriteCollection(top))
                for (const QString& sub : below)
                    rewriteCollection(parent.path + u'/' + sub);
        flush();
        if (count)
            qInfo().noquote() << "📥" << count << "Dokument(e) mit Download-Adressen auf" << current << "umgestellt";
    }
    // Noted after the rewriting: a run broken off midway still finds the old address at the next
    // start and goes on, and documents already changed no longer match. When the address is the
    // same, the file is left untouched.
    if (ini.value(QStringLiteral("storage/downloadBase")).toString() != current) {
        ini.setValue(QStringLiteral("storage/downloadBase"), current);
        ini.sync();
        QFile::setPermissions(m_options.settingsPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

// Registers what the listener answers. The handlers keep a bare pointer to this Host and use its
// engines at the time of the request, which holds because stop() deletes the listener before the
// engines.
void Host::addRoutes()
{
    using Method = HttpRequest::Method;
    // Open to everybody: a reset request and the reset form are a few
    // hundred bytes.
    constexpr qint64 kMaxFormBody = 4 * 1024;
    m_listener->route(Method::Post, QStringLiteral("/vantorellAuthEmail"), [this](const HttpRequest& r) {
        return m_functions->authEmail(r.body(), r.remoteAddress().toString());
    }, kMaxFormBody);
    // Feedback only from a signed-in member, decided before the body is read.
    HttpListener::Route feedback;
    feedback.method = Method::Post;
    feedback.path = QStringLiteral("/vantorellFeedback");
    feedback.maxBody = functions::ServerFunctions::kMaxFeedbackBytes;
    feedback.account = [this](const HttpRequest& r) {
        // Gives the uid behind the token, or empty text when the header is missing, has another
        // scheme or carries a token that does not verify. The 7 characters skipped are "Bearer "
        // with its blank.
        const QByteArray header = r.value("Authorization");
        if (!header.startsWith("Bearer "))
            return QString();
        const auto user = m_accounts->verifyIdToken(QString::fromLatin1(header.mid(7).trimmed()));
        return user.ok() ? user.value->uid : QString();
    };
    // Takes its own copy of the account function, as the route it comes from is moved away below.
    // An empty result lets the request through to its handler.
    feedback.gate = [account = feedback.account](const HttpRequest& r) -> std::optional<functions::HttpReply> {
        if (account(r).isEmpty())
            return jsonError(401, QStringLiteral("Bitte melde dich erneut an."));
        return std::nullopt;
    };
    feedback.handler = [this](const HttpRequest& r) { return m_functions->feedback(r.value("Authorization"), r.body()); };
    m_listener->route(std::move(feedback));
    const QString resetPath = QString::fromLatin1(functions::ServerFunctions::kResetPath);
    // The form and its submission share one path and differ by method.
    m_listener->route(Method::Get, resetPath, [this](const HttpRequest& r) {
        return m_functions->resetPage(r.query().queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded));
    });
    m_listener->route(Method::Get, QString::fromLatin1(functions::ServerFunctions::kSetupPath),
                      [](const HttpRequest&) { return functions::ServerFunctions::setupPage(); });
    m_listener->route(Method::Post, resetPath,
                      [this](const HttpRequest& r) { return m_functions->resetSubmit(r.body()); }, kMaxFormBody);
    m_listener->route(Method::Get, QStringLiteral("/v0/b/"), [this](const HttpRequest& r) {
        // The path stays encoded, so that a "%2F" inside a name can still be told from a real
        // slash.
        const auto path = m_files->pathFromUrlPath(r.url().path(QUrl::FullyEncoded).toLatin1());
        if (!path || r.query().queryItemValue(QStringLiteral("alt")) != u"media")
            return jsonError(400, storage::StorageError::defaultMessage(storage::StorageError::Code::InvalidArgument));
        storage::StorageMetadata metadata;
        // Passes the token from the URL along and fills in the metadata that gives the reply its
        // content type.
        const auto file = m_files->fileForDownload(
            *path, r.query().queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), &metadata);
        // No result and a file gone from the disk get the same answer.
        if (!file || !QFile::exists(*file))
            return jsonError(404, storage::StorageError::defaultMessage(storage::StorageError::Code::ObjectNotFound));
        return storedFileReply(*file, metadata.contentType);
    });
}

// Call after start() has succeeded, because the clients get the engines directly. They are
// children of this Host, which is how stop() finds them. The database comes first, since following
// the signed-in account needs it.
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
    // The signal tells of later changes; this call covers an account that is already signed in.
    followUser();
    // A password reset (through the link of its mail) ends this app's
    // session too: the forced refresh is refused and signs out.
    m_accounts->setSessionsEndedHandler([this, client = QPointer(accounts)](const QString& uid) {
        // Queued, so that the work runs in this Host's thread after the engine's call has
        // returned, not in the middle of it. The client may be deleted before then, hence the
        // QPointer.
        QMetaObject::invokeMethod(
            this,
            [client, uid] {
                // Resets of other accounts are passed over. The token itself is not needed, so the
                // callback is empty.
                if (client && client->currentUser() && client->currentUser()->uid == uid)
                    client->getIdToken(true, [](const auth::Result<QString>&) { });
            },
            Qt::QueuedConnection);
    });

    storage::StorageClient::setInstance(new storage::StorageClient(m_files, this));
    messaging::MessagingClient::Options messagingOptions;
    messagingOptions.tokenPath = folder.filePath(QStringLiteral("device-token"));
    messaging::MessagingClient::setInstance(new messaging::MessagingClient(m_messages, std::move(messagingOptions), this));
    // Without a configured address the functions are reached through this Host's listener, so the
    // client gets an empty URL if there is none.
    const QUrl functionsUrl = m_settings.functionsBaseUrl.isEmpty() ? baseUrl() : m_settings.functionsBaseUrl;
    functions::FunctionsClient::setInstance(new functions::FunctionsClient(functionsUrl, this));
}

} // namespace host
