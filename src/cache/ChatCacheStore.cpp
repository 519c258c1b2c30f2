#include "cache/ChatCacheStore.h"

#include "cache/CacheFiles.h"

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
