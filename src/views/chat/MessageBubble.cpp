/*
 * Keeps message bubbles laid out and tells what lies under a point in them.
 * MessageBubbleCache::bubble() looks a message up by key, reuses the kept bubble if its inputs
 * still match, and otherwise builds a new one; either way it has been laid out for the asked width
 * before it is returned. hitTest() works on that layout. A bubble copies its message, facts and
 * view state, so a change to those takes a new bubble, except for receipts that do not show.
 */
#include "views/chat/MessageBubble.h"

#include "viewmodels/chat/TodoCardRules.h"
#include "views/chat/MessageBubbleParts.h"
#include "views/chat/MessengerBubbleShape.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/CachedAvatarViews.h"

#include <algorithm>

using namespace BubbleParts;

BubbleImages& BubbleImages::shared()
{
    static BubbleImages images {
        [](const QString& senderId) { return AvatarImageSource::shared().loadAvatar(senderId); },
        [](const QUrl& url) -> std::optional<QImage> {
            if (!MessageBubbleRules::mayLoadMedia(url.toString(), MessageBubbleRules::storageBaseUrl()))
                return std::nullopt;
            return RemoteImageSource::shared().cachedImage(url);
        },
    };
    return images;
}

MessageBubble::MessageBubble(const Message& message, const MessageBubbleFacts& facts,
                             const MessageBubbleState* state, Appearance appearance)
    : m_message(message)
    , m_facts(facts)
    , m_appearance(appearance == Appearance::Unspecified ? Appearance::Light : appearance)
{
    // Serials start at 1 and rise with every bubble made, so a rebuilt bubble of the same message
    // can be told from the one before.
    static quint64 made = 0;
    m_serial = ++made;
    if (state) {
        m_optimistic = state->optimisticReactions;
        m_loadedTodos = state->loadedTodos;
        m_replyDrag = state->replyDrag;
        m_actionInProgress = state->actionInProgress;
    }
}

MessageBubble::~MessageBubble() = default;

QMap<QString, QString> MessageBubble::effectiveReactions() const
{
    return MessageBubbleRules::effectiveReactions(m_message, m_optimistic);
}

QList<TodoNotificationTask> MessageBubble::displayedTasks() const
{
    if (!m_message.todoListNotification)
        return {};
    return TodoCardRules::displayedTasks(m_loadedTodos, *m_message.todoListNotification);
}

BubbleContentKind MessageBubble::contentKind() const
{
    return MessageBubbleRules::contentKind(m_message);
}

qreal MessageBubble::innerPadding() const
{
    return MessageBubbleRules::isRegularMessage(m_message) ? 10 : 7;
}

bool MessageBubble::hasTail() const
{
    return m_facts.showSenderAvatar;
}

// Tests from the outside in: avatar, reaction badges, the bubble's outline, then the pieces inside
// it. The first match wins; a point inside the outline without a special target is a plain Bubble
// hit, and one outside gives an empty hit. The rects returned are in layout coordinates, without
// the reply drag.
BubbleHit MessageBubble::hitTest(const QPointF& point) const
{
    BubbleHit hit;
    if (!m_layout)
        return hit;
    const Layout& L = *m_layout;
    if (L.avatar && L.avatar->contains(point))
        return { BubbleHit::Kind::Avatar, {}, -1, {}, *L.avatar };
    // The avatar stays put while the bubble is dragged for a reply, so it was tested with the raw
    // point. With a drag of 30, a point at x 130 meets the bubble's parts at x 100.
    const QPointF pt = point - QPointF(m_replyDrag, 0);
    for (int i = 0; i < L.badgeRects.size(); ++i)
        if (L.badgeRects[i].contains(pt))
            return { BubbleHit::Kind::Badge, L.badgeRow.shown[i].emoji, i, {}, L.badgeRects[i] };
    if (L.overflowRect && L.overflowRect->contains(pt))
        return { BubbleHit::Kind::OverflowBadge, {}, -1, {}, *L.overflowRect };
    const MessengerBubbleShape shape { m_facts.isCurrentUser, hasTail() };
    if (!shape.path(L.box).contains(pt))
        return hit;
    // Piece rects count from the corner of the inner area: with that at (20, 10), the point (50,
    // 25) becomes (30, 15).
    const QPointF local = pt - L.inner.topLeft();
    for (const Piece& piece : L.pieces) {
        if (!piece.rect.contains(local))
            continue;
        const QRectF abs = piece.rect.translated(L.inner.topLeft());
        switch (piece.kind) {
        case PieceKind::ReplyQuote:
            return { BubbleHit::Kind::ReplyQuote, m_message.replyTo->messageId, -1, {}, abs };
        case PieceKind::Text:
            if (L.text)
                if (const auto url = L.text->linkAt(local - piece.rect.topLeft()))
                    return { BubbleHit::Kind::Link, {}, -1, *url, abs };
            // Leaves the switch, not the loop: text without a link here goes on to the later
            // pieces and in the end to the Bubble hit.
            break;
        case PieceKind::LinkPreview:
            return { BubbleHit::Kind::Link, {}, piece.index, L.previews[piece.index].url, abs };
        case PieceKind::Media:
            return { BubbleHit::Kind::Media, {}, piece.index, L.media.value(piece.index), abs };
        case PieceKind::Attachment:
            return { BubbleHit::Kind::Attachment, L.attachments.value(piece.index), piece.index, {}, abs };
        case PieceKind::PollOption:
            return { BubbleHit::Kind::PollOption, m_message.poll->options[piece.index].id, piece.index, {}, abs };
        case PieceKind::PollVotes:
            return { BubbleHit::Kind::PollVotes, {}, -1, {}, abs };
        case PieceKind::EventCard:
            if (L.eventCard) {
                const auto h = L.eventCard->hitTest(abs.translated(-L.inner.topLeft()), local);
                if (h == EventCardBubble::Hit::Details)
                    return { BubbleHit::Kind::EventDetails, {}, -1, {}, abs };
                if (h == EventCardBubble::Hit::AddToCalendar)
                    return { BubbleHit::Kind::AddToCalendar, {}, -1, {}, abs };
            }
            break;
        case PieceKind::TodoTask: {
            const TaskGeometry& g = L.tasks[piece.index];
            // The toggle catches points up to 4 beyond each edge, so a 20 wide box answers over
            // 28; the rect reported stays the drawn one.
            if (g.toggle.adjusted(-4, -4, 4, 4).contains(local))
                return { BubbleHit::Kind::TodoToggle, {}, piece.index, {}, g.toggle.translated(L.inner.topLeft()) };
            if (!g.volunteer.isNull() && g.volunteer.contains(local))
                return { BubbleHit::Kind::TodoVolunteer, {}, piece.index, {}, g.volunteer.translated(L.inner.topLeft()) };
            break;
        }
        case PieceKind::TodoOpenAll:
            return { BubbleHit::Kind::TodoOpenAll, {}, -1, {}, abs };
        default:
            break;
        }
    }
    return { BubbleHit::Kind::Bubble, {}, -1, {}, L.box };
}

