/*
 * Works out what a chat bubble shows and allows from a Message and the MessageBubbleFacts of its
 * viewer: content kind, sender line, reactions, receipt mark, menu, info sections, reply gesture
 * and photo gallery. The deleted flag is tested ahead of the content a message may still carry, so
 * a deleted poll is shown as deleted. The one value kept here between calls is the storage base
 * address, which is empty until setStorageBaseUrl() runs.
 */
#include "viewmodels/chat/MessageBubbleRules.h"

#include "cache/FeedMediaCacheStore.h"
#include "services/StorageService.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace MessageBubbleRules {

namespace {

// Absent, empty and whitespace-only text all count as blank.
bool isBlank(const std::optional<QString>& s)
{
    return !s || s->trimmed().isEmpty();
}

bool isTrue(const std::optional<bool>& b)
{
    return b.value_or(false);
}

// A static inside the function is built on first use, so it does not depend on the order in which
// other files' statics are set up.
QUrl& storageBase()
{
    static QUrl base;
    return base;
}

} // namespace

// The open chat's id wins over the one stored in the message; a blank id is passed over like an
// absent one.
std::optional<QString> effectiveGroupId(const Message& message, const std::optional<QString>& chatGroupId)
{
    if (!isBlank(chatGroupId))
        return chatGroupId;
    if (!isBlank(message.groupId))
        return message.groupId;
    return std::nullopt;
}

QColor bubbleColor(bool isCurrentUser, Appearance appearance)
{
    if (!isCurrentUser)
        return AppTheme::surface(appearance);
    if (appearance == Appearance::Dark)
        return QColor::fromRgbF(0.25f, 0.19f, 0.09f);
    return QColor::fromRgbF(1.0f, 0.92f, 0.75f);
}

// True for structured events as well as for plain text that starts with the calendar emoji, so a
// caller that tells the two apart has to test chatEvent first.
bool isEventTextCard(const Message& message)
{
    return message.chatEvent.has_value() || message.text.value_or(QString()).startsWith(QStringLiteral("📅"));
}

// A deleted message counts as regular whatever it carried, so menuItems() tests for deletion
// separately before it offers editing.
bool isRegularMessage(const Message& message)
{
    if (isTrue(message.isDeleted))
        return true;
    return !message.poll && !message.sharedLocation && !message.todoListNotification && !isEventTextCard(message);
}

// The avatar stored in the message comes first and the member map second, the reverse of
// senderDisplayName(). Only presence is tested, so an empty stored value is returned too.
std::optional<QString> senderAvatarUrl(const Message& message, const MessageBubbleFacts& facts)
{
    if (message.senderAvatarUrl)
        return message.senderAvatarUrl;
    if (facts.memberAvatars && facts.memberAvatars->contains(message.senderId))
        return facts.memberAvatars->value(message.senderId);
    return std::nullopt;
}

// The member map wins, so a changed name also shows on older messages; the name stored in the
// message serves senders who are not in the map.
QString senderDisplayName(const Message& message, const std::optional<QMap<QString, QString>>& memberNames)
{
    if (memberNames && memberNames->contains(message.senderId))
        return memberNames->value(message.senderId);
    return message.senderName;
}

QSet<QString> userSelectedOptions(const Message& message, const QString& currentUserId)
{
    QSet<QString> chosen;
    if (!message.poll)
        return chosen;
    for (const PollOption& option : message.poll->options)
        if (option.voterIds.contains(currentUserId))
            chosen.insert(option.id);
    return chosen;
}

// The order of the tests decides when several parts are set. The structured event must come before
// isEventTextCard(), which is true for it as well and would turn it into a legacy card.
BubbleContentKind contentKind(const Message& message)
{
    if (isTrue(message.isDeleted))
        return BubbleContentKind::Deleted;
    if (message.poll)
        return BubbleContentKind::Poll;
    if (message.sharedLocation)
        return BubbleContentKind::Location;
    if (message.todoListNotification)
        return BubbleContentKind::Todo;
    if (message.chatEvent)
        return BubbleContentKind::StructuredEvent;
    if (isEventTextCard(message))
        return BubbleContentKind::LegacyEvent;
    return BubbleContentKind::Regular;
}

bool showsSenderHeader(const MessageBubbleFacts& facts)
{
    return !facts.isCurrentUser && !facts.isDirect && facts.showSenderHeader;
}

// Does not look at showSenderHeader, so a group message can keep the avatar slot while its header
// is left out.
bool hasAvatarSlot(const MessageBubbleFacts& facts)
{
    return !facts.isCurrentUser && !facts.isDirect;
}

