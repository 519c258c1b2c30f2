#pragma once

#include "platform/functions/FunctionsClient.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The state and the one action of the feedback screen: the chosen kind of
// feedback, the message and the steps to reproduce an error, and the request
// that sends them to the server function "/vantorellFeedback". A payload sent
// again unchanged after a failure keeps its request id, so the server can
// recognise a repeated delivery.
class FeedbackForm : public QObject {
    Q_OBJECT
public:
    static inline const QStringList categories = {
        QStringLiteral("Fehler melden"), QStringLiteral("Verbesserung vorschlagen"), QStringLiteral("Sonstiges"),
    };
    static constexpr int messageLimit = 1500;
    static constexpr int stepsLimit = 500;
    static inline const QString functionName = QStringLiteral("vantorellFeedback");

    // What the form talks to. A token fetch calls its completion once, with
    // the ID token or none when it failed; `post` sends a JSON body with the
    // bearer token to the function and calls its completion once.
    using Post = std::function<void(const QJsonObject& body, const QString& token,
                                    functions::FunctionsClient::Callback completion)>;
    struct Environment {
        std::function<bool()> isSignedIn;
        std::function<void(std::function<void(std::optional<QString>)>)> fetchIdToken;
        Post post;
        QString version; // empty: "0"
        QString build;   // empty: "0"
        QString system;
    };

    explicit FeedbackForm(Environment environment, QObject* parent = nullptr);

    const QString& category() const { return m_category; }
    const QString& message() const { return m_message; }
    const QString& steps() const { return m_steps; }
    const QString& status() const { return m_status; }
    bool sending() const { return m_sending; }
    const QString& pendingId() const { return m_pendingId; }
    bool hasPendingPayload() const { return m_pendingPayload.has_value(); }

    // Texts longer than their limit are cut to their first characters
    // (user-perceived characters, not code units).
    void setCategory(const QString& category);
    void setMessage(const QString& message);
    void setSteps(const QString& steps);

    bool stepsShown() const { return m_category == categories.first(); }
    // A message that is not empty once trimmed.
    bool valid() const;
    // "<characters of the untrimmed message>/1500 Zeichen".
    QString counterText() const;

    // Sends the form; reports only through status, sending and the fields it
    // clears on success. Does nothing while invalid or already sending.
    void sendFeedback();

    // The user-perceived characters of a text, and the text cut to at most
    // `limit` of them.
    static int characterCount(const QString& text);
    static QString truncated(const QString& text, int limit);

signals:
    void changed();

private:
    void finish(const QString& status);
    void fail();
    void handleReply(const functions::FunctionsClient::Response& response);

    Environment m_env;
    QString m_category = categories.first();
    QString m_message;
    QString m_steps;
    QString m_status;
    bool m_sending = false;
    QString m_pendingId;
    std::optional<QByteArray> m_pendingPayload;
};
