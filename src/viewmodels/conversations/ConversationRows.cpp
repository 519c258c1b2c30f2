/*
 * Turns chat groups and channels into the texts, dot and picture address of their list rows.
 * Constructors take the member's view of a group from HiddenChatMessagesStore once, and content()
 * derives the row from it. A channel row prefers the data of its chat group and falls back to the
 * channel record field by field.
 */
#include "viewmodels/conversations/ConversationRows.h"

#include "cache/HiddenChatMessagesStore.h"

namespace {

const QString kNoMessages = QStringLiteral("Keine Nachrichten");

QString previewLine(const QString& prefix, const QString& text)
{
    return prefix + QStringLiteral(": ") + text;
}

// The sender's name for the preview: an empty name (a conversation's own
// first line, written by nobody) counts as none.
QString senderPrefix(const std::optional<QString>& name)
{
    return name && !name->trimmed().isEmpty() ? *name : QStringLiteral("Jemand");
}

QString upperInitial(const QString& name)
{
    if (name.isEmpty())
        return {};
    // One user-perceived character: a surrogate pair stays whole.
    const int length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(length).toUpper();
}

} // namespace

// Relative text such as "bilder/a.png" can be a valid URL but has no scheme, so it gives no
// picture, just like missing or empty text.
std::optional<QUrl> parsedImageUrl(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// m_preview is declared before m_uid and so initialized first; it reads `uid` before the move
// empties it. Swapping the two members would break this.
GroupRow::GroupRow(ChatGroup group, QString uid)
    : m_preview(HiddenChatMessagesStore::preview(group, uid))
    , m_uid(std::move(uid))
{
}

// Compares calendar days, not elapsed hours: a message from 23:50 seen at 00:10 already reads
// "Gestern".
QString GroupRow::formatTimestamp(const QDateTime& date, const QDateTime& now)
{
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return date.toLocalTime().toString(QStringLiteral("HH:mm"));
    if (day == today.addDays(-1))
        return QStringLiteral("Gestern");
    return date.toLocalTime().toString(QStringLiteral("dd.MM.yy"));
}

ConversationRowContent GroupRow::content(const QDateTime& now) const
{
    const ChatGroup& p = m_preview;
    ConversationRowContent row;
    row.name = p.name;
    row.time = formatTimestamp(p.lastMessageAt.toDateTime(), now);
    const bool own = p.lastMessageSenderId && *p.lastMessageSenderId == m_uid;
    const QString prefix = own ? QStringLiteral("Du") : senderPrefix(p.lastMessageSenderName);
    row.preview = previewLine(prefix, p.lastMessageText.value_or(kNoMessages));
    // A missing sender counts as an empty id, which differs from a signed-in member's id, so such
    // a row shows the dot until the read list names the member.
    row.showsDot = p.lastMessageSenderId.value_or(QString()) != m_uid
        && !p.lastMessageReadBy.value_or(QStringList{}).contains(m_uid);
    row.imageUrl = parsedImageUrl(p.groupImageUrl);
    return row;
}

ChannelListRow::ChannelListRow(Channel channel, std::optional<ChatGroup> group, QString uid)
    : m_channel(std::move(channel))
    , m_uid(std::move(uid))
{
    // Runs after the initializers, so it must use m_uid; `uid` has been moved from.
    if (group)
        m_preview = HiddenChatMessagesStore::preview(*group, m_uid);
}

// Without a group, a channel that has no message yet is dated by its creation.
QDateTime ChannelListRow::lastMessageAt() const
{
    if (m_preview)
        return m_preview->lastMessageAt.toDateTime();
    return m_channel.lastMessageAt.value_or(m_channel.createdAt).toDateTime();
}

QString ChannelListRow::lastMessageText() const
{
    if (m_preview && m_preview->lastMessageText)
        return *m_preview->lastMessageText;
    return m_channel.lastMessageText.value_or(kNoMessages);
}

// With a group, its answer stands even when unset; the channel's sender is not consulted then.
std::optional<QString> ChannelListRow::senderId() const
{
    return m_preview ? m_preview->lastMessageSenderId : m_channel.lastMessageSenderId;
}

ConversationRowContent ChannelListRow::content(const QDateTime& now) const
{
    ConversationRowContent row;
    row.name = m_channel.name;
    row.time = GroupRow::formatTimestamp(lastMessageAt(), now);
    const std::optional<QString> sender = senderId();
    QString prefix;
    if (sender && *sender == m_uid)
        prefix = QStringLiteral("Du");
    else
        prefix = senderPrefix(m_preview ? m_preview->lastMessageSenderName : m_channel.lastMessageSenderName);
    row.preview = previewLine(prefix, lastMessageText());
    // A group without a read list falls back to the channel's list, and a missing list there
    // counts as read by nobody.
    const QStringList readBy = m_preview && m_preview->lastMessageReadBy
        ? *m_preview->lastMessageReadBy
        : m_channel.lastMessageReadBy.value_or(QStringList{});
    row.showsDot = sender.value_or(QString()) != m_uid && !readBy.contains(m_uid);
    row.imageUrl = parsedImageUrl(m_channel.logoUrl);
    row.fallbackLetter = upperInitial(m_channel.name);
    return row;
}
