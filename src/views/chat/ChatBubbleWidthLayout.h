#pragma once

#include <QSizeF>

#include <functional>
#include <optional>

// The width rule of a chat bubble: a bubble is never offered more than 440
// points, at least 96 unless its container offers less, and a short message
// stays as narrow as its content.
struct ChatBubbleWidthLayout {
    static constexpr qreal maxWidth = 440;
    static constexpr qreal minWidth = 96;

    // The width offered to the child: min(440, proposed (440 without one),
    // max(ideal, 96)).
    static qreal offeredWidth(std::optional<qreal> proposedWidth, qreal idealWidth);

    // Measures a child given as `measure(width)` (no width: its ideal size):
    // asks for the ideal size, then for the size at the offered width, which
    // is the layout's size. Without a child the size is 0 by 0.
    using Measure = std::function<QSizeF(std::optional<qreal> width)>;
    static QSizeF sizeThatFits(std::optional<qreal> proposedWidth, const Measure& child);
};
