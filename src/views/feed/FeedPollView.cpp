/*
 * Draws a poll as a card and reports which answer was clicked. The static functions take the model
 * and a width, so the same code serves this widget and callers that paint cards without one.
 * rowRects is the common ground: height, paint and optionAt build on it, and a change to the row
 * layout has to go through it and rowHeight to keep drawing and clicking in step. A click runs
 * through optionAt and selectOption to the callback; the card looks different only after setPoll
 * brings a new model.
 */
#include "views/feed/FeedPollView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "models/FeedPollDTO.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr int kPadding = 14;
constexpr int kSpacing = 10;
constexpr int kRowSpacing = 8;
constexpr int kRowPadding = 10;

QColor selectedGreen() { return AppTheme::system(SystemColor::Green); }

// Measures the wrapped text in a rectangle of practically open height, then caps it at maxLines.
// With a line spacing of 17 and a limit of 2, a text of three lines gets 34. The width is held at
// 1 or more, as a narrow card can make it negative.
int textHeight(const QFont& font, const QString& text, int width, int maxLines)
{
    const QFontMetrics metrics(font);
    const QRect bounds = metrics.boundingRect(QRect(0, 0, std::max(width, 1), 10000), Qt::TextWordWrap, text);
    return std::min(bounds.height(), metrics.lineSpacing() * maxLines);
}

QFont questionFont() { return Typography::systemFont(16, QFont::DemiBold); }
QFont optionFont() { return Typography::systemFont(14, QFont::DemiBold); }
QFont countFont() { return Typography::systemFont(11); }
QFont footerFont() { return Typography::systemFont(12); }

// What is left for text after the card's and the row's padding, the bar of 4, the check mark of 18
// and two gaps: 330 on a card 420 wide. The check mark's room is kept on unselected rows too, so a
// vote does not rewrap the text.
int optionTextWidth(int width) { return width - 2 * kPadding - 2 * kRowPadding - 4 - kSpacing - 18 - kSpacing; }

// The sum follows the steps of y in paint: padding, text, gap of 2, count line, gap of 2, track of
// 5, padding. With an option line of 17 and a count line of 14 it is 60. Change both together.
int rowHeight(const FeedPollOptionViewModel& option, int width)
{
    return kRowPadding * 2 + textHeight(optionFont(), option.text, optionTextWidth(width), 2) + 2
        + QFontMetrics(countFont()).lineSpacing() + 2 + 5;
}

} // namespace

FeedPollView::FeedPollView(FeedPollViewModel poll, std::function<void(const QString&)> onSelectOption,
                           QWidget* parent, Clock clock)
    : QWidget(parent)
    , m_poll(std::move(poll))
    , m_onSelect(std::move(onSelectOption))
    , m_clock(std::move(clock))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
    // Reads the member, because the parameter has been moved from.
    setAccessibleName(m_poll.question);
}

void FeedPollView::setPoll(FeedPollViewModel poll)
{
    m_poll = std::move(poll);
    // A longer question or another number of options changes the height, so the layout has to ask
    // again.
    updateGeometry();
    update();
}

bool FeedPollView::selectOption(const QString& optionId)
{
    // The clock is read at the click, so a poll that ran out while the card stood on screen
    // refuses it even if it was not repainted.
    if (m_poll.hasEnded(now()))
        return false;
    if (m_onSelect)
        m_onSelect(optionId);
    return true;
}

QList<QRect> FeedPollView::rowRects(const FeedPollViewModel& poll, int width)
{
    // The rectangles come in the order of poll.options; paint and optionAt use one index for both
    // lists.
    QList<QRect> rects;
    int y = kPadding + textHeight(questionFont(), poll.question, width - 2 * kPadding, 10) + kSpacing;
    for (const auto& option : poll.options) {
        const int h = rowHeight(option, width);
        rects.append(QRect(kPadding, y, width - 2 * kPadding, h));
        y += h + kRowSpacing;
    }
    return rects;
}

int FeedPollView::height(const FeedPollViewModel& poll, int width)
{
    const QList<QRect> rows = rowRects(poll, width);
    // QRect::bottom() is top + height - 1, hence the + 1: a row at 60 with height 60 has its
    // bottom at 119, and the footer starts at 120 + 10 = 130. Without options the footer starts
    // where the first row would. paint repeats this sum for its footer.
    int y = rows.isEmpty() ? kPadding + textHeight(questionFont(), poll.question, width - 2 * kPadding, 10) + kSpacing
                           : rows.last().bottom() + 1 + kSpacing;
    // Two footer lines are reserved even when the parts fit on one, so the height does not depend
    // on the time.
    return y + QFontMetrics(footerFont()).lineSpacing() * 2 + kPadding;
}

int FeedPollView::heightForWidth(int width) const { return height(m_poll, width); }

