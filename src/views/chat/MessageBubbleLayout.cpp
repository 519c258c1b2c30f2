/*
 * Works out the geometry of one message row for a given width and keeps it in m_layout, which the
 * accessors and the painting read. The reaction badges are measured first, then the width rule
 * settles the column while the content is built inside it, and finally the rectangles are placed.
 * They count from the row's top left corner, except the pieces, which count from the inner content
 * area. Before the first layout the accessors return empty values.
 */
#include "views/chat/MessageBubble.h"

#include "views/chat/ChatBubbleWidthLayout.h"
#include "views/chat/MessageBubbleParts.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

using namespace BubbleParts;

namespace {

constexpr qreal kRowMargin = 10;
constexpr qreal kSpacerMin = 42;
constexpr qreal kRowSpacing = 6;
constexpr qreal kAvatar = 32;
constexpr qreal kTailPad = 4;
constexpr qreal kMinBoxHeight = 52;

// The emoji, a gap of 3, the count and 7 of padding at each end. Painting uses the same 7 and 3,
// so they must change together.
QSizeF badgeSize(const ReactionBadge& b)
{
    const QFontMetricsF fm(captionFont());
    return QSizeF(std::ceil(fm.horizontalAdvance(b.emoji) + 3 + fm.horizontalAdvance(QString::number(b.count))) + 14,
                  std::ceil(fm.height()) + 8);
}

QSizeF overflowSize(int overflow)
{
    const QFontMetricsF fm(Typography::font(TextStyle::Caption, QFont::DemiBold));
    // The height comes from the badge font, not the semibold one, so this pill is level with the
    // badges beside it.
    return QSizeF(std::ceil(fm.horizontalAdvance(QStringLiteral("+") + QString::number(overflow))) + 16,
                  std::ceil(QFontMetricsF(captionFont()).height()) + 8);
}

} // namespace

QSizeF MessageBubble::sizeForWidth(qreal width)
{
    // Only a new width triggers a layout here; a changed message or changed facts are not noticed
    // by this test.
    if (!m_layout || m_layout->width != width)
        layout(width);
    return m_layout->rowSize;
}

QSizeF MessageBubble::size() const
{
    return m_layout ? m_layout->rowSize : QSizeF();
}

qreal MessageBubble::offeredColumnWidth() const
{
    return m_layout ? m_layout->offered : 0;
}

QRectF MessageBubble::boxRect() const { return m_layout ? m_layout->box : QRectF(); }
QRectF MessageBubble::columnRect() const { return m_layout ? m_layout->column : QRectF(); }
std::optional<QRectF> MessageBubble::avatarRect() const { return m_layout ? m_layout->avatar : std::nullopt; }
std::optional<QRectF> MessageBubble::reactionRowRect() const
{
    return m_layout ? m_layout->reactionRow : std::nullopt;
}

std::optional<MessageBubble::TodoHeaderGeometry> MessageBubble::todoHeaderGeometry() const
{
    if (!m_layout || !m_message.todoListNotification)
        return std::nullopt;
    for (const Piece& piece : m_layout->pieces) {
        if (piece.kind != PieceKind::TodoHeader)
            continue;
        const QRectF r = piece.rect.translated(m_layout->inner.topLeft());
        // The header is measured again at the width painting uses, so both get the same lines.
        const TodoHeader::Placed placed = todoHeader(*m_message.todoListNotification, r.width()).place(r);
        return TodoHeaderGeometry{placed.pill, placed.titleLines, placed.creatorLines};
    }
    return std::nullopt;
}