// The optimistic map replaces the stored one as a whole and is not merged with it. An empty
// optimistic map therefore shows no reactions, as after taking back the only one.
QMap<QString, QString> effectiveReactions(const Message& message,
                                          const std::optional<QMap<QString, QString>>& optimistic)
{
    if (optimistic)
        return *optimistic;
    return message.reactions.value_or(QMap<QString, QString>());
}

bool showsReactionRow(const Message& message, const QMap<QString, QString>& effective)
{
    return !isTrue(message.isDeleted) && !effective.isEmpty();
}

// The map runs from user id to emoji, so counting its values gives the number of users per emoji.
// The viewer's own emoji comes first and the rest follow in string order. The overflow counts
// further emoji, not users: five different ones give three badges and an overflow of 2.
ReactionBadgeRow reactionBadges(const QMap<QString, QString>& effective, const QString& currentUserId)
{
    QMap<QString, int> counts; // ordered by the emoji's string order
    for (const QString& emoji : effective)
        ++counts[emoji];
    // Yields an empty string when the viewer has not reacted, which is why contains() is asked
    // below before a badge is marked as their own.
    const QString own = effective.value(currentUserId);
    QList<ReactionBadge> ordered;
    if (effective.contains(currentUserId))
        ordered.append({ own, counts.value(own), true });
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (!(effective.contains(currentUserId) && it.key() == own))
            ordered.append({ it.key(), it.value(), false });
    ReactionBadgeRow row;
    row.shown = ordered.mid(0, 3);
    row.overflow = ordered.size() > 3 ? int(ordered.size()) - 3 : 0;
    return row;
}

QString badgeAccessibilityLabel(const ReactionBadge& badge)
{
    return badge.emoji + QStringLiteral(", ") + QString::number(badge.count) + QStringLiteral(" Reaktionen");
}

QString timeText(const Message& message)
{
    return QLocale::system().toString(message.createdAt.toDateTime().toLocalTime(), QStringLiteral("HH:mm"));
}

bool showsEditedMark(const Message& message)
{
    return message.editedAt.has_value() && !isTrue(message.isDeleted);
}

// A poll without an end time never ends, and at the exact end time it still counts as open.
bool pollEnded(const Message& message, const QDateTime& now)
{
    if (!message.poll || !message.poll->endsAt)
        return false;
    return docdb::Timestamp::fromDateTime(now) > *message.poll->endsAt;
}

// Only the viewer's own messages carry a mark. Delivered and read use the same two ticks and
// differ by colour and accessibility label; sending sets a symbol instead of text.
std::optional<ReceiptMark> receiptMark(const Message& message, const MessageBubbleFacts& facts)
{
    if (!facts.isCurrentUser)
        return std::nullopt;
    ReceiptMark mark;
    mark.status = message.receiptStatus(facts.receiptMemberIds);
    mark.color = AppTheme::textSecondary();
    switch (mark.status) {
    case MessageReceiptStatus::sending:
        mark.symbol = QStringLiteral("clock");
        mark.accessibilityLabel = QStringLiteral("Wird gesendet");
        break;
    case MessageReceiptStatus::sent:
        mark.text = QStringLiteral("✓");
        mark.accessibilityLabel = QStringLiteral("Gesendet");
        break;
    case MessageReceiptStatus::delivered:
        mark.text = QStringLiteral("✓✓");
        mark.accessibilityLabel = QStringLiteral("Zugestellt");
        break;
    case MessageReceiptStatus::read:
        mark.text = QStringLiteral("✓✓");
        mark.color = QColor::fromRgbF(0.2f, 0.65f, 0.95f);
        mark.accessibilityLabel = QStringLiteral("Gelesen");
        break;
    }
    return mark;
}

