#pragma once

// The two HTTP server functions, independent of the HTTP server that carries
// them: "/vantorellAuthEmail" (password-reset mail) and "/vantorellFeedback"
// (feedback of signed-in members), plus the page the reset link opens.
// Thread-safe.

#include "platform/auth/AttemptThrottle.h"
#include "platform/auth/AuthEngine.h"
#include "platform/functions/MailSender.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QUrl>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace functions {

struct HttpReply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // further response headers
    QString file; // when set, the body is this file's content, sent in pieces

    static HttpReply json(int status, const QJsonObject& object);
};

class ServerFunctions {
public:
    struct Options {
        QString dataFolder; // feedback is kept in its "feedback" subfolder
        std::shared_ptr<auth::AuthEngine> auth;
        std::shared_ptr<MailSender> mail;
        QString supportAddress; // feedback is mailed here; empty: only stored
        auth::Clock clock = auth::systemClock();
        // Reset mails: one requester (its network, see auth::addressGroup)
        // may ask for one account a few times an hour and for any accounts
        // somewhat more often; one account gets at most a ceiling of mails
        // an hour from all requesters together. Only requests a requester
        // may still make count against the account, so one requester's
        // flood never uses up the owner's mails.
        int resetsPerAccountAndClientPerHour = 3;
        int resetsPerClientPerHour = 10;
        int resetsPerAccountPerHour = 20;
        // Networks each account has lately signed in from with its
        // password: a request from one of them is the owner's and is not
        // held up by the ceiling over all requesters (its own limits hold).
        std::shared_ptr<auth::KnownNetworks> knownNetworks;
        // Feedback one member may send in 24 hours (0: no limit); each is at
        // most kMaxFeedbackBytes as sent.
        int feedbackPerMemberPerDay = 20;
    };

    explicit ServerFunctions(Options options);

    // Where the reset links of the mails point (the host's listener).
    void setBaseUrl(const QUrl& baseUrl);

    // POST /vantorellAuthEmail {"kind": "reset", "email"}: the same answer for
    // known and unknown addresses. `client` identifies the caller for the
    // rate limits (its network address).
    HttpReply authEmail(const QByteArray& body, const QString& client);
    // POST /vantorellFeedback with "Authorization: Bearer <ID token>".
    HttpReply feedback(const QByteArray& authorization, const QByteArray& body);
    // GET and POST of the page behind the reset link.
    HttpReply resetPage(const QString& code);
    HttpReply resetSubmit(const QByteArray& formBody);
    // GET of the set-up page for new congregations: how the administrator
    // of these services sets one up.
    static HttpReply setupPage();

    static constexpr auto kResetPath = "/__/auth/action";
    static constexpr auto kSetupPath = "/einrichtung";
    static constexpr qsizetype kMaxFeedbackBytes = 32 * 1024;
    // Feedback kept of one member in all (each file at most about twice
    // kMaxFeedbackBytes): past it the member is asked to wait for an answer.
    static constexpr int kMaxStoredFeedbackPerMember = 200;

private:
    // Counts one request of `key` when fewer than `limit` came in the last
    // `windowSecs`. Keys with nothing left in the window are dropped.
    bool allow(QHash<QString, std::deque<QDateTime>>& log, const QString& key, int limit, qint64 windowSecs = 3600);
    // Whether `key` is still under `limit` in the window, counting nothing.
    bool under(QHash<QString, std::deque<QDateTime>>& log, const QString& key, int limit, qint64 windowSecs = 3600);

    Options m_options;
    std::mutex m_mutex;
    QUrl m_baseUrl;
    QHash<QString, std::deque<QDateTime>> m_resetsByAccount;
    QHash<QString, std::deque<QDateTime>> m_resetsByAccountAndClient;
    QHash<QString, std::deque<QDateTime>> m_resetsByClient;
    QHash<QString, std::deque<QDateTime>> m_feedbackByMember;
};

} // namespace functions
