/*
 * Keeps device tokens with their topics, hands pushes to the devices connected right now, and
 * turns newly created chat messages into pushes. Tokens and topics are stored in a JSON file,
 * while the delivery callbacks last only as long as a connection. For chats it mirrors groups,
 * profiles and users from the document database: one initial read fills the mirror, the commit
 * feed keeps it current, and each new message is checked against it before its recipients are
 * chosen. The mutex covers topics, connections and the account callback, and is released before a
 * callback runs.
 */
#include "platform/messaging/MessagingEngine.h"

#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <sodium.h>

namespace messaging {

namespace {

QString newToken()
{
    // 32 random bytes become 43 characters once the padding is dropped, in an alphabet that needs
    // no escaping in JSON or URLs. open() has started libsodium before any engine exists to ask
    // for a token.
    QByteArray bytes(32, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> text(const docdb::Map& fields, const char* key)
{
    const auto it = fields.find(QLatin1String(key));
    return it == fields.end() ? std::nullopt : it->second.asString();
}

QStringList texts(const docdb::Map& fields, const char* key)
{
    const auto it = fields.find(QLatin1String(key));
    return it == fields.end() ? QStringList() : it->second.asStringList().value_or(QStringList());
}

// The result points into `fields`, so it must not outlive them; null when the key is missing or
// holds something other than a map.
const docdb::Map* map(const docdb::Map& fields, const char* key)
{
    const auto it = fields.find(QLatin1String(key));
    return it != fields.end() && it->second.isMap() ? &it->second.toMap() : nullptr;
}

// Characters that turn the direction of the text around them: a name
// could make the rest of a notification read backwards.
bool changesDirection(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F
        || c == 0x061C;
}

} // namespace

// One line of plain text: control and direction characters go, every run
// of white space becomes one space, and a longer text is cut (never inside
// a surrogate pair) and ends in "…".
QString plainLine(QStringView input, qsizetype maxLength)
{
    QString out;
    out.reserve(std::min(input.size(), maxLength + 1));
    bool space = false;
    for (const QChar c : input) {
        // Tested before the control characters below: a line break or tab is both, and "a\nb" must
        // become "a b", not "ab".
        if (c.isSpace() || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            // The space is only noted here and written before the next visible character, so
            // leading and trailing white space never reaches the result.
            space = !out.isEmpty();
            continue;
        }
        if (c.category() == QChar::Other_Control || changesDirection(c.unicode()))
            continue;
        if (space) {
            out += u' ';
            space = false;
        }
        out += c;
        // One character too many is enough to know that the text must be cut, so a huge input is
        // not read to its end.
        if (out.size() > maxLength)
            break;
    }
    if (out.size() > maxLength) {
        // Leaves room for the "…". With maxLength 7, "Hallo Welt" stops at "Hallo We", is cut to
        // the 6 characters "Hallo ", and trimming makes it "Hallo…".
        qsizetype cut = std::max<qsizetype>(0, maxLength - 1);
        if (cut > 0 && out[cut - 1].isHighSurrogate())
            --cut;
        out.truncate(cut);
        out = out.trimmed() + QChar(0x2026);
    }
    return out;
}

namespace {

// What a message without text shows, as the chat list shows it.
QString summary(const docdb::Map& message)
{
    if (const docdb::Map* poll = map(message, "poll"))
        return QStringLiteral("📊 ") + text(*poll, "question").value_or(QString());
    if (const docdb::Map* event = map(message, "chatEvent"))
        return QStringLiteral("📅 ") + text(*event, "title").value_or(QString());
    if (map(message, "sharedLocation"))
        return QStringLiteral("📍 Standort");
    if (!texts(message, "mediaUrls").isEmpty())
        return QStringLiteral("📷 Foto");
    return {};
}

} // namespace

std::shared_ptr<MessagingEngine> MessagingEngine::open(const QString& dataFolder, QString* errorText)
{
    // libsodium returns 1 when it is already running, so only a negative value is a failure and
    // opening a second engine works.
    if (sodium_init() < 0) {
        if (errorText)
            *errorText = QStringLiteral("libsodium konnte nicht gestartet werden.");
        return nullptr;
    }
    std::shared_ptr<MessagingEngine> engine(new MessagingEngine);
    // Without a folder m_path stays empty, which makes save() do nothing: tokens and topics then
    // live in memory only.
    if (dataFolder.isEmpty())
        return engine;
    engine->m_path = QDir(dataFolder).filePath(QStringLiteral("messaging.json"));
    QFile file(engine->m_path);
    if (file.open(QIODevice::ReadOnly)) {
        // A file that is not valid JSON yields an empty object, and the engine starts with no
        // known devices.
        const QJsonObject devices = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = devices.begin(); it != devices.end(); ++it) {
            auto& topics = engine->m_topics[it.key()];
            for (const auto& topic : it.value().toArray())
                topics.insert(topic.toString());
        }
    }
    return engine;
}

MessagingEngine::~MessagingEngine()
{
    // The feed's callback holds a plain `this`, so it has to be taken off before the engine is
    // gone.
    if (m_documents && m_subscription >= 0)
        m_documents->unsubscribeCommits(m_subscription);
}

bool MessagingEngine::isValidTopic(const QString& topic)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9\\-_.~%]{1,900}$"));
    return pattern.match(topic).hasMatch();
}

