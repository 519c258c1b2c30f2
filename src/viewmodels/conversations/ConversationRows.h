#pragma once

// The rows of group chats and channels in the conversation list: what each
// row shows (picture, name, time, preview with its sender, unread dot),
// computed afresh from the records on every redraw. The rows keep no state;
// previews of groups follow the member's hidden messages.

#include "models/Channel.h"
#include "models/ChatGroup.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// What a row of the conversation list paints.
struct ConversationRowContent {
    QString name;
    QString time;
    QString preview; // sender prefix, ": ", text
    bool showsDot = false;
    // The picture, when the stored address parses; else the fallback circle.
    std::optional<QUrl> imageUrl;
    // The channel's initial on its fallback circle (empty for groups).
    QString fallbackLetter;
};

// A picture address as the rows accept it: an absolute address with a scheme.
std::optional<QUrl> parsedImageUrl(const std::optional<QString>& text);

class GroupRow {
public:
    GroupRow(ChatGroup group, QString uid);

    // "HH:mm" today, "Gestern" yesterday, else "dd.MM.yy" (also for dates
    // after today), all in local time.
    static QString formatTimestamp(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());

    // The group as the member sees it (hidden last message replaced).
    const ChatGroup& preview() const { return m_preview; }
    ConversationRowContent content(const QDateTime& now = QDateTime::currentDateTime()) const;

private:
    ChatGroup m_preview;
    QString m_uid;
};

class ChannelListRow {
public:
    // `group`: the channel's chat group when the member belongs to it.
    ChannelListRow(Channel channel, std::optional<ChatGroup> group, QString uid);

    QDateTime lastMessageAt() const;
    QString lastMessageText() const;
    ConversationRowContent content(const QDateTime& now = QDateTime::currentDateTime()) const;

private:
    std::optional<QString> senderId() const;
    Channel m_channel;
    std::optional<ChatGroup> m_preview;
    QString m_uid;
};