// ---------------------------------------------------------------------------

MessageBubbleCache::MessageBubbleCache(int capacity)
    : m_capacity(std::max(1, capacity))
{
}

// The returned reference stays good until the entry is rebuilt, evicted or cleared. The facts are
// not compared in full, so a caller has to pass a new revision when they change.
MessageBubble& MessageBubbleCache::bubble(const Message& message, const MessageBubbleFacts& facts, quint64 revision,
                                          const MessageBubbleState* state, qreal width)
{
    // A message without an id gets a key of time and sender: second 1700 from sender u1 becomes
    // ~1700u1.
    const QString key = message.id.value_or(QStringLiteral("~") + QString::number(message.createdAt.seconds)
                                            + message.senderId);
    const quint64 generation = state ? state->generation : 0;
    const Appearance appearance = AppTheme::appearance();
    ++m_clock;
    auto it = m_entries.find(key);
    const auto sameLook = [&](const MessageBubble& kept) {
        if (kept.message() == message)
            return true;
        // Receipts show on the member's own messages only.
        if (facts.isCurrentUser || kept.facts().isCurrentUser)
            return false;
        // Copying the receipts over leaves == to compare the rest: a new reader of someone else's
        // message keeps its bubble, one of the member's own message builds it anew.
        Message receipts = kept.message();
        receipts.deliveredTo = message.deliveredTo;
        receipts.readBy = message.readBy;
        return receipts == message;
    };
    if (it != m_entries.end() && it->revision == revision && it->stateGeneration == generation
        && it->appearance == appearance && sameLook(*it->bubble)) {
        it->bubble->takeReceipts(message);
        it->lastUse = m_clock;
        if (it->width != width) {
            it->bubble->sizeForWidth(width);
            it->width = width;
        }
        return *it->bubble;
    }
    // Room is made only for a new key; replacing an entry does not raise the count. The capacity
    // is at least 1, so there is an entry to start from here.
    if (it == m_entries.end() && m_entries.size() >= m_capacity) {
        auto oldest = m_entries.begin();
        for (auto e = m_entries.begin(); e != m_entries.end(); ++e)
            if (e->lastUse < oldest->lastUse)
                oldest = e;
        m_entries.erase(oldest);
    }
    Entry& entry = m_entries[key];
    entry.revision = revision;
    entry.stateGeneration = generation;
    entry.appearance = appearance;
    entry.width = width;
    entry.lastUse = m_clock;
    entry.bubble = std::make_shared<MessageBubble>(message, facts, state, appearance);
    entry.bubble->sizeForWidth(width);
    return *entry.bubble;
}

// Changes the copy without a new layout, which fits because the cache calls it with equal receipts
// or for messages that do not show them.
void MessageBubble::takeReceipts(const Message& message)
{
    m_message.deliveredTo = message.deliveredTo;
    m_message.readBy = message.readBy;
}

void MessageBubbleCache::clear()
{
    m_entries.clear();
}