QString MessagingEngine::registerDevice(const QString& token, Delivery delivery)
{
    std::lock_guard lock(m_mutex);
    QString kept = token;
    // A token is kept only if this engine knows it. One from a lost or different messaging.json is
    // replaced, which is why the caller must go on with the returned token and not its own.
    if (kept.isEmpty() || !m_topics.count(kept)) {
        kept = newToken();
        // Creates the entry with no topics, so that the token is saved and recognised at the next
        // start even before its first subscription.
        m_topics[kept];
        save();
    }
    // Registering the same token again replaces its earlier delivery.
    m_connected[kept] = std::move(delivery);
    return kept;
}

void MessagingEngine::disconnectDevice(const QString& token)
{
    std::lock_guard lock(m_mutex);
    // The topics stay: a device that comes back with its stored token finds its subscriptions
    // again.
    m_connected.erase(token);
}

bool MessagingEngine::subscribe(const QString& token, const QString& topic)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_topics.find(token);
    if (it == m_topics.end() || !isValidTopic(topic))
        return false;
    // Subscribing twice succeeds as well, but the file is written only when the set has changed.
    if (it->second.insert(topic).second)
        save();
    return true;
}

bool MessagingEngine::unsubscribe(const QString& token, const QString& topic)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_topics.find(token);
    if (it == m_topics.end() || !isValidTopic(topic))
        return false;
    if (it->second.erase(topic))
        save();
    return true;
}

QStringList MessagingEngine::topicsOf(const QString& token) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_topics.find(token);
    return it == m_topics.end() ? QStringList() : QStringList(it->second.begin(), it->second.end());
}

int MessagingEngine::send(const QStringList& tokens, const Push& push)
{
    std::vector<Delivery> deliveries;
    {
        // The callbacks are copied under the lock and called after it is released, so a slow one
        // does not block the engine and one that calls back into it does not meet a lock held by
        // its own thread.
        std::lock_guard lock(m_mutex);
        // The set removes repeated tokens. For A, A and B with B not connected, A gets the push
        // once and the result is 1; nothing is kept for B.
        for (const QString& token : QSet<QString>(tokens.begin(), tokens.end())) {
            if (const auto it = m_connected.find(token); it != m_connected.end())
                deliveries.push_back(it->second);
        }
    }
    for (const auto& deliver : deliveries)
        deliver(push);
    return int(deliveries.size());
}

int MessagingEngine::sendToTopic(const QString& topic, const Push& push)
{
    QStringList tokens;
    {
        // The lock ends with this block because send() takes it again.
        std::lock_guard lock(m_mutex);
        for (const auto& [token, topics] : m_topics) {
            if (topics.count(topic))
                tokens << token;
        }
    }
    return send(tokens, push);
}

void MessagingEngine::watchChatMessages(std::shared_ptr<docdb::Engine> documents, QObject* context)
{
    m_documents = std::move(documents);
    m_subscription = m_documents->subscribeCommits(context, [this](const docdb::CommitEvent& event) { onCommit(event); });
    // Read after the subscription is in place: a commit the reads miss comes
    // through the feed, and one they see already and that the feed brings
    // again is taken in again, in commit order, to the same end.
    for (const char* collection : {"groups", "users", "profiles"}) {
        docdb::QuerySpec all;
        all.collectionPath = QLatin1String(collection);
        // The id is the second path segment: "groups/g1" gives "g1".
        for (const docdb::StoredDocument& document : m_documents->runQueryAndWait(all))
            remember(all.collectionPath, document.path.section(u'/', 1, 1), &document.fields.get());
    }
}

// Takes one document into the mirror; null fields mean that it was deleted. Each call replaces
// what was held for that id, so seeing the same state twice does no harm.
void MessagingEngine::remember(const QString& collection, const QString& id, const docdb::Map* fields)
{
    if (collection == u"groups") {
        if (fields) {
            m_members[id] = texts(*fields, "memberIds");
            m_groupChurch[id] = text(*fields, "churchId").value_or(QString());
        } else {
            m_members.erase(id);
            m_groupChurch.erase(id);
        }
    } else if (collection == u"profiles") {
        if (fields)
            m_churchOf[id] = text(*fields, "churchId").value_or(QString());
        else
            m_churchOf.erase(id);
        const QString name = fields ? plainLine(text(*fields, "fullName").value_or(QString()), kMaxTitleLength) : QString();
        if (name.isEmpty())
            m_names.erase(id);
        else
            m_names[id] = name;
    } else if (collection == u"users") {
        const QString token = fields ? text(*fields, "fcmToken").value_or(QString()) : QString();
        // A cleared or overlong token also removes the earlier one, so that no push goes to a
        // token the account no longer names.
        if (token.isEmpty() || token.size() > kMaxTokenLength)
            m_tokens.erase(id);
        else
            m_tokens[id] = token;
    }
}

