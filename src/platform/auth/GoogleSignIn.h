#pragma once

// Sign-in with a Google account from a desktop app: the OAuth 2.0 flow for
// installed apps with PKCE, the system browser and a loopback redirect on
// 127.0.0.1. The ID token it brings back is checked by the account engine.

#include "platform/auth/AuthTypes.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QOAuth2AuthorizationCodeFlow;
class QTimer;

namespace auth {

class GoogleSignIn : public QObject {
    Q_OBJECT
public:
    struct Config {
        QString clientId;     // empty: sign-in fails at once
        QString clientSecret; // the installed-app secret Google hands out; may be empty
        QUrl authorizationUrl = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        QUrl tokenUrl = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
        QString scope = QStringLiteral("openid email profile");
        int timeoutMs = 5 * 60 * 1000; // the member has this long to finish in the browser
    };
    // What the browser sign-in brings back.
    struct Account {
        QString idToken;
        QString accessToken;
        QString name;     // empty when Google gives none
        QString email;
        QString photoUrl; // empty when Google gives none
    };
    using Callback = std::function<void(const Result<Account>&)>;

    explicit GoogleSignIn(Config config, QObject* parent = nullptr);
    ~GoogleSignIn() override;

    const Config& config() const { return m_config; }
    // Opens the browser; the callback runs once on this object's thread. A
    // sign-in still open is ended as cancelled.
    void signIn(Callback callback);
    // Opens the authorisation page; the default hands it to the desktop.
    void setBrowser(std::function<void(const QUrl&)> openUrl) { m_openUrl = std::move(openUrl); }

private:
    void finish(const Result<Account>& result);

    Config m_config;
    std::function<void(const QUrl&)> m_openUrl;
    QPointer<QOAuth2AuthorizationCodeFlow> m_flow;
    QTimer* m_timeout = nullptr;
    Callback m_callback;
};

} // namespace auth