void MessageBubble::layout(qreal width)
{
    auto L = std::make_unique<Layout>();
    L->width = width;
    const bool avatarSlot = MessageBubbleRules::hasAvatarSlot(m_facts);
    // A width of 400 leaves 332 without an avatar slot and 294 with one; a very narrow row gives 0
    // rather than a negative width.
    const qreal columnSpace = std::max<qreal>(
        0, width - 2 * kRowMargin - kSpacerMin - kRowSpacing - (avatarSlot ? kAvatar + kRowSpacing : 0));
    const qreal pad = innerPadding();
    const qreal tailPad = hasTail() ? kTailPad : 0;

    const auto effective = effectiveReactions();
    const bool reactions = MessageBubbleRules::showsReactionRow(m_message, effective);
    if (reactions)
        L->badgeRow = MessageBubbleRules::reactionBadges(effective, m_facts.currentUserId);
    qreal badgesW = 0, badgesH = 0;
    if (reactions) {
        for (const auto& b : L->badgeRow.shown) {
            const QSizeF s = badgeSize(b);
            badgesW += s.width() + 4;
            badgesH = std::max(badgesH, s.height());
        }
        if (L->badgeRow.overflow > 0)
            badgesW += overflowSize(L->badgeRow.overflow).width() + 4;
        // Drops the gap after the last badge and adds 7 at each end: badges of 36 and 40 give 84,
        // then 94.
        badgesW = badgesW - 4 + 14;
    }

    // The column: the box above the reaction row, measured by the width rule.
    const qreal idealBox = std::max<qreal>(idealInnerWidth() + 2 * pad + tailPad, ChatBubbleWidthLayout::minWidth);
    const qreal idealColumn = std::max(idealBox, badgesW);
    qreal contentH = 0;
    qreal boxW = 0;
    // Asked without a width, this returns the ideal size and builds nothing. With one it fills the
    // layout, and boxW and contentH keep the values of the last such call.
    const QSizeF columnSize = ChatBubbleWidthLayout::sizeThatFits(columnSpace, [&](std::optional<qreal> w) {
        if (!w)
            return QSizeF(idealColumn, 0);
        // The box never exceeds its ideal width: an ideal of 180 in an offer of 294 gives 180. A
        // wider badge row widens only the column.
        boxW = std::max<qreal>(std::min(*w, idealBox), std::min<qreal>(*w, ChatBubbleWidthLayout::minWidth));
        contentH = buildContent(boxW - 2 * pad - tailPad, L.get());
        const qreal boxH = std::max(contentH + 2 * pad, kMinBoxHeight);
        return QSizeF(std::max(boxW, std::min(*w, badgesW)), boxH + (reactions ? 3 + badgesH : 0));
    });
    L->offered = ChatBubbleWidthLayout::offeredWidth(columnSpace, idealColumn);
    const qreal boxH = std::max(contentH + 2 * pad, kMinBoxHeight);
    const qreal top = m_facts.showSenderHeader ? 6 : 0;
    // The avatar slot is kept free even when no avatar is shown, so bubbles with and without one
    // line up.
    const qreal colX = m_facts.isCurrentUser ? width - kRowMargin - columnSize.width()
                                             : kRowMargin + (avatarSlot ? kAvatar + kRowSpacing : 0);
    L->column = QRectF(colX, top, columnSize.width(), columnSize.height());
    // If the badges are wider than the box, an own box stays at the right edge.
    const qreal boxX = m_facts.isCurrentUser ? L->column.right() - boxW : colX;
    L->box = QRectF(boxX, top, boxW, boxH);
    // The tail sits on the left for others and on the right for own messages, so only others'
    // content is pushed over by it.
    const qreal leftPad = pad + (!m_facts.isCurrentUser ? tailPad : 0);
    const qreal extra = std::max<qreal>(0, (boxH - 2 * pad - contentH) / 2); // centred in the minimum height
    L->inner = QRectF(boxX + leftPad, top + pad + extra, boxW - 2 * pad - tailPad, contentH);
    // Aligned with the box rather than the row, so a reaction row doesn't pull the avatar down.
    if (avatarSlot && m_facts.showSenderAvatar)
        L->avatar = QRectF(kRowMargin, L->box.bottom() - kAvatar, kAvatar, kAvatar);
    if (reactions) {
        qreal x = m_facts.isCurrentUser ? L->column.right() - badgesW + 7 : colX + 7;
        const qreal y = L->box.bottom() + 3;
        for (const auto& b : L->badgeRow.shown) {
            const QSizeF s = badgeSize(b);
            L->badgeRects.append(QRectF(QPointF(x, y), s));
            x += s.width() + 4;
        }
        if (L->badgeRow.overflow > 0)
            L->overflowRect = QRectF(QPointF(x, y), overflowSize(L->badgeRow.overflow));
        L->reactionRow = QRectF(m_facts.isCurrentUser ? L->column.right() - badgesW : colX, y, badgesW, badgesH);
    }
    L->rowSize = QSizeF(width, top + L->column.height());
    // Stored last, so a half-built layout is never visible through the accessors.
    m_layout = std::move(L);
}
