/*
 * Works out the width a chat bubble is offered and measures its content at that width.
 */
#include "views/chat/ChatBubbleWidthLayout.h"

#include <algorithm>

qreal ChatBubbleWidthLayout::offeredWidth(std::optional<qreal> proposedWidth, qreal idealWidth)
{
    // With 300 proposed, an ideal width of 50 gives 96 and one of 600 gives 300.
    return std::min({ maxWidth, proposedWidth.value_or(maxWidth), std::max(idealWidth, minWidth) });
}

QSizeF ChatBubbleWidthLayout::sizeThatFits(std::optional<qreal> proposedWidth, const Measure& child)
{
    if (!child)
        return QSizeF(0, 0);
    const QSizeF ideal = child(std::nullopt);
    return child(offeredWidth(proposedWidth, ideal.width()));
}