// The order of the appends is the order of the menu. A message with pending writes loses the
// reactions, Forward, Delete, Edit and Select but can still be replied to once it has an id. A
// deleted message keeps at most Delete, Select and Info.
QList<BubbleMenuItem> menuItems(const Message& message, const MessageBubbleFacts& facts, bool actionInProgress,
                                const QStringList& quickReactions)
{
    const bool deleted = isTrue(message.isDeleted);
    const bool hasId = message.id.has_value();
    const bool pending = isTrue(message.pendingWrites);
    QList<BubbleMenuItem> items;
    if (!deleted) {
        if (!facts.isCurrentUser && hasId && !actionInProgress && !pending) {
            for (const QString& emoji : quickReactions)
                items.append({ BubbleMenuAction::React, emoji, {} });
            items.append({ BubbleMenuAction::MoreReactions, QStringLiteral("Weitere Reaktionen"),
                           QStringLiteral("plus") });
        }
        if (hasId && facts.canReply)
            items.append({ BubbleMenuAction::Reply, QStringLiteral("Antworten"),
                           QStringLiteral("arrowshape.turn.up.left") });
        if (hasId && !pending)
            items.append({ BubbleMenuAction::Forward, QStringLiteral("Weiterleiten"),
                           QStringLiteral("arrowshape.turn.up.right") });
    }
    if (hasId && !pending) {
        BubbleMenuItem del { BubbleMenuAction::Delete, QStringLiteral("Löschen"), QStringLiteral("trash") };
        del.destructive = true;
        // A running action greys out Delete but leaves it in place, whereas the reaction entries
        // above disappear.
        del.enabled = !actionInProgress;
        items.append(del);
    }
    if (!deleted) {
        items.append({ BubbleMenuAction::Copy, QStringLiteral("Kopieren"), QStringLiteral("doc.on.doc"), true });
        if (facts.isCurrentUser && hasId && !pending && isRegularMessage(message)
            && !message.text.value_or(QString()).isEmpty())
            items.append({ BubbleMenuAction::Edit, QStringLiteral("Bearbeiten"), QStringLiteral("pencil"), true });
    }
    if (hasId && !pending && facts.canSelect)
        items.append({ BubbleMenuAction::Select, QStringLiteral("Auswählen"), QStringLiteral("checkmark.circle"), true });
    items.append({ BubbleMenuAction::Info, QStringLiteral("Nachrichteninfo"), QStringLiteral("info.circle"), true });
    return items;
}

// The reply carries its own copy of the sender's name and a preview cut to 400 UTF-16 units, so it
// does not need the original to be loaded.
MessageReply replyFrom(const Message& message, const QString& messageId,
                       const std::optional<QMap<QString, QString>>& memberNames)
{
    return MessageReply { messageId, message.senderId, senderDisplayName(message, memberNames),
                          message.actionPreview().left(400) };
}

// The user id is the key, so a user has one reaction at most and a different emoji replaces the
// old one. The same emoji again removes it, unless forceReaction is set, which leaves it in place.
QMap<QString, QString> toggledReactions(QMap<QString, QString> reactions, const QString& userId,
                                        const QString& reaction, bool forceReaction)
{
    if (!forceReaction && reactions.contains(userId) && reactions.value(userId) == reaction)
        reactions.remove(userId);
    else
        reactions.insert(userId, reaction);
    return reactions;
}

bool canSaveEdit(const QString& editText)
{
    return !editText.trimmed().isEmpty();
}

// Follows the finger only for a rightward drag that is clearly more horizontal than vertical: w =
// 50, h = 10 passes (50 > 15) and gives 35, while h = 40 fails (50 < 60). The offset stops growing
// at 64, reached at a w of about 92.
std::optional<qreal> replyDragOffset(qreal w, qreal h, bool canReply, bool isDeleted)
{
    if (!canReply || isDeleted)
        return std::nullopt;
    if (!(w > 0 && w > 1.5 * std::abs(h)))
        return std::nullopt;
    return std::min(0.7 * w, 64.0);
}

// The threshold of 55 applies to the raw drag, at which point the bubble has moved 38.5. An id is
// required because the reply refers to the original by it.
bool dragEndStartsReply(qreal w, qreal h, bool canReply, const Message& message)
{
    return canReply && !isTrue(message.isDeleted) && w > 55 && w > 1.5 * std::abs(h) && message.id.has_value();
}

