/*
 * Breaks text into lines once for measuring and once for drawing, through the same layoutText, so
 * a row's measured height matches what is painted. The text is split at line breaks, each
 * paragraph gets its own QTextLayout, and one y position and one line count run on across all of
 * them. draw() keeps the layouts and paints them; height() lets them go and returns the y reached.
 * When the line limit hides text, draw() paints the last line itself, shortened with an ellipsis.
 */
#include "views/chat/BubbleText.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace BubbleText {

namespace {

struct Lines {
    QList<QTextLine> lines;
    qreal height = 0;
    bool truncated = false;
};

// Lays `text` out paragraph by paragraph; `layouts` keeps the layouts alive.
qreal layoutText(const QString& text, const QFont& font, qreal width, int maxLines,
                 std::vector<std::unique_ptr<QTextLayout>>* layouts, bool* truncated)
{
    const QFontMetricsF fm(font);
    qreal y = 0;
    int count = 0;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (int p = 0; p < paragraphs.size(); ++p) {
        auto layout = std::make_unique<QTextLayout>(paragraphs[p], font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout->setTextOption(option);
        layout->beginLayout();
        for (;;) {
            // A limit of 0 never matches here, which leaves the text unlimited.
            if (maxLines > 0 && count == maxLines) {
                // Stop before making a line that would stay unplaced at the
                // top; the text is cut when this paragraph has more to show.
                const int made = layout->lineCount();
                if (truncated && made > 0) {
                    const QTextLine placed = layout->lineAt(made - 1);
                    if (placed.textStart() + placed.textLength() < paragraphs[p].size())
                        *truncated = true;
                }
                break;
            }
            // An empty paragraph still yields one line, so "a\n\nb" takes three.
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(std::max<qreal>(width, 1));
            line.setPosition(QPointF(0, y));
            // Lines advance by the font's spacing, not by their own height: three lines at a
            // spacing of 18 return 54.
            y += fm.lineSpacing();
            ++count;
        }
        layout->endLayout();
        if (layouts)
            layouts->push_back(std::move(layout));
        // The limit was met exactly at a paragraph's end and more follow: "a\nb\nc" with two lines
        // stops after "b" and counts as cut.
        if (maxLines > 0 && count == maxLines && p + 1 < paragraphs.size()) {
            if (truncated)
                *truncated = true;
            break;
        }
    }
    return y;
}

} // namespace

qreal height(const QString& text, const QFont& font, qreal width, int maxLines)
{
    if (text.isEmpty())
        return 0;
    return layoutText(text, font, width, maxLines, nullptr, nullptr);
}

qreal naturalWidth(const QString& text, const QFont& font)
{
    const QFontMetricsF fm(font);
    qreal w = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        w = std::max(w, fm.horizontalAdvance(line));
    // Rounds up and adds one, so 57.2 becomes 59 and text laid out at this width has room to stay
    // on one line.
    return std::ceil(w) + 1;
}

qreal draw(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
           int maxLines, bool strikeOut)
{
    if (text.isEmpty())
        return 0;
    QFont f = font;
    f.setStrikeOut(strikeOut);
    // A QTextLine refers to its layout, so the layouts must stay alive until the painting is done.
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    bool truncated = false;
    const qreal h = layoutText(text, f, rect.width(), maxLines, &layouts, &truncated);
    painter.save();
    painter.setPen(color);
    painter.setFont(f);
    if (!truncated) {
        // The lines already carry their y across paragraphs, so each layout is drawn from the same
        // origin.
        for (const auto& layout : layouts)
            layout->draw(&painter, rect.topLeft());
    } else {
        // All lines but the last as laid out; the last elided to the width.
        const QFontMetricsF fm(f);
        QTextLine last;
        const QTextLayout* lastLayout = nullptr;
        for (const auto& layout : layouts)
            for (int i = 0; i < layout->lineCount(); ++i) {
                last = layout->lineAt(i);
                lastLayout = layout.get();
            }
        for (const auto& layout : layouts)
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                if (layout.get() == lastLayout && i == layout->lineCount() - 1)
                    continue;
                line.draw(&painter, rect.topLeft());
            }
        if (lastLayout) {
            const QString rest = lastLayout->text().mid(last.textStart());
            // The ellipsis is appended before eliding so that the cut shows even when the rest
            // fits: "a\nb\nc" in two lines ends with "b …".
            const QString elided = fm.elidedText(rest.simplified() + QStringLiteral(" …"), Qt::ElideRight,
                                                 rect.width());
            // drawText takes the baseline, hence the ascent added to the line's top.
            painter.drawText(QPointF(rect.left(), rect.top() + last.y() + fm.ascent()), elided);
        }
    }
    painter.restore();
    return h;
}

} // namespace BubbleText
