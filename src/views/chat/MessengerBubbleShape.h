#pragma once

#include <QPainterPath>
#include <QRectF>

// The outline of a chat bubble: a rounded rectangle with, when asked for, a
// small tail at the bottom corner on the sender's side (right for outgoing
// messages, left otherwise). The bubble fills it, clips its content to it and
// takes its clicks inside it.
struct MessengerBubbleShape {
    bool outgoing = false;
    bool hasTail = false;

    static constexpr qreal tailWidth = 6;
    static constexpr qreal maxCornerRadius = 16;

    // Corner radius for a rectangle: half its smaller side, at most 16.
    static qreal cornerRadius(const QRectF& rect);
    // The closed outline inside `rect` (y grows downward).
    QPainterPath path(const QRectF& rect) const;
};