// Builds the general section for every message, the reactions only when there are some, and the
// delivery section only for the viewer's own messages.
QList<InfoSection> messageInfo(const Message& message, const MessageBubbleFacts& facts)
{
    QList<InfoSection> sections;
    const QLocale german(QLocale::German, QLocale::Germany);
    InfoSection first { QStringLiteral("Nachricht"), {} };
    first.rows.append({ QStringLiteral("Von"), senderDisplayName(message, facts.memberNames) });
    first.rows.append({ QStringLiteral("Gesendet"),
                        german.toString(message.createdAt.toDateTime().toLocalTime(),
                                        QStringLiteral("d. MMM yyyy, HH:mm")) });
    if (message.editedAt)
        first.rows.append({ QStringLiteral("Bearbeitet"),
                            QLocale::system().toString(message.editedAt->toDateTime().toLocalTime(),
                                                       QLocale::ShortFormat) });
    sections.append(first);

    if (message.reactions && !message.reactions->isEmpty()) {
        InfoSection reactions { QStringLiteral("Reaktionen"), {} };
        for (auto it = message.reactions->cbegin(); it != message.reactions->cend(); ++it) {
            QString label;
            if (it.key() == facts.currentUserId)
                label = QStringLiteral("Du");
            else if (facts.memberNames && facts.memberNames->contains(it.key()))
                label = facts.memberNames->value(it.key());
            else
                label = QStringLiteral("Mitglied");
            reactions.rows.append({ label, it.value() });
        }
        sections.append(reactions);
    }

    if (facts.isCurrentUser) {
        InfoSection delivery { QStringLiteral("Zustellung"), {} };
        // The recipients stored with the message take precedence; the current receipt members
        // stand in only when that list is absent, not when it is empty.
        const QStringList recipients = message.recipientIds.value_or(facts.receiptMemberIds);
        const QStringList read = message.readBy.value_or(QStringList());
        const QStringList delivered = message.deliveredTo.value_or(QStringList());
        for (const QString& id : recipients) {
            if (id == message.senderId)
                continue;
            const QString label = facts.memberNames && facts.memberNames->contains(id)
                ? facts.memberNames->value(id)
                : QStringLiteral("Mitglied");
            // Read is tested before delivered, since an id may be in both lists and the further
            // state should show.
            const QString value = read.contains(id) ? QStringLiteral("Gelesen")
                : delivered.contains(id)            ? QStringLiteral("Zugestellt")
                                                    : QStringLiteral("Gesendet");
            delivery.rows.append({ label, value });
        }
        sections.append(delivery);
    }
    return sections;
}

// Entries that are empty or fail strict parsing are dropped, so a position in the result can
// differ from the position in the input.
QList<QUrl> parsedMediaUrls(const QStringList& urls)
{
    QList<QUrl> parsed;
    for (const QString& s : urls) {
        const QUrl url(s, QUrl::StrictMode);
        if (!s.isEmpty() && url.isValid())
            parsed.append(url);
    }
    return parsed;
}

MediaArrangement mediaArrangement(int count)
{
    if (count == 1)
        return MediaArrangement::Single;
    if (count == 2)
        return MediaArrangement::Pair;
    return MediaArrangement::Grid;
}

// Four tiles are visible, so seven media leave an overflow of 3.
int mediaOverflow(int count)
{
    return count > 4 ? count - 4 : 0;
}

QList<QUrl> galleryPhotos(const QStringList& mediaUrls)
{
    QStringList photos;
    for (const QString& s : mediaUrls)
        if (!FeedMediaCacheStore::isVideoURL(s))
            photos.append(s);
    return parsedMediaUrls(photos);
}

// The index counts photos only, matching galleryPhotos(): in photo, video, photo the last one has
// index 1. A video or an unknown address gives no index, and of equal addresses the first is
// found.
std::optional<int> galleryIndexFor(const QStringList& mediaUrls, const QUrl& tapped)
{
    const QList<QUrl> photos = galleryPhotos(mediaUrls);
    const auto index = photos.indexOf(tapped);
    if (index < 0)
        return std::nullopt;
    return int(index);
}

int clampGalleryIndex(int index, int count)
{
    // Has to come before the clamp, because std::clamp is undefined when the upper bound, here -1,
    // lies below the lower one.
    if (count <= 0)
        return 0;
    return std::clamp(index, 0, count - 1);
}

QString attachmentFileName(const QString& urlString)
{
    return StorageService::getFilename(urlString);
}

bool isPdfName(const QString& fileName)
{
    return fileName.toLower().endsWith(QStringLiteral(".pdf"));
}

// Accepts an address only when scheme, host and port match the base and its path lies under the
// base path. An empty base accepts nothing.
bool mayLoadMedia(const QString& urlString, const QUrl& base)
{
    const QUrl url(urlString, QUrl::StrictMode);
    if (!url.isValid() || base.isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        return false;
    // Filling in the scheme's default port makes an address that spells out 443 equal to an https
    // base without a port.
    if (scheme != base.scheme().toLower() || url.host().toLower() != base.host().toLower()
        || url.port(scheme == QStringLiteral("https") ? 443 : 80)
            != base.port(scheme == QStringLiteral("https") ? 443 : 80))
        return false;
    // The closing slash makes the prefix end at a whole path segment: the base path "/media"
    // admits "/media/a.jpg" but not "/media2/a.jpg". A base at the root admits every path.
    const QString basePath = base.path().endsWith(QLatin1Char('/')) ? base.path() : base.path() + QLatin1Char('/');
    return basePath == QStringLiteral("/") || url.path().startsWith(basePath);
}

QUrl storageBaseUrl()
{
    return storageBase();
}

void setStorageBaseUrl(const QUrl& url)
{
    storageBase() = url;
}

} // namespace MessageBubbleRules
