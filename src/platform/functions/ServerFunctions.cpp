/*
 * Answers password-reset and feedback requests and builds the HTML pages for resetting a password
 * and setting up a congregation. A reset request passes the rate limits, gets a code from the auth
 * engine and leaves as a mailed link; that link opens a form whose submission goes back to the
 * engine with the code. Feedback is tied to a verified user, checked, stored as a file and then
 * optionally mailed. The request logs and the base address are shared between calls and guarded by
 * one mutex, which is released before mail is sent.
 */
#include "platform/functions/ServerFunctions.h"

#include "platform/auth/NetworkAddress.h"
#include "platform/auth/PrivateFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrlQuery>

#include <algorithm>

namespace functions {

namespace {

QJsonObject failure(const QString& message)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

// An empty body, malformed JSON and a top-level array all give nothing, so callers have one case
// to refuse.
std::optional<QJsonObject> parseObject(const QByteArray& body)
{
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

int graphemeCount(const QString& text)
{
    // Counts characters as a reader sees them: an emoji built from several code points is one. The
    // finder starts at 0 and returns -1 past the end, so an empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool plausibleEmail(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    return email.toUtf8().size() < 255 && pattern.match(email).hasMatch();
}

// The title is escaped here, but content goes in as HTML, so callers must escape whatever text
// they put into it. Both go through one arg() call, which leaves a "%1" inside content untouched.
HttpReply page(int status, const QString& title, const QString& content)
{
    const QString html = QStringLiteral(
        "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width\"><title>%1</title></head>"
        "<body style=\"font-family:sans-serif;max-width:28em;margin:3em auto\"><h1>%1</h1>%2</body></html>")
                             .arg(title.toHtmlEscaped(), content);
    // No other site may show these pages in a frame (a reset form overlaid
    // by someone else's page); their own forms still post to this address.
    return HttpReply{status,
                     "text/html; charset=utf-8",
                     html.toUtf8(),
                     {{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "frame-ancestors 'none'"}},
                     {}};
}

} // namespace

HttpReply HttpReply::json(int status, const QJsonObject& object)
{
    return HttpReply{status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

ServerFunctions::ServerFunctions(Options options)
    : m_options(std::move(options))
{
}

// Takes the lock because authEmail() may be copying the address on another thread.
void ServerFunctions::setBaseUrl(const QUrl& baseUrl)
{
    std::lock_guard lock(m_mutex);
    m_baseUrl = baseUrl;
}

// Takes no lock itself: the caller must hold m_mutex, which is not recursive. A refused request is
// not recorded, so repeated attempts do not prolong the wait. With limit 3 and requests at minutes
// 0, 10 and 20, one at minute 30 is refused, and at minute 60 the first has expired and a new one
// fits.
bool ServerFunctions::allow(QHash<QString, std::deque<QDateTime>>& log, const QString& key, int limit,
                            qint64 windowSecs)
{
    const QDateTime now = m_options.clock();
    // Times are appended as they come, so the oldest is in front and the loop can stop at the
    // first that still counts. An entry exactly windowSecs old is already out.
    auto expire = [&](std::deque<QDateTime>& times) {
        while (!times.empty() && times.front().secsTo(now) >= windowSecs)
            times.pop_front();
    };
    // Callers choose the keys: the log keeps only those still counting.
    if (log.size() >= 10'000 && !log.contains(key)) {
        // This full pass runs only when a new key meets a large log. erase() returns the next
        // entry, so the iterator is advanced by hand only for keys that stay.
        for (auto it = log.begin(); it != log.end();) {
            expire(*it);
            it = it->empty() ? log.erase(it) : std::next(it);
        }
    }
    auto& times = log[key];
    expire(times);
    if (int(times.size()) >= limit)
        return false;
    times.push_back(now);
    return true;
}

// Needs m_mutex held, like allow(). Expired times are skipped in the count but left in place, so a
// check changes nothing; an unknown key counts as zero requests.
bool ServerFunctions::under(QHash<QString, std::deque<QDateTime>>& log, const QString& key, int limit,
                            qint64 windowSecs)
{
    const auto found = log.find(key);
    if (found == log.end())
        return limit > 0;
    const QDateTime now = m_options.clock();
    const auto counting = std::count_if(found->begin(), found->end(),
                                        [&](const QDateTime& at) { return at.secsTo(now) < windowSecs; });
    return counting < limit;
}

HttpReply ServerFunctions::authEmail(const QByteArray& body, const QString& client)
{
    const auto request = parseObject(body);
    if (!request || request->value(QStringLiteral("kind")).toString() != u"reset")
        return HttpReply::json(400, failure(QStringLiteral("Unbekannte Anfrage.")));
    const QString email = request->value(QStringLiteral("email")).toString().trimmed();
    if (!plausibleEmail(email))
        return HttpReply::json(400, failure(QStringLiteral("Bitte gib eine gültige E-Mail-Adresse ein.")));
    // Declared outside the block so that the copy of m_baseUrl outlives the lock; creating the
    // code and sending the mail then do not hold up other requests.
    QUrl link;
    {
        std::lock_guard lock(m_mutex);
        // Every limit counts requests, known address or not, so the answer
        // never tells whether an account exists. The requester's own limit
        // counts all its requests; the account's only those the requester
        // may still make, so a flood from elsewhere leaves the owner hers.
        const QString network = auth::addressGroupKey(client);
        const QString account = email.toCaseFolded();
        const QString pair = account + u'\n' + network;
        // The owner asking from a network she signs in from is never held up
        // by what others asked for.
        const bool owners = m_options.knownNetworks && m_options.knownNetworks->knows(email, client);
        // The order matters: allow() counts the request against the network at once, while the two
        // under() checks only look. With the default limits, a fourth request for one account from
        // one network within an hour becomes the network's fourth of 10, is refused by the pair
        // limit of 3, and leaves the account's count at 3.
        const bool allowed = allow(m_resetsByClient, network, m_options.resetsPerClientPerHour)
            && under(m_resetsByAccountAndClient, pair, m_options.resetsPerAccountAndClientPerHour)
            && (owners || under(m_resetsByAccount, account, m_options.resetsPerAccountPerHour));
        if (!allowed) {
            qInfo().noquote() << "⚠️ Mail zum Zurücksetzen abgewiesen: zu viele Anfragen von" << network;
            return HttpReply::json(429, failure(QStringLiteral(
                                            "Zu viele Anfragen. Bitte warte etwas und versuche es später erneut.")));
        }
        // Reached only after every check has passed under the same lock, so these calls record the
        // request and their results can be ignored.
        allow(m_resetsByAccountAndClient, pair, m_options.resetsPerAccountAndClientPerHour);
        // Requests from a known network stay out of the account's count as well, so they use up
        // none of the ceiling that applies to other networks.
        if (!owners)
            allow(m_resetsByAccount, account, m_options.resetsPerAccountPerHour);
        link = m_baseUrl;
    }
    // Without a code no mail is sent and the request falls through to the plain 200 below.
    if (const auto code = m_options.auth->createPasswordResetCode(email)) {
        // Replaces any path the base address has; only its scheme, host and port carry over into
        // the link.
        link.setPath(QString::fromLatin1(kResetPath));
        link.setQuery(QUrlQuery{{QStringLiteral("mode"), QStringLiteral("resetPassword")},
                                {QStringLiteral("oobCode"), *code}});
        const Mail mail{email, QStringLiteral("Passwort zurücksetzen"),
                        QStringLiteral("Hallo,\n\nüber diesen Link kannst du ein neues Passwort für "
                                       "dein Brisvaner-Konto festlegen:\n\n%1\n\nDer Link ist eine Stunde "
                                       "gültig. Wenn du das nicht angefordert hast, kannst du diese "
                                       "E-Mail ignorieren.\n")
                            .arg(link.toString(QUrl::FullyEncoded))};
        // A missing mail sender is treated like a failed delivery.
        if (!m_options.mail || !m_options.mail->send(mail)) {
            qInfo() << "⚠️ Die E-Mail zum Zurücksetzen konnte nicht gesendet werden.";
            return HttpReply::json(500, failure(QStringLiteral("Die E-Mail konnte gerade nicht gesendet werden.")));
        }
    }
    return HttpReply::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

HttpReply ServerFunctions::feedback(const QByteArray& authorization, const QByteArray& body)
{
    const QByteArray prefix = "Bearer ";
    // A missing or differently written prefix gives the credential error without asking the auth
    // engine. Sign-in is settled before the body is looked at, so an unverified caller gets 401
    // whatever was sent.
    const auto user = authorization.startsWith(prefix)
        ? m_options.auth->verifyIdToken(QString::fromLatin1(authorization.mid(prefix.size()).trimmed()))
        : auth::Result<auth::User>(auth::AuthError::Code::InvalidCredential);
    if (!user.ok())
        return HttpReply::json(401, failure(QStringLiteral("Bitte melde dich erneut an.")));
    // Checked on the raw bytes, before the cost of parsing them.
    if (body.size() > kMaxFeedbackBytes)
        return HttpReply::json(413, failure(QStringLiteral("Die Nachricht ist leer oder zu lang.")));

    const auto request = parseObject(body);
    if (!request)
        return HttpReply::json(400, failure(QStringLiteral("Die Anfrage ist ungültig.")));
    // A missing field or one that is not a string reads as empty: that is accepted for steps but
    // refused for message and requestId below.
    const QString message = request->value(QStringLiteral("message")).toString().trimmed();
    const QString steps = request->value(QStringLiteral("steps")).toString().trimmed();
    const QString requestId = request->value(QStringLiteral("requestId")).toString();
    static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
    // Limits are in visible characters after trimming, so a message of exactly 1500 still passes.
    if (message.isEmpty() || graphemeCount(message) > 1500 || graphemeCount(steps) > 500)
        return HttpReply::json(400, failure(QStringLiteral("Die Nachricht ist leer oder zu lang.")));
    if (!idPattern.match(requestId).hasMatch())
        return HttpReply::json(400, failure(QStringLiteral("Die Anfrage ist ungültig.")));

    QJsonObject stored;
    // Copies just these named fields, each cut to 200 UTF-16 units, so other keys in the request
    // are not stored. A missing one is stored as an empty string.
    for (const char* key : {"category", "platform", "version", "build", "system"})
        stored.insert(QLatin1String(key), request->value(QLatin1String(key)).toString().left(200));
    stored.insert(QStringLiteral("message"), message);
    stored.insert(QStringLiteral("steps"), steps);
    stored.insert(QStringLiteral("requestId"), requestId);
    // Identity comes from the verified token, not from the request, so a sender cannot file
    // feedback under another member.
    stored.insert(QStringLiteral("uid"), user.value->uid);
    stored.insert(QStringLiteral("email"), user.value->email);
    stored.insert(QStringLiteral("receivedAt"), m_options.clock().toUTC().toString(Qt::ISODate));

    // One file per member and request id: a repeated delivery finds it.
    // Its name begins with a mark of the member, so that what one member
    // has stored is counted.
    const QString folder = QDir(m_options.dataFolder).filePath(QStringLiteral("feedback"));
    // 16 hex digits are the first 8 bytes of the hash. Being hex, the mark is valid in a file name
    // and holds no wildcard that could widen the "-*.json" pattern used for counting.
    const QString member = QString::fromLatin1(
        QCryptographicHash::hash(user.value->uid.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    // The same member and request id always hash to the same name, which is how a repeat is
    // recognised; including the uid keeps equal ids of two members apart.
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash((user.value->uid + u'\n' + requestId).toUtf8(), QCryptographicHash::Sha256)
            .toHex());
    const QString path = QDir(folder).filePath(member + u'-' + name + QStringLiteral(".json"));
    {
        // Held from the duplicate check through the write, so two simultaneous deliveries of one
        // request cannot both find the file missing. Duplicates are answered before the limits, so
        // a retry costs the member nothing.
        std::lock_guard lock(m_mutex);
        // Files kept before the mark was added are found by their old name.
        if (QFile::exists(path) || QFile::exists(QDir(folder).filePath(name + QStringLiteral(".json"))))
            return HttpReply::json(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("duplicate"), true}});
        // Counts files on disk, so this limit survives a restart, unlike the daily log in memory.
        // With 200 files stored the next message is refused; a folder that does not exist yet
        // counts as empty.
        if (QDir(folder).entryList({member + QStringLiteral("-*.json")}, QDir::Files).size()
            >= kMaxStoredFeedbackPerMember) {
            qInfo().noquote() << "⚠️ Feedback abgewiesen: schon viel gespeichert von" << user.value->uid;
            return HttpReply::json(429, failure(QStringLiteral("Du hast schon sehr viel Feedback gesendet. Bitte "
                                                               "warte auf eine Antwort des Supports.")));
        }
        // Zero must be tested first: allow() with a limit of 0 would refuse every message instead
        // of lifting the limit.
        if (m_options.feedbackPerMemberPerDay > 0
            && !allow(m_feedbackByMember, user.value->uid, m_options.feedbackPerMemberPerDay, 24 * 3600)) {
            qInfo().noquote() << "⚠️ Feedback abgewiesen: zu viele von" << user.value->uid;
            return HttpReply::json(429, failure(QStringLiteral(
                                            "Du hast heute schon viel Feedback gesendet. Bitte versuche es morgen erneut.")));
        }
        if (!auth::makePrivateFolder(folder) || !auth::writePrivateFile(path, QJsonDocument(stored).toJson()))
            return HttpReply::json(500, failure(QStringLiteral("Dein Feedback konnte nicht gespeichert werden.")));
    }
    qInfo() << "📥 Feedback erhalten:" << stored.value(QStringLiteral("category")).toString();
    // The feedback is already on disk here and the lock released, so a failed forward is only
    // logged and the member still gets a success.
    if (!m_options.supportAddress.isEmpty() && m_options.mail) {
        const Mail mail{m_options.supportAddress,
                        QStringLiteral("Feedback: %1").arg(stored.value(QStringLiteral("category")).toString()),
                        QString::fromUtf8(QJsonDocument(stored).toJson())};
        if (!m_options.mail->send(mail))
            qInfo() << "⚠️ Feedback gespeichert, aber nicht weitergeleitet.";
    }
    return HttpReply::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

HttpReply ServerFunctions::resetPage(const QString& code)
{
    // The field names must match those resetSubmit() reads, as the code travels through the hidden
    // field. It comes from the link, so it is escaped before it enters the attribute. minlength is
    // enforced by the browser alone; resetSubmit() compares the two entries and leaves further
    // checks to the auth engine.
    return page(200, QStringLiteral("Neues Passwort"),
                QStringLiteral("<form method=\"post\" action=\"%1\">"
                               "<input type=\"hidden\" name=\"oobCode\" value=\"%2\">"
                               "<p><label>Neues Passwort<br><input type=\"password\" name=\"newPassword\" "
                               "minlength=\"6\" required></label></p>"
                               "<p><label>Wiederholen<br><input type=\"password\" name=\"confirmPassword\" "
                               "minlength=\"6\" required></label></p>"
                               "<p><button type=\"submit\">Passwort speichern</button></p></form>")
                    .arg(QString::fromLatin1(kResetPath), code.toHtmlEscaped()));
}

HttpReply ServerFunctions::setupPage()
{
    // The text is fixed HTML that page() inserts as it stands, so the angle brackets of the
    // placeholder are written as entities.
    return page(200, QStringLiteral("Neue Gemeinde einrichten"),
                QStringLiteral(
                    "<p>Neue Gemeinden richtet die Verwaltung dieser Dienste ein. Sie legt die Gemeinde an und "
                    "macht dein Konto zu ihrem Gründer:</p>"
                    "<pre>brisvaner-admin create-congregation --name \"Name der Gemeinde\" --city Ort "
                    "--founder-email du@example.org --password &lt;passwort&gt;</pre>"
                    "<p>Danach meldest du dich in der App mit dieser Adresse an. Mitglieder registrieren sich "
                    "selbst und treten der Gemeinde in der App bei.</p>"));
}

HttpReply ServerFunctions::resetSubmit(const QByteArray& formBody)
{
    QByteArray body = formBody;
    // Forms send a space as '+' and a real plus as "%2B", so the replacement must come before
    // percent-decoding: "a+b%2Bc" becomes "a b+c". Done afterwards, it would turn a plus in a
    // password into a space.
    const QUrlQuery form(QString::fromUtf8(body.replace('+', ' ')));
    auto field = [&](const char* key) { return form.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    const QString password = field("newPassword");
    // A mismatch returns before the code is handed to the auth engine.
    if (password != field("confirmPassword"))
        return page(400, QStringLiteral("Neues Passwort"),
                    QStringLiteral("<p>Die Passwörter stimmen nicht überein.</p>"));
    // A returned error means the password was not accepted; its message is escaped because page()
    // takes content as HTML.
    if (const auto error = m_options.auth->confirmPasswordReset(field("oobCode"), password))
        return page(400, QStringLiteral("Neues Passwort"), QStringLiteral("<p>%1</p>").arg(error->message.toHtmlEscaped()));
    return page(200, QStringLiteral("Passwort geändert"),
                QStringLiteral("<p>Dein Passwort wurde geändert. Du kannst dich jetzt in der App anmelden.</p>"));
}

} // namespace functions
