#pragma once

// Runs the hosted services: the engines of documents, accounts, storage,
// messages and the server functions, and the HTTP listener on 127.0.0.1
// (the port kept in the settings; the first start chooses a free one). Embedded default: the app
// starts one in-process under the user's XDG data folder and connects its
// clients to it.

#include "platform/auth/AuthClient.h"
#include "platform/functions/ServerFunctions.h"
#include "platform/storage/StorageEngine.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace docdb {
class Engine;
class Database;
}
namespace messaging {
class MessagingEngine;
}

namespace host {

class HttpListener;
class ChatSweeper;

// The settings file ("host.ini" in the data folder, written with these
// defaults on first start). No secret is built in: the token-signing key is
// made on first start.
struct HostSettings {
    QUrl functionsBaseUrl;     // empty: the listener's own address
    quint16 port = 0;          // 0: none chosen yet; the first start picks a free one and keeps it
    QString address = QStringLiteral("127.0.0.1"); // listen address ("0.0.0.0": every interface)
    // TLS certificate and key (PEM; relative to the data folder). With them
    // the listener serves https and wss. Without them it serves plain http
    // and ws, which only loopback or allowPlain permits.
    QString tlsCertificate;
    QString tlsKey;
    bool allowPlain = false;
    QUrl publicUrl; // the address members' apps reach the host under; empty: derived from address and port
    QString authIssuer = QStringLiteral("brisvaner");
    auth::GoogleSignIn::Config google; // client id empty: Google sign-in is off
    QString googleIssuer = QStringLiteral("https://accounts.google.com");
    QUrl googleJwksUrl = QUrl(QStringLiteral("https://www.googleapis.com/oauth2/v3/certs"));
    QString smsOutbox = QStringLiteral("outbox/sms.txt"); // relative to the data folder
    QString mailOutbox = QStringLiteral("outbox/mail");
    QString mailFrom = QStringLiteral("Brisvaner <no-reply@brisvaner.invalid>");
    QString supportAddress; // feedback is mailed here; empty: only stored
    QString bucket = QStringLiteral("brisvaner.local");
    // What the files of one congregation (its posts, chats, members' pictures) may take up; 0: no limit.
    qint64 churchQuotaMiB = 10 * 1024;
    // What one account stores outside every congregation (its profile before
    // joining, device token, chats of no congregation, a picture): documents
    // and files together; 0: no limit.
    qint64 accountQuotaMiB = 32;
    // What all accounts together store outside every congregation, so that
    // many free accounts do not fill the disk; 0: no limit.
    qint64 outsideQuotaMiB = 2048;
    // What one member's files may take up of their congregation's space where
    // any member may upload (chat files, pictures, a shared event's picture);
    // 0: no limit beyond the congregation's.
    qint64 memberQuotaMiB = 1024;
    int feedbackPerMemberPerDay = 20; // feedback one member may send in 24 hours; 0: no limit
    // Values that could not be read ("tls/allowPlain=vielleicht"): the host refuses to start.
    QStringList problems;

    // "true"/"yes"/"on"/"1" and "false"/"no"/"off"/"0"; nothing for anything else.
    static std::optional<bool> parseFlag(const QString& text);

    static HostSettings load(const QString& path); // creates the file with defaults when missing
    // Picks a free loopback port and stores it as "http/port"; 0 when none is free.
    static quint16 choosePort(const QString& path);
};

class Host : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString dataFolder;   // empty: defaultDataFolder()
        QString settingsPath; // empty: "host.ini" in the data folder
        bool listen = true;   // false: engines only (admin tools)
        auth::Clock clock;    // empty: the system clock
    };

    explicit Host(Options options, QObject* parent = nullptr);
    ~Host() override;

    // The user's XDG data folder for the embedded services.
    static QString defaultDataFolder();

    // Starts engines and listener; false with the reason in *errorText.
    bool start(QString* errorText = nullptr);
    // Ends the clients, closes the listener (its port is free on return) and
    // closes the engines with their files, so that a new run can start on the
    // data folder at once. The destructor stops too; stopping twice is fine.
    void stop();
    // Creates this process's clients (documents, accounts, storage, messages,
    // functions) and makes them the shared instances.
    void connectClients();

    const QString& dataFolder() const { return m_options.dataFolder; }
    const HostSettings& settings() const { return m_settings; }
    const auth::Clock& clock() const { return m_options.clock; }
    QUrl baseUrl() const; // "http://127.0.0.1:<port>" (or the public address); empty without listener
    // The HTTP listener (null without one); it also takes WebSocket upgrades.
    HttpListener* listener() const { return m_listener; }

    const std::shared_ptr<docdb::Engine>& documents() const { return m_documents; }
    const std::shared_ptr<auth::AuthEngine>& accounts() const { return m_accounts; }
    const std::shared_ptr<storage::StorageEngine>& files() const { return m_files; }
    const std::shared_ptr<messaging::MessagingEngine>& messages() const { return m_messages; }
    functions::ServerFunctions& functions() { return *m_functions; }
    // Where each account signs in from (recorded by the account calls, asked by the reset mails).
    const std::shared_ptr<auth::KnownNetworks>& knownNetworks() const { return m_knownNetworks; }
    // Clears away what nobody present can reach (null until listening).
    ChatSweeper* sweeper() const { return m_sweeper; }

private:
    void addRoutes();
    void rewriteDownloadAddresses();
    QUrl publicBase(quint16 port) const;

    Options m_options;
    HostSettings m_settings;
    std::shared_ptr<docdb::Engine> m_documents;
    std::shared_ptr<auth::AuthEngine> m_accounts;
    std::shared_ptr<storage::StorageEngine> m_files;
    std::shared_ptr<messaging::MessagingEngine> m_messages;
    std::unique_ptr<functions::ServerFunctions> m_functions;
    std::shared_ptr<auth::KnownNetworks> m_knownNetworks;
    HttpListener* m_listener = nullptr;
    quint16 m_port = 0;
    bool m_tls = false;
    docdb::Database* m_database = nullptr;
    ChatSweeper* m_sweeper = nullptr;
};

} // namespace host
