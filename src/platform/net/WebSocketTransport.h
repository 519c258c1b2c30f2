#pragma once

// The client side of a network host: carries the document database messages
// over one WebSocket (CBOR frames, WireCodec.h). The first frame of every
// connection is the ID token of the signed-in account; a new token follows
// whenever the account's token changes. A lost connection reaches the client
// as ConnectionLost; the transport then probes the host with growing,
// jittered pauses and lets the client connect again once it answers (the
// client registers its listen targets again and resends its pending
// batches, whose ids make that safe). Lives on the thread that created it
// (the main thread); send() may be called from any thread.

#include "platform/docdb/Transport.h"
#include "platform/messaging/MessagingEngine.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

class QWebSocket;

namespace net {

class WebSocketTransport : public QObject, public docdb::Transport {
    Q_OBJECT
public:
    // Hands the current ID token to `done` (empty: nobody signed in). With
    // forceRefresh a new one is fetched first (after the host refused one).
    using TokenProvider = std::function<void(bool forceRefresh, std::function<void(const QString& token)> done)>;

    struct Options {
        QUrl url; // ws:// or wss://
        TokenProvider idToken;
        int firstRetryMs = 500;   // the first pause after a lost connection
        int maxRetryMs = 30'000;  // pauses double up to this, each jittered by ±25 %
        int connectTimeoutMs = 10'000;
        qint64 maxMessageBytes = 64 * 1024 * 1024;
        int tokenRenewalMs = 10 * 60 * 1000; // resends the (renewed) token this often
    };

    enum class State {
        Disconnected, // not asked to connect
        Connecting,
        Connected,
        Offline, // lost; waiting for the next attempt
    };
    Q_ENUM(State)

    explicit WebSocketTransport(Options options, QObject* parent = nullptr);
    ~WebSocketTransport() override;

    void connect(QObject* context, Receiver receiver) override;
    void disconnect() override;
    bool isConnected() const override;
    void send(docdb::ClientMessage message) override;
    void whenReachable(QObject* context, std::function<void()> reconnect) override;

    // The signed-in account changed: a new account gets a new connection,
    // a renewed token of the same account is sent on the open one.
    void accountChanged();

    State state() const { return m_state; }
    const QUrl& url() const { return m_options.url; }
    // The uid of the account the host last accepted on this connection.
    const QString& acceptedUid() const { return m_acceptedUid; }
    // The pause before the next attempt (tests and the status line).
    int nextRetryDelayMs() const;

signals:
    void stateChanged(net::WebSocketTransport::State state);
    // The host refused the ID token; reported once until a token is accepted again.
    void authenticationFailed(const QString& message);
    void pushReceived(const messaging::Push& push);

private:
    struct Session;
    void setState(State state);
    void openSocket(QWebSocket* socket);
    void onSocketConnected();
    void onSocketGone();
    void onFrame(const QByteArray& bytes);
    void sendToken(bool forceRefresh);
    void sendNow(const docdb::ClientMessage& message);
    void scheduleProbe();
    void probe();
    QWebSocket* newSocket();

    Options m_options;
    State m_state = State::Disconnected;
    std::shared_ptr<Session> m_session;
    QWebSocket* m_socket = nullptr; // the session's
    QWebSocket* m_probe = nullptr;  // a connection made while waiting to reconnect
    QPointer<QObject> m_reconnectContext;
    std::function<void()> m_reconnect;
    QTimer m_retryTimer;
    QTimer m_connectTimer;
    QTimer m_renewTimer;
    int m_failures = 0;
    bool m_refreshToken = false; // the host refused the last token
    bool m_reportedAuthFailure = false;
    bool m_reportedCertificate = false; // logged once per transport
    QString m_acceptedUid;
    QString m_tokenUid; // the account of the token sent on this connection
};

} // namespace net
