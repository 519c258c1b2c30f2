/*
 * Keeps the set of messages a user has hidden in one chat and applies it to message lists and
 * group summaries. The set lives in UserDefaults under a key built from user and group; preview
 * reads it, filters the cached messages through visible and rebuilds the summary from what
 * remains.
 */
#include "cache/HiddenChatMessagesStore.h"

#include "cache/ChatCacheStore.h"
#include "cache/UserDefaults.h"

QString HiddenChatMessagesStore::key(const QString& userId, const QString& groupId)
{
    return QStringLiteral("hidden-chat-messages.") + UserDefaults::pairCode(userId, groupId);
}

QSet<QString> HiddenChatMessagesStore::hiddenIds(const QString& userId, const QString& groupId)
{
    return UserDefaults::stringSet(key(userId, groupId));
}

void HiddenChatMessagesStore::save(const QSet<QString>& messageIds, const QString& userId,
                                   const QString& groupId)
{
    // Saving an equal set must not bump the revision, or its observers would see a change where
    // there is none.
    if (hiddenIds(userId, groupId) == messageIds)
        return;
    UserDefaults::setStringSet(key(userId, groupId), messageIds);
    UserDefaults::bumpRevision(QStringLiteral("hidden-chat-messages-revision"));
}

QList<Message> HiddenChatMessagesStore::visible(const QList<Message>& messages,
                                                const QSet<QString>& hiddenIds)
{
    QList<Message> result;
    for (const Message& message : messages) {
        if (!message.id || !hiddenIds.contains(*message.id))
            result.append(message);
    }
    return result;
}

ChatGroup HiddenChatMessagesStore::preview(const ChatGroup& group, const QString& userId)
{
    if (!group.id || !group.lastMessageId)
        return group;
    const QSet<QString> hidden = hiddenIds(userId, *group.id);
    // Hidden messages further back do not touch the summary, so the cache is loaded only when the
    // last message itself is hidden.
    if (!hidden.contains(*group.lastMessageId))
        return group;
    const QList<Message> remaining = visible(ChatCacheStore::shared().loadMessages(*group.id), hidden);
    ChatGroup result = group;
    if (remaining.isEmpty()) {
        result.lastMessageId.reset();
        result.lastMessageText = QStringLiteral("Keine Nachrichten");
        result.lastMessageSenderName.reset();
        result.lastMessageSenderId.reset();
        // Listing all members as readers keeps the placeholder from counting as unread;
        // lastMessageAt stays as the group had it.
        result.lastMessageReadBy = group.memberIds;
        return result;
    }
    // Relies on the cached list being in chronological order, newest last.
    const Message& last = remaining.last();
    result.lastMessageId = last.id;
    result.lastMessageText = last.actionPreview();
    result.lastMessageSenderName = last.senderName;
    result.lastMessageSenderId = last.senderId;
    result.lastMessageReadBy = last.readBy.value_or(group.memberIds);
    result.lastMessageAt = last.createdAt;
    return result;
}
