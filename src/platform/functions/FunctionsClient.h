#pragma once

// The app side of the server functions: their base address and a JSON POST
// with an optional bearer token. Lives on the main thread; each completion
// runs once, there.

#include <QJsonObject>
#include "platform/auth/SharedInstance.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace functions {

class FunctionsClient : public QObject, public platform::SharedInstance<FunctionsClient> {
    Q_OBJECT
public:
    struct Response {
        int status = 0;                   // HTTP status; 0 without a reply
        std::optional<QJsonObject> body;  // the reply when it is a JSON object
        QString transportError;           // empty when a reply arrived
    };
    using Callback = std::function<void(const Response&)>;

    explicit FunctionsClient(QUrl baseUrl, QObject* parent = nullptr);


    const QUrl& baseUrl() const { return m_baseUrl; }
    // "<base>/<name>", e.g. url("vantorellFeedback").
    QUrl url(const QString& name) const;

    void post(const QString& name, const QJsonObject& body, const QString& bearerToken, Callback completion,
              int timeoutMs = 30000);

private:
    QUrl m_baseUrl;
    QNetworkAccessManager* m_network;
};

} // namespace functions
