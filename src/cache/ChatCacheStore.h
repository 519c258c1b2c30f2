#pragma once

#include "models/Message.h"

#include <QList>
#include <QString>
#include <QStringList>

// The last 200 messages of every chat, one file per chat in "chatCache".
class ChatCacheStore {
public:
    static ChatCacheStore& shared();

    const QString directoryName = QStringLiteral("chatCache");
    const int maxMessagesPerChat = 200;

    // Keeps the newest 200 of `messages` (oldest first, as given).
    void saveMessages(const QList<Message>& messages, const QString& groupId);
    // Puts `changed` in place of the stored rows with the same ids (or adds
    // them), drops the rows of `removedIds`, and keeps the newest 200 by
    // createdAt, then id. Rows without an id are not kept.
    void updateMessages(const QList<Message>& changed, const QStringList& removedIds, const QString& groupId);
    // The rows of the chat's file; none (logged) when it is damaged, which
    // stays as it is.
    QList<Message> loadMessages(const QString& groupId);

private:
    std::optional<QString> file(const QString& groupId) const;
    // The rows of the file that can still be read. When any cannot, the
    // file is kept beside it as "<file>.damaged" before it is replaced.
    QList<Message> readableMessages(const QString& path);
};