void FeedPollView::paint(QPainter& p, const FeedPollViewModel& poll, int width, const QDateTime& now)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const int h = height(poll, width);
    QPainterPath card;
    card.addRoundedRect(QRectF(0, 0, width, h), 18, 18);
    p.fillPath(card, AppTheme::system(SystemColor::SecondaryGroupedBackground));

    p.setPen(AppTheme::textDark());
    p.setFont(questionFont());
    p.drawText(QRect(kPadding, kPadding, width - 2 * kPadding, 10000), Qt::TextWordWrap, poll.question);

    // The end is judged by the caller's time, the same that the footer texts get.
    const bool ended = poll.hasEnded(now);
    const int total = poll.totalVotes();
    const QList<QRect> rows = rowRects(poll, width);
    for (int i = 0; i < rows.size(); ++i) {
        const auto& option = poll.options[i];
        const QRect row = rows[i];
        QPainterPath shape;
        shape.addRoundedRect(QRectF(row), 14, 14);
        p.fillPath(shape, option.isSelectedByCurrentUser ? AppTheme::withOpacity(selectedGreen(), 0.12)
                                                         : AppTheme::background());
        const QColor tint = option.isSelectedByCurrentUser ? selectedGreen() : AppTheme::accent();
        QPainterPath bar;
        bar.addRoundedRect(QRectF(row.left() + kRowPadding, row.top() + kRowPadding, 4, row.height() - 2 * kRowPadding), 2, 2);
        p.fillPath(bar, tint);

        const int textLeft = row.left() + kRowPadding + 4 + kSpacing;
        const int textWidth = optionTextWidth(width);
        int y = row.top() + kRowPadding;
        p.setFont(optionFont());
        p.setPen(AppTheme::textDark());
        // The height is capped at two lines, and drawText clips what goes beyond its rectangle.
        const int optionHeight = textHeight(optionFont(), option.text, textWidth, 2);
        p.drawText(QRect(textLeft, y, textWidth, optionHeight), Qt::TextWordWrap, option.text);
        y += optionHeight + 2;
        p.setFont(countFont());
        p.setPen(AppTheme::textSecondary());
        p.drawText(QRect(textLeft, y, textWidth, QFontMetrics(countFont()).lineSpacing()), Qt::AlignLeft,
                   poll.countLine(option));
        y += QFontMetrics(countFont()).lineSpacing() + 2;
        QPainterPath track;
        track.addRoundedRect(QRectF(textLeft, y, textWidth, 5), 2.5, 2.5);
        p.fillPath(track, AppTheme::system(SystemColor::Gray5));
        if (total >= 1) {
            // Once there is a vote, the bar stands for at least 5 percent and is at least 4 wide,
            // so an answer without votes still shows a stub: 16.5 of a track of 330. With no votes
            // in the poll the track stays empty.
            const double fraction = std::max(5, poll.percentage(option)) / 100.0;
            QPainterPath fill;
            fill.addRoundedRect(QRectF(textLeft, y, std::max(4.0, fraction * textWidth), 5), 2.5, 2.5);
            p.fillPath(fill, tint);
        }
        if (option.isSelectedByCurrentUser) {
            const QPixmap check = Icons::pixmap(QStringLiteral("checkmark.circle.fill"), selectedGreen(), 18);
            p.drawPixmap(row.right() - kRowPadding - 18, row.center().y() - 9, check);
        }
    }

    int y = rows.isEmpty() ? kPadding + textHeight(questionFont(), poll.question, width - 2 * kPadding, 10) + kSpacing
                           : rows.last().bottom() + 1 + kSpacing;
    p.setFont(footerFont());
    const QStringList parts = poll.footerParts(now);
    int x = kPadding;
    const QFontMetrics metrics(footerFont());
    for (int i = 0; i < parts.size(); ++i) {
        // When the poll has an end, the last part is taken to be the one about it, and it turns
        // red once the end has passed.
        const bool endPart = poll.endsAt && i == parts.size() - 1;
        p.setPen(endPart && ended ? AppTheme::system(SystemColor::Red) : AppTheme::textSecondary());
        const int w = metrics.horizontalAdvance(parts[i]);
        // A part that would cross the right padding moves to the next line, unless it already
        // stands at the start of one; a part wider than the card thus causes no empty line.
        if (x > kPadding && x + w > width - kPadding) {
            x = kPadding;
            y += metrics.lineSpacing();
        }
        // Drawing at a point sets the baseline, so the ascent is added to the top of the line.
        p.drawText(QPoint(x, y + metrics.ascent()), parts[i]);
        x += w + 6;
    }
    p.restore();
}

void FeedPollView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, m_poll, width(), now());
}

QString FeedPollView::optionAt(const FeedPollViewModel& poll, int width, const QPoint& point)
{
    const QList<QRect> rows = rowRects(poll, width);
    // A point in the gap between two rows is in no rectangle and gives an empty id, which
    // mouseReleaseEvent ignores.
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].contains(point))
            return poll.options[i].id;
    return {};
}

void FeedPollView::mouseReleaseEvent(QMouseEvent* event)
{
    const QString id = optionAt(m_poll, width(), event->position().toPoint());
    if (!id.isEmpty())
        selectOption(id);
}
