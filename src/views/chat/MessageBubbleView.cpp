/*
 * Stacks message bubbles in a column, paints them and turns mouse input into the controller's
 * clicks, double clicks, drags and menus. Bubbles come from m_cache, asked with the row's current
 * state and the width. Painting, rowAt() and heightForWidth() each add up the same heights and
 * gaps of 4, so a change to the spacing must be made in all three.
 */
#include "views/chat/MessageBubbleView.h"

#include "core/theme/AppTheme.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

MessageBubbleView::MessageBubbleView(MessageBubbleController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setMouseTracking(false);
    connect(&controller->states(), &MessageBubbleStates::stateChanged, this, [this] { update(); });
    // Bubble text takes its colours when it is built, so cached bubbles must go when the
    // appearance changes; a repaint alone would keep the old colours.
    connect(&AppTheme::shared(), &AppTheme::appearanceChanged, this, [this] {
        m_cache.clear();
        update();
    });
}

void MessageBubbleView::setMessages(const QList<QPair<Message, MessageBubbleFacts>>& rows)
{
    m_rows.clear();
    // Revisions restart at 1 on each call, so they tell rows apart only within one list. Clearing
    // the cache below keeps bubbles of the previous list from being reused.
    quint64 revision = 1;
    for (const auto& [message, facts] : rows)
        m_rows.append({ message, m_controller->withCallbacks(facts), revision++ });
    m_cache.clear();
    updateGeometry();
    update();
}

MessageBubble& MessageBubbleView::bubbleAt(int row) const
{
    const Row& r = m_rows[row];
    const MessageBubbleState* state = r.message.id ? m_controller->states().find(*r.message.id) : nullptr;
    return m_cache.bubble(r.message, r.facts, r.revision, state, width());
}

int MessageBubbleView::heightForWidth(int width) const
{
    // Rows of 30 and 50 give 8 + 34 + 54 = 96. They are painted at 4 and 38, so the last one ends
    // at 88.
    qreal h = 8;
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row& r = m_rows[i];
        const MessageBubbleState* state = r.message.id ? m_controller->states().find(*r.message.id) : nullptr;
        h += m_cache.bubble(r.message, r.facts, r.revision, state, width).size().height() + 4;
    }
    return int(std::ceil(h));
}

QSize MessageBubbleView::sizeHint() const
{
    return QSize(640, heightForWidth(640));
}

void MessageBubbleView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::background());
    qreal y = 4;
    for (int i = 0; i < m_rows.size(); ++i) {
        MessageBubble& b = bubbleAt(i);
        b.paint(p, QPointF(0, y));
        y += b.size().height() + 4;
    }
}

int MessageBubbleView::rowAt(const QPointF& pos, QPointF* local) const
{
    qreal y = 4;
    for (int i = 0; i < m_rows.size(); ++i) {
        const qreal h = bubbleAt(i).size().height();
        // The gap below a bubble belongs to no row: a first bubble of height 30 covers 4 up to but
        // not including 34, and a point at 35 gives -1 with local left untouched.
        if (pos.y() >= y && pos.y() < y + h) {
            if (local)
                *local = pos - QPointF(0, y);
            return i;
        }
        y += h + 4;
    }
    return -1;
}

void MessageBubbleView::mousePressEvent(QMouseEvent* event)
{
    m_pressRow = rowAt(event->position(), nullptr);
    m_pressPos = event->position();
    m_dragging = false;
}

void MessageBubbleView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressRow < 0)
        return;
    const QPointF d = event->position() - m_pressPos;
    // Once the distance is reached the gesture stays a drag, even if the pointer returns to its
    // start. Offsets are measured from the press, not from the last move.
    if (!m_dragging && std::hypot(d.x(), d.y()) >= MessageBubbleRules::replyDragMinimumDistance)
        m_dragging = true;
    if (m_dragging)
        m_controller->dragChanged(m_rows[m_pressRow].message, m_rows[m_pressRow].facts, d.x(), d.y());
}

void MessageBubbleView::mouseReleaseEvent(QMouseEvent* event)
{
    // The pressed row is taken and reset first, so the gesture is over whichever way this returns.
    // A drag ends here and never also counts as a click.
    const int row = m_pressRow;
    m_pressRow = -1;
    if (row < 0)
        return;
    if (m_dragging) {
        const QPointF d = event->position() - m_pressPos;
        m_controller->dragEnded(m_rows[row].message, m_rows[row].facts, d.x(), d.y());
        m_dragging = false;
        return;
    }
    QPointF local;
    // A click needs press and release on the same row.
    if (rowAt(event->position(), &local) != row)
        return;
    MessageBubble& b = bubbleAt(row);
    m_controller->click(b, b.hitTest(local));
}

// Qt sends this in place of the second press. As m_pressRow stays -1, the release that follows
// makes no further click; the first press and release have already sent one.
void MessageBubbleView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QPointF local;
    const int row = rowAt(event->position(), &local);
    if (row < 0)
        return;
    MessageBubble& b = bubbleAt(row);
    m_controller->doubleClick(b, b.hitTest(local));
}

void MessageBubbleView::contextMenuEvent(QContextMenuEvent* event)
{
    QPointF local;
    const int row = rowAt(event->pos(), &local);
    if (row < 0)
        return;
    MessageBubble& b = bubbleAt(row);
    // The row spans the full width, so a point in it can still miss the bubble; no menu opens
    // there.
    if (b.hitTest(local).kind == BubbleHit::Kind::None)
        return;
    QMenu* menu = m_controller->buildMenu(m_rows[row].message, m_rows[row].facts, this);
    menu->popup(event->globalPos());
}