Push MessagingEngine::chatPush(const QString& groupId, const QString& messageId, const QString& senderName,
                               const docdb::Map& message)
{
    QString title = plainLine(senderName, kMaxTitleLength);
    if (title.isEmpty())
        title = QStringLiteral("Mitglied");
    QString body = plainLine(text(message, "text").value_or(QString()), kMaxBodyLength);
    // Reached also when the text held nothing but white space or removed characters. The summary
    // goes through plainLine() too, since poll questions and event titles come from the message.
    if (body.isEmpty())
        body = plainLine(summary(message), kMaxBodyLength);
    if (body.isEmpty())
        body = QStringLiteral("Neue Nachricht");
    return Push{QJsonObject{{QStringLiteral("type"), QStringLiteral("chat_message")},
                            {QStringLiteral("groupId"), groupId},
                            {QStringLiteral("messageId"), messageId}},
                title, body};
}

void MessagingEngine::onCommit(const docdb::CommitEvent& event)
{
    // First what the commit leaves behind: a message goes to its chat's
    // members as they stand once the commit is applied.
    std::vector<std::pair<QStringList, const docdb::Map*>> created;
    for (const auto& change : event.changes) {
        QStringList segments = change.path.split(u'/');
        if (segments.size() == 2)
            remember(segments[0], segments[1], change.after ? &*change.after : nullptr);
        else if (segments.size() == 4 && segments[0] == u"groups" && segments[2] == u"messages" && !change.before
                 && change.after)
            created.emplace_back(std::move(segments), &*change.after);
    }
    for (const auto& [segments, message] : created) {
        const QString& groupId = segments[1];
        const QString claimed = text(*message, "senderId").value_or(QString());
        // A member's commit speaks for that member; the host's own writes
        // (admin tools) name their sender in the message.
        const QString sender = event.uid.isEmpty() ? claimed : event.uid;
        const auto group = m_members.find(groupId);
        // With a uid on the commit, the senderId must equal it, so a member cannot send a push in
        // another's name; either way the sender must be listed in the group.
        if (sender.isEmpty() || sender != claimed || group == m_members.end() || !group->second.contains(sender)) {
            qWarning().noquote() << QStringLiteral("⚠️ Kein Chat-Push für %1: der Absender gehört nicht zu diesem Chat.")
                                        .arg(segments.join(u'/'));
            continue;
        }
        // Not to members who have left the chat's congregation (their
        // profile names another one, or none): they keep no chat of it, nor
        // its pushes. A chat of no congregation (older data) reaches its
        // listed members.
        const QString church = m_groupChurch[groupId];
        const auto inChurch = [&](const QString& uid) {
            if (church.isEmpty())
                return true;
            const auto it = m_churchOf.find(uid);
            return it == m_churchOf.end() || it->second == church;
        };
        if (!inChurch(sender)) {
            qWarning().noquote() << QStringLiteral("⚠️ Kein Chat-Push für %1: der Absender gehört nicht zur Gemeinde des Chats.")
                                        .arg(segments.join(u'/'));
            continue;
        }
        QStringList recipients;
        QSet<QString> seen;
        // With members a, b, b, c, sender a, and a profile of c that names another church, the
        // only recipient is b.
        for (const QString& uid : group->second)
            if (uid != sender && !seen.contains(uid) && inChurch(uid)) {
                seen.insert(uid);
                recipients << uid;
            }
        if (recipients.isEmpty())
            continue;
        const auto name = m_names.find(sender);
        const Push push = chatPush(groupId, segments[3], name == m_names.end() ? QString() : name->second, *message);
        QStringList tokens;
        for (const QString& uid : std::as_const(recipients))
            if (const auto token = m_tokens.find(uid); token != m_tokens.end())
                tokens << token->second;
        // Accounts without a token are not lost here: the account delivery below gets every
        // recipient, whether or not a token was found.
        if (!tokens.isEmpty())
            send(tokens, push);
        AccountDelivery toAccounts;
        {
            std::lock_guard lock(m_mutex);
            // Copied under the lock, as setAccountDelivery() may replace it meanwhile, and called
            // outside it.
            toAccounts = m_accountDelivery;
        }
        if (toAccounts)
            toAccounts(recipients, push);
    }
}

void MessagingEngine::setAccountDelivery(AccountDelivery delivery)
{
    std::lock_guard lock(m_mutex);
    m_accountDelivery = std::move(delivery);
}

// Writes the whole table each time. It takes no lock itself, so callers must hold m_mutex, as
// registerDevice(), subscribe() and unsubscribe() do.
void MessagingEngine::save() const
{
    if (m_path.isEmpty())
        return;
    QJsonObject devices;
    for (const auto& [token, topics] : m_topics)
        devices.insert(token, QJsonArray::fromStringList(QStringList(topics.begin(), topics.end())));
    // QSaveFile replaces the old file only on commit, so a failed write leaves the last good one
    // in place; the change then lasts in memory until a later save succeeds.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(devices).toJson()) < 0 || !file.commit())
        qInfo() << "⚠️ Push-Abonnements konnten nicht gespeichert werden.";
}

} // namespace messaging
