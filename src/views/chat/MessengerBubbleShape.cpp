/*
 * Builds the outline of a chat bubble as one closed path, clockwise from the top left. The body
 * gives up the tail's width on one side, right for outgoing and left for incoming, and the tail's
 * tip reaches back to the rectangle's edge.
 */
#include "views/chat/MessengerBubbleShape.h"

#include <algorithm>

// Half the shorter side is the limit at which opposite corners meet: 100 by 20 gives 10, unless
// maxCornerRadius is lower.
qreal MessengerBubbleShape::cornerRadius(const QRectF& rect)
{
    return std::min(std::min(rect.width(), rect.height()) * 0.5, maxCornerRadius);
}

QPainterPath MessengerBubbleShape::path(const QRectF& rect) const
{
    const qreal tail = hasTail ? tailWidth : 0;
    const qreal r = cornerRadius(rect);
    const qreal minX = rect.left();
    const qreal maxX = rect.right();
    const qreal left = minX + (outgoing ? 0 : tail);
    const qreal right = maxX - (outgoing ? tail : 0);
    const qreal top = rect.top();
    const qreal bottom = rect.bottom();

    QPainterPath p;
    p.moveTo(left + r, top);
    p.lineTo(right - r, top);
    p.quadTo(QPointF(right, top), QPointF(right, top + r));
    if (outgoing && hasTail) {
        p.lineTo(right, bottom - 14);
        p.quadTo(QPointF(right, bottom - 4), QPointF(maxX, bottom));
        // The control point lies 1 below the rectangle, but the curve itself dips only 0.25 below
        // it.
        p.quadTo(QPointF(right - 2, bottom + 1), QPointF(right - 12, bottom - 2));
        p.quadTo(QPointF(right - 14, bottom), QPointF(right - r, bottom));
    } else {
        p.lineTo(right, bottom - r);
        p.quadTo(QPointF(right, bottom), QPointF(right - r, bottom));
    }
    p.lineTo(left + r, bottom);
    if (!outgoing && hasTail) {
        p.quadTo(QPointF(left + 14, bottom), QPointF(left + 12, bottom - 2));
        p.quadTo(QPointF(left + 2, bottom + 1), QPointF(minX, bottom));
        p.quadTo(QPointF(left, bottom - 4), QPointF(left, bottom - 14));
    } else {
        p.quadTo(QPointF(left, bottom), QPointF(left, bottom - r));
    }
    p.lineTo(left, top + r);
    p.quadTo(QPointF(left, top), QPointF(left + r, top));
    p.closeSubpath();
    return p;
}
