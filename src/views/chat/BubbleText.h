#pragma once

// Wrapped text for painted chat rows: measured and drawn from the same line
// breaking, with an optional line limit whose last line is elided.

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace BubbleText {

// Height of `text` wrapped at `width` (0 lines: unlimited).
qreal height(const QString& text, const QFont& font, qreal width, int maxLines = 0);
// Width of the widest line when not wrapped (line breaks still break).
qreal naturalWidth(const QString& text, const QFont& font);
// Draws `text` wrapped into `rect` from its top-left; returns the height used.
qreal draw(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
           int maxLines = 0, bool strikeOut = false);

} // namespace BubbleText
