#pragma once

#include "models/Message.h"

#include <QList>
#include <QString>

// The last 200 messages of every chat, one file per chat in "chatCache".
class ChatCacheStore {
public:
    static ChatCacheStore& shared();

    const QString directoryName = QStringLiteral("chatCache");
    const int maxMessagesPerChat = 200;

    // Keeps the newest 200 of `messages` (oldest first, as given).
    void saveMessages(const QList<Message>& messages, const QString& groupId);
    QList<Message> loadMessages(const QString& groupId);

private:
    std::optional<QString> file(const QString& groupId) const;
};
