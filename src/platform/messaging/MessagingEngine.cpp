#include "platform/messaging/MessagingEngine.h"

#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <sodium.h>

namespace messaging {

namespace {

QString newToken()
{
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

} // namespace

std::shared_ptr<MessagingEngine> MessagingEngine::open(const QString& dataFolder, QString* errorText)
{
    if (sodium_init() < 0) {
        if (errorText)
            *errorText = QStringLiteral("libsodium konnte nicht gestartet werden.");
        return nullptr;
    }
    std::shared_ptr<MessagingEngine> engine(new MessagingEngine);
    if (dataFolder.isEmpty())
        return engine;
    engine->m_path = QDir(dataFolder).filePath(QStringLiteral("messaging.json"));
    QFile file(engine->m_path);
    if (file.open(QIODevice::ReadOnly)) {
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
    if (kept.isEmpty() || !m_topics.count(kept)) {
        kept = newToken();
        m_topics[kept];
        save();
    }
    m_connected[kept] = std::move(delivery);
    return kept;
}

void MessagingEngine::disconnectDevice(const QString& token)
{
    std::lock_guard lock(m_mutex);
    m_connected.erase(token);
}

bool MessagingEngine::subscribe(const QString& token, const QString& topic)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_topics.find(token);
    if (it == m_topics.end() || !isValidTopic(topic))
        return false;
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
        std::lock_guard lock(m_mutex);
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
}

void MessagingEngine::onCommit(const docdb::CommitEvent& event)
{
    for (const auto& change : event.changes) {
        const QStringList segments = change.path.split(u'/');
        if (change.before || !change.after || segments.size() != 4 || segments[0] != u"groups"
            || segments[2] != u"messages")
            continue;
        const docdb::Map& message = *change.after;
        const QString sender = text(message, "senderId").value_or(QString());
        QStringList recipients = texts(message, "recipientIds");
        if (!message.count(QStringLiteral("recipientIds"))) {
            const auto group = m_documents->readDocumentAndWait(QStringLiteral("groups/") + segments[1]);
            recipients = texts(group.fields, "memberIds");
        }
        recipients.removeAll(sender);
        QStringList tokens;
        for (const QString& uid : std::as_const(recipients)) {
            if (docdb::Database::checkPath(QStringLiteral("users/") + uid, true))
                continue; // not a usable document id
            const auto user = m_documents->readDocumentAndWait(QStringLiteral("users/") + uid);
            if (const auto token = text(user.fields, "fcmToken"); token && !token->isEmpty())
                tokens << *token;
        }
        const Push push{QJsonObject{{QStringLiteral("type"), QStringLiteral("chat_message")},
                                    {QStringLiteral("groupId"), segments[1]},
                                    {QStringLiteral("messageId"), segments[3]}},
                        text(message, "senderName").value_or(QStringLiteral("Neue Nachricht")),
                        text(message, "text").value_or(QStringLiteral("Neue Nachricht"))};
        const int delivered = send(tokens, push);
        qInfo() << "📥 Chat-Push an" << delivered << "Gerät(e) von" << recipients.size() << "Empfänger(n)";
        AccountDelivery toAccounts;
        {
            std::lock_guard lock(m_mutex);
            toAccounts = m_accountDelivery;
        }
        if (toAccounts && !recipients.isEmpty())
            toAccounts(recipients, push);
    }
}

void MessagingEngine::setAccountDelivery(AccountDelivery delivery)
{
    std::lock_guard lock(m_mutex);
    m_accountDelivery = std::move(delivery);
}

void MessagingEngine::save() const
{
    if (m_path.isEmpty())
        return;
    QJsonObject devices;
    for (const auto& [token, topics] : m_topics)
        devices.insert(token, QJsonArray::fromStringList(QStringList(topics.begin(), topics.end())));
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(devices).toJson()) < 0 || !file.commit())
        qInfo() << "⚠️ Push-Abonnements konnten nicht gespeichert werden.";
}

} // namespace messaging
