#include "cache/ChatCacheStore.h"

#include "cache/CacheFiles.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <algorithm>

ChatCacheStore& ChatCacheStore::shared()
{
    static ChatCacheStore store;
    return store;
}

std::optional<QString> ChatCacheStore::file(const QString& groupId) const
{
    return CacheFiles::documentFile(
        {}, { groupId }, QStringLiteral("⚠️ ChatCacheStore: Fehler beim Erzeugen des Verzeichnisses: "),
        directoryName);
}

void ChatCacheStore::saveMessages(const QList<Message>& messages, const QString& groupId)
{
    const qsizetype count = messages.size();
    const QList<Message> newest = count <= maxMessagesPerChat
        ? messages
        : messages.sliced(count - maxMessagesPerChat);
    CacheFiles::saveList(file(groupId), newest,
                         QStringLiteral("⚠️ ChatCacheStore: Fehler beim Speichern von Nachrichten: "));
}

QList<Message> ChatCacheStore::loadMessages(const QString& groupId)
{
    return CacheFiles::loadList<Message>(
        file(groupId), QStringLiteral("⚠️ ChatCacheStore: Fehler beim Laden von Nachrichten: "));
}

QList<Message> ChatCacheStore::readableMessages(const QString& path)
{
    const QString loadMessage = QStringLiteral("⚠️ ChatCacheStore: Fehler beim Laden von Nachrichten: ");
    std::optional<QByteArray> bytes;
    try {
        bytes = CacheFiles::readIfExists(path);
    } catch (const LocalCodecError& error) {
        CacheFiles::logFailure(loadMessage, error.localizedDescription());
    }
    if (!bytes)
        return {};
    QList<Message> rows;
    bool damaged = false;
    try {
        const QJsonArray records = LocalModelCodec::parseArray(*bytes);
        rows.reserve(records.size());
        for (const QJsonValue& record : records) {
            try {
                rows.append(LocalModelCodec::model<Message>(record));
            } catch (const LocalCodecError& error) {
                if (!damaged)
                    CacheFiles::logFailure(loadMessage, error.localizedDescription());
                damaged = true;
            }
        }
    } catch (const LocalCodecError& error) {
        CacheFiles::logFailure(loadMessage, error.localizedDescription());
        damaged = true;
    }
    if (damaged) {
        // The update replaces the file with the readable rows and the
        // changes: the damaged one stays beside it, nothing is lost.
        const QString kept = path + QStringLiteral(".damaged");
        QFile::remove(kept);
        if (!QFile::copy(path, kept))
            CacheFiles::logFailure(loadMessage, QStringLiteral("Kopie nach %1 nicht möglich").arg(kept));
    }
    return rows;
}

void ChatCacheStore::updateMessages(const QList<Message>& changed, const QStringList& removedIds,
                                    const QString& groupId)
{
    if (changed.isEmpty() && removedIds.isEmpty())
        return;
    const std::optional<QString> path = file(groupId);
    if (!path)
        return;
    QList<Message> rows = readableMessages(*path);
    QHash<QString, qsizetype> rowById;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].id)
            rowById.insert(*rows[i].id, i);
    }
    QSet<QString> dropped(removedIds.begin(), removedIds.end());
    for (const Message& message : changed) {
        if (!message.id)
            continue;
        dropped.remove(*message.id);
        const auto at = rowById.constFind(*message.id);
        if (at != rowById.constEnd()) {
            rows[*at] = message;
        } else {
            rowById.insert(*message.id, rows.size());
            rows.append(message);
        }
    }
    rows.removeIf([&dropped](const Message& m) { return !m.id || dropped.contains(*m.id); });
    std::stable_sort(rows.begin(), rows.end(), [](const Message& a, const Message& b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return a.id < b.id;
    });
    saveMessages(rows, groupId);
}
