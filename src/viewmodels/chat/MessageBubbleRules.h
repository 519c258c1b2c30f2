#pragma once

// The rules of a chat bubble that need no window: which side, colour and
// content a message gets, its footer and receipt mark, its menu entries,
// reaction badges, info rows, reply, drag thresholds and media arrangement.
// MessageBubble lays out and paints from these; tests drive them directly.

#include "core/theme/AppTheme.h"
#include "models/Message.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What the room tells a bubble about the room and the member.
struct MessageBubbleFacts {
    std::optional<QString> chatGroupId;
    bool isCurrentUser = false;
    bool isDirect = false;
    QString currentUserId;
    std::optional<QMap<QString, QString>> memberNames;
    std::optional<QMap<QString, QString>> memberAvatars;
    QStringList receiptMemberIds;
    bool showSenderHeader = true;
    bool showSenderAvatar = true;
    // Whether the room gave the matching callback.
    bool canReply = false;
    bool canSelect = false;
    bool canDeleteForMe = false;

    bool operator==(const MessageBubbleFacts&) const = default;
};

enum class BubbleContentKind { Deleted, Poll, Location, Todo, StructuredEvent, LegacyEvent, Regular };

struct ReceiptMark {
    MessageReceiptStatus status = MessageReceiptStatus::sending;
    QString text;   // "✓" or "✓✓"; empty for the clock symbol
    QString symbol; // "clock" while sending
    QColor color;   // secondary, or the read blue
    QString accessibilityLabel;
};

enum class BubbleMenuAction {
    React, MoreReactions, Reply, Forward, Delete, Copy, Edit, Select, Info,
};

struct BubbleMenuItem {
    BubbleMenuAction action;
    QString label;   // the emoji for React
    QString symbol;
    bool inMoreMenu = false;
    bool destructive = false;
    bool enabled = true;
};

struct ReactionBadge {
    QString emoji;
    int count = 0;
    bool isOwn = false;
};

struct ReactionBadgeRow {
    QList<ReactionBadge> shown; // at most three
    int overflow = 0;           // distinct emoji beyond the three; 0: no overflow badge
};

struct InfoRow {
    QString label;
    QString value;
};
struct InfoSection {
    QString title;
    QList<InfoRow> rows;
};

enum class MediaArrangement { Single, Pair, Grid };

namespace MessageBubbleRules {

// The group of the bubble's reads and writes: the room's group first, the
// message's own only when the room has none (blank counts as none), so a
// message cannot steer a write into another chat.
std::optional<QString> effectiveGroupId(const Message& message, const std::optional<QString>& chatGroupId);

QColor bubbleColor(bool isCurrentUser, Appearance appearance = AppTheme::appearance());
bool isEventTextCard(const Message& message);
bool isRegularMessage(const Message& message);
std::optional<QString> senderAvatarUrl(const Message& message, const MessageBubbleFacts& facts);
QString senderDisplayName(const Message& message, const std::optional<QMap<QString, QString>>& memberNames);
QSet<QString> userSelectedOptions(const Message& message, const QString& currentUserId);
BubbleContentKind contentKind(const Message& message);
bool showsSenderHeader(const MessageBubbleFacts& facts);
bool hasAvatarSlot(const MessageBubbleFacts& facts);

// Reactions: the optimistic map while set, else the stored one, else empty.
QMap<QString, QString> effectiveReactions(const Message& message,
                                          const std::optional<QMap<QString, QString>>& optimistic);
bool showsReactionRow(const Message& message, const QMap<QString, QString>& effective);
ReactionBadgeRow reactionBadges(const QMap<QString, QString>& effective, const QString& currentUserId);
QString badgeAccessibilityLabel(const ReactionBadge& badge);

// Footer.
QString timeText(const Message& message);
bool showsEditedMark(const Message& message);
// A poll whose end lies strictly before `now`.
bool pollEnded(const Message& message, const QDateTime& now = QDateTime::currentDateTimeUtc());
std::optional<ReceiptMark> receiptMark(const Message& message, const MessageBubbleFacts& facts);

// Menu.
QList<BubbleMenuItem> menuItems(const Message& message, const MessageBubbleFacts& facts, bool actionInProgress,
                                const QStringList& quickReactions);
MessageReply replyFrom(const Message& message, const QString& messageId,
                       const std::optional<QMap<QString, QString>>& memberNames);
// The reaction map after the member chose `reaction`.
QMap<QString, QString> toggledReactions(QMap<QString, QString> reactions, const QString& userId,
                                        const QString& reaction, bool forceReaction);
bool canSaveEdit(const QString& editText);

// Drag to reply: the offset a drag of (w, h) gives, or none when the drag is
// not accepted (the offset then stays); and whether its end starts a reply.
std::optional<qreal> replyDragOffset(qreal w, qreal h, bool canReply, bool isDeleted);
bool dragEndStartsReply(qreal w, qreal h, bool canReply, const Message& message);
inline constexpr qreal replyDragMinimumDistance = 24;

// Message info sheet.
QList<InfoSection> messageInfo(const Message& message, const MessageBubbleFacts& facts);

// Media and files.
QList<QUrl> parsedMediaUrls(const QStringList& urls);
MediaArrangement mediaArrangement(int count);
int mediaOverflow(int count); // the "+N" of the fourth grid cell; 0: none
QList<QUrl> galleryPhotos(const QStringList& mediaUrls);
std::optional<int> galleryIndexFor(const QStringList& mediaUrls, const QUrl& tapped);
int clampGalleryIndex(int index, int count);
QString attachmentFileName(const QString& urlString);
bool isPdfName(const QString& fileName);
// Addresses from a message load by themselves only over http(s) from the
// storage service's own address (`storageBase`).
bool mayLoadMedia(const QString& urlString, const QUrl& storageBase);

// The storage address that message media may load from; set by the app at
// start, empty: nothing loads by itself.
QUrl storageBaseUrl();
void setStorageBaseUrl(const QUrl& url);

} // namespace MessageBubbleRules
