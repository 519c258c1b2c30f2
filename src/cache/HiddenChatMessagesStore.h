#pragma once

#include "models/ChatGroup.h"
#include "models/Message.h"

#include <QList>
#include <QSet>
#include <QString>

// Per member and chat: the messages the member deleted for himself only.
class HiddenChatMessagesStore {
public:
    static QString key(const QString& userId, const QString& groupId);
    static QSet<QString> hiddenIds(const QString& userId, const QString& groupId);
    // Replaces the stored set when it differs, and only then bumps the revision.
    static void save(const QSet<QString>& messageIds, const QString& userId, const QString& groupId);

    // The messages without the hidden ones; messages without id stay.
    static QList<Message> visible(const QList<Message>& messages, const QSet<QString>& hiddenIds);
    // The group whose hidden last message is replaced in its summary by the
    // last visible cached message. Writes nothing.
    static ChatGroup preview(const ChatGroup& group, const QString& userId);
};
