/*
 * Measures and paints the rows of the chat list. Messages and row facts come from m_source,
 * bubbleForRow turns them into a laid-out bubble from the m_bubbles cache, and geometry places day
 * separator, bubble and selection mark, so measuring and painting share one arithmetic. Changed
 * room facts go through clearCache, which raises m_roomRevision and with it changes the rows'
 * revisions. paintRow adds a picture cache over paint for bubbles that look the same each time.
 */
#include "views/chat/ChatRowDelegate.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"

#include <QAbstractItemModel>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <cmath>

namespace {

constexpr qreal separatorGap = 8;
constexpr qreal runGap = 6;    // above a row that starts a sender run
constexpr qreal rowGap = 2;    // below every row
constexpr qreal endRunGap = 4; // below a row that ends a sender run

} // namespace

// The source is expected to be an item model as well, since paint takes an index; if the cast
// gives null, paintRow draws nothing.
ChatRowDelegate::ChatRowDelegate(const ChatMessageSource* source, MessageBubbleStates* states, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_source(source)
    , m_states(states)
    , m_captionFont(Typography::font(TextStyle::Caption))
    , m_model(dynamic_cast<const QAbstractItemModel*>(source))
{
}

void ChatRowDelegate::setRoomFacts(const MessageBubbleFacts& facts)
{
    m_room = facts;
    clearCache();
}

void ChatRowDelegate::setCurrentUserId(const QString& uid)
{
    if (m_room.currentUserId == uid)
        return;
    m_room.currentUserId = uid;
    clearCache();
}

void ChatRowDelegate::setMemberNames(const QMap<QString, QString>& names)
{
    if (m_room.memberNames == names)
        return;
    m_room.memberNames = names;
    clearCache();
}

void ChatRowDelegate::setIsDirect(bool isDirect)
{
    if (m_room.isDirect == isDirect)
        return;
    m_room.isDirect = isDirect;
    clearCache();
}

void ChatRowDelegate::setSelecting(bool selecting)
{
    if (m_selecting == selecting)
        return;
    // The selection mark takes selectionWidth from the bubbles, so switching it means laying them
    // out anew.
    m_selecting = selecting;
    clearCache();
}

// The raised revision enters both the bubble's shape and rowRevision. The row pictures stay,
// because paintRow checks each one against its bubble before drawing it.
void ChatRowDelegate::clearCache()
{
    ++m_roomRevision;
    m_bubbles.clear();
}

// A message without an id is known by its row, such as #7, so its key changes when rows above it
// come or go.
QString ChatRowDelegate::keyOf(const Message& message, int row) const
{
    return message.id ? *message.id : QStringLiteral("#") + QString::number(row);
}

quint64 ChatRowDelegate::stateGeneration(const Message& message) const
{
    if (!m_states || !message.id)
        return 0;
    const MessageBubbleState* state = m_states->find(*message.id);
    return state ? state->generation : 0;
}

MessageBubbleFacts ChatRowDelegate::factsForRow(int row) const
{
    MessageBubbleFacts facts = m_room;
    const Message* message = m_source->messageAt(row);
    if (!message)
        return facts;
    const ChatRowFacts rowFacts = m_source->rowFacts(row);
    // While the current user is unknown no message counts as their own, not even one with an empty
    // sender.
    facts.isCurrentUser = !m_room.currentUserId.isEmpty() && message->senderId == m_room.currentUserId;
    facts.showSenderHeader = rowFacts.startsRun;
    facts.showSenderAvatar = rowFacts.endsRun;
    return facts;
}

qreal ChatRowDelegate::separatorHeight() const
{
    return std::ceil(QFontMetricsF(m_captionFont).height()) + 8;
}

int ChatRowDelegate::widthFor(const QStyleOptionViewItem& option) const
{
    if (m_viewport && m_viewport->width() > 0)
        return m_viewport->width();
    return option.rect.width() > 0 ? option.rect.width() : 600;
}

// bubbleHeight moves only the selection mark, so a caller that needs just origin and width passes
// 0; the width has to be known before the bubble can have a height. With a 23 px separator at the
// start of a run, the pill sits at 8 and the bubble at 8 + 23 + 8 + 6 = 45 below the row's top.
ChatRowDelegate::RowGeometry ChatRowDelegate::geometry(const QRect& rect, const ChatRowFacts& facts,
                                                        qreal bubbleHeight) const
{
    RowGeometry g;
    const qreal column = std::min(rect.width(), columnWidth);
    const qreal left = rect.left() + (rect.width() - column) / 2;
    qreal y = rect.top();
    if (!facts.daySeparator.isEmpty()) {
        const qreal w = QFontMetricsF(m_captionFont).horizontalAdvance(facts.daySeparator) + 24;
        y += separatorGap;
        g.separator = QRectF(left + column / 2 - w / 2, y, w, separatorHeight());
        y += separatorHeight() + separatorGap;
    }
    if (facts.startsRun)
        y += runGap;
    const qreal mark = m_selecting ? selectionWidth : 0;
    g.bubbleOrigin = QPointF(left + mark, y);
    // A very narrow view still leaves the bubble 120 px to lay out in, even if it then runs past
    // the column.
    g.bubbleWidth = std::max<qreal>(120, column - mark);
    if (m_selecting)
        g.check = QRectF(left + 12, y + bubbleHeight / 2 - 11, 22, 22);
    return g;
}

// Returns the row's bubble, or null when the row has no message. The cache keeps the bubble, so
// use the pointer at once and do not hold it past a clearCache.
MessageBubble* ChatRowDelegate::bubbleForRow(int row, const QRect& rowRect, QPointF* origin) const
{
    const Message* message = m_source->messageAt(row);
    if (!message)
        return nullptr;
    const ChatRowFacts rowFacts = m_source->rowFacts(row);
    const RowGeometry g0 = geometry(rowRect, rowFacts, 0);
    const MessageBubbleState* state = m_states && message->id ? m_states->find(*message->id) : nullptr;
    // The bubble shows the message (compared by the cache), the room's facts
    // and where the row stands in its sender's run; a separator, selection or
    // highlight of the row leaves it as it is.
    const quint64 shape = (m_roomRevision << 2) | (rowFacts.startsRun ? 2u : 0u) | (rowFacts.endsRun ? 1u : 0u);
    // In shape the run flags fill the two bits below the room revision: revision 3 at the start
    // but not the end of a run gives 12 + 2 = 14.
    MessageBubble& bubble = m_bubbles.bubble(*message, factsForRow(row), shape, state, g0.bubbleWidth);
    if (origin)
        *origin = g0.bubbleOrigin;
    return &bubble;
}

QRectF ChatRowDelegate::selectionMarkRect(int row, const QRect& rowRect) const
{
    if (!m_selecting)
        return {};
    MessageBubble* bubble = bubbleForRow(row, rowRect, nullptr);
    if (!bubble)
        return {};
    return geometry(rowRect, m_source->rowFacts(row), bubble->size().height()).check;
}

int ChatRowDelegate::estimatedHeight(const Message& message, const ChatRowFacts& facts, int width) const
{
    // A rough guess from the content's kind and the text's length; replaced
    // by the measured height before the row is seen.
    static const QFontMetricsF body(Typography::font(TextStyle::Body));
    // A 500 px column gives 500 * 0.62 - 40 = 270 px for text. At 7.5 px per character that is 36
    // characters a line, so 100 characters count as 3 lines, plus one for each line break.
    const qreal inner = std::max<qreal>(80, std::min<qreal>(width, columnWidth) * 0.62 - 40);
    qreal h = 20 + 18; // padding and footer
    // The first matching kind decides: a deleted message counts as one line even if it still
    // carries a poll or pictures.
    if (message.isDeleted.value_or(false)) {
        h += body.lineSpacing();
    } else if (message.poll) {
        h += 70 + 46 * message.poll->options.size();
    } else if (message.todoListNotification) {
        h += 230;
    } else if (message.chatEvent || message.sharedLocation || MessageBubbleRules::isEventTextCard(message)) {
        h += 260;
    } else {
        if (message.text && !message.text->isEmpty()) {
            const QString& text = *message.text;
            const qreal perLine = std::max<qreal>(1, inner / std::max<qreal>(1, body.averageCharWidth()));
            const int lines = int(std::ceil(text.size() / perLine)) + int(text.count(QLatin1Char('\n')));
            h += std::max(1, lines) * body.lineSpacing();
        }
        if (message.mediaUrls && !message.mediaUrls->isEmpty())
            h += message.mediaUrls->size() == 1 ? 230 : 200;
        if (message.attachmentUrls)
            h += 56 * message.attachmentUrls->size();
    }
    if (message.replyTo)
        h += 52;
    // The minimum applies before reactions, sender header and separator, so those come on top of
    // it.
    h = std::max<qreal>(h, 52);
    if (message.reactions && !message.reactions->isEmpty())
        h += 28;
    if (facts.startsRun && !m_room.isDirect)
        h += 24;
    h += facts.daySeparator.isEmpty() ? 0 : separatorHeight() + 2 * separatorGap;
    h += (facts.startsRun ? runGap : 0) + rowGap + (facts.endsRun ? endRunGap : 0);
    return int(std::ceil(h));
}

int ChatRowDelegate::exactHeight(int row, const Message&, const ChatRowFacts& facts, int width) const
{
    // Through the bubble cache: the rows measured exactly are the ones about
    // to be painted.
    QPointF origin;
    // With the row's top at 0, origin.y() is the space above the bubble. An origin of 45, a 60 px
    // bubble and the end of a run give 45 + 60 + 2 + 4 = 111.
    MessageBubble* bubble = bubbleForRow(row, QRect(0, 0, width, 0), &origin);
    if (!bubble)
        return 0;
    return int(std::ceil(origin.y() + bubble->size().height() + rowGap + (facts.endsRun ? endRunGap : 0)));
}

QSize ChatRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Message* message = m_source->messageAt(index.row());
    if (!message)
        return {0, 0};
    const int width = widthFor(option);
    return {width, exactHeight(index.row(), *message, m_source->rowFacts(index.row()), width)};
}

void ChatRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QPointF origin;
    MessageBubble* bubble = bubbleForRow(index.row(), option.rect, &origin);
    if (!bubble)
        return;
    const ChatRowFacts facts = m_source->rowFacts(index.row());
    const RowGeometry g = geometry(option.rect, facts, bubble->size().height());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);

    // Drawn first so the tint lies beneath the bubble; a highlight wins over a selection.
    if (facts.isHighlighted)
        painter->fillRect(option.rect, AppTheme::withOpacity(AppTheme::accent(), 0.10));
    else if (facts.isSelected)
        painter->fillRect(option.rect, AppTheme::withOpacity(AppTheme::accent(), 0.06));

    if (!g.separator.isNull()) {
        QPainterPath pill;
        pill.addRoundedRect(g.separator, g.separator.height() / 2, g.separator.height() / 2);
        painter->fillPath(pill, AppTheme::elevatedSurface());
        painter->setPen(QPen(AppTheme::separator(), 0.8));
        painter->drawPath(pill);
        painter->setFont(m_captionFont);
        painter->setPen(AppTheme::textSecondary());
        painter->drawText(g.separator, Qt::AlignCenter, facts.daySeparator);
    }

    bubble->paint(*painter, origin);

    if (!g.check.isNull()) {
        const QString symbol = facts.isSelected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
        painter->drawPixmap(g.check.toRect(),
                            Icons::pixmap(symbol, facts.isSelected ? AppTheme::accent() : AppTheme::textSecondary(),
                                          22, painter->device()->devicePixelRatioF()));
    }
    painter->restore();
}

// --- Painted list rows ---------------------------------------------------------------

QString ChatRowDelegate::rowKey(int row) const
{
    const Message* message = m_source->messageAt(row);
    return message ? keyOf(*message, row) : QStringLiteral("#") + QString::number(row);
}

// Mixes the row's facts, the room's revision, the bubble's state and the theme into one number.
// The shifts spread the counters over different bits, so small steps in two of them rarely cancel
// out. Anything new that affects a row's height has to enter here too.
quint64 ChatRowDelegate::rowRevision(int row) const
{
    const Message* message = m_source->messageAt(row);
    if (!message)
        return 0;
    const quint64 facts = m_source->rowFacts(row).revision;
    return (facts * 1000003u) ^ (m_roomRevision << 44) ^ (stateGeneration(*message) << 20)
        ^ quint64(AppTheme::appearance());
}

quint64 ChatRowDelegate::paintStamp(int row) const
{
    // The avatar beside the last message of a run is drawn once it arrives.
    const Message* message = m_source->messageAt(row);
    if (!message)
        return 0;
    // The avatar key stays out of rowRevision, so an arriving avatar changes this stamp but not
    // the revision.
    quint64 stamp = rowRevision(row);
    if (m_source->rowFacts(row).endsRun && message->senderId != m_room.currentUserId)
        stamp ^= quint64(MessageBubble::avatarKey(message->senderId)) * 0x9E3779B97F4A7C15ull;
    return stamp;
}

int ChatRowDelegate::estimatedHeight(int row, int width) const
{
    const Message* message = m_source->messageAt(row);
    return message ? estimatedHeight(*message, m_source->rowFacts(row), width) : 0;
}

int ChatRowDelegate::measureHeight(int row, int width)
{
    const Message* message = m_source->messageAt(row);
    return message ? exactHeight(row, *message, m_source->rowFacts(row), width) : 0;
}

void ChatRowDelegate::paintRow(QPainter& painter, int row, const QRect& rect)
{
    if (!m_model)
        return;
    const QModelIndex index = m_model->index(row, 0);
    QStyleOptionViewItem option;
    option.rect = rect;
    MessageBubble* bubble = bubbleForRow(row, rect, nullptr);
    // A bubble that may look different at the next paint is drawn directly and gets no picture.
    if (!bubble || !bubble->paintsTheSameAgain()) {
        paint(&painter, option, index);
        return;
    }
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const ChatRowFacts facts = m_source->rowFacts(row);
    const qint64 avatar = bubble->avatarKey();
    // A new key creates an entry with a null pixmap, which fails the check below and so gets
    // painted.
    RowPicture& picture = m_pictures[rowKey(row)];
    // Tint, separator and selection mark are part of the picture, so they are compared along with
    // the bubble. Whatever else paint comes to depend on must be compared here too.
    if (picture.bubble != bubble->serial() || picture.highlighted != facts.isHighlighted || picture.selected != facts.isSelected
        || picture.separator != facts.daySeparator || picture.size != rect.size() || picture.ratio != ratio
        || picture.selecting != m_selecting || picture.avatar != avatar || picture.pixmap.isNull()) {
        // The pixmap holds device pixels: 600 x 80 at ratio 1.5 takes 900 x 120. With the ratio
        // set, paint still works in logical pixels, and the transparent fill lets the background
        // through.
        QPixmap pixmap((QSizeF(rect.size()) * ratio).toSize());
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setFont(painter.font());
        QStyleOptionViewItem local;
        // Painted from 0, 0, so the picture does not depend on where the row is scrolled to.
        local.rect = QRect(QPoint(0, 0), rect.size());
        paint(&p, local, index);
        p.end();
        picture = RowPicture {bubble->serial(), facts.isHighlighted, facts.isSelected,
                              facts.daySeparator, rect.size(), ratio, m_selecting, avatar, 0, std::move(pixmap)};
    }
    picture.lastUse = ++m_paintClock;
    painter.drawPixmap(rect.topLeft(), picture.pixmap);
    // A call adds at most one picture, so removing the least recently used one is enough to
    // restore the limit. The row just drawn holds the highest clock value and stays.
    if (m_pictures.size() > maxRowPictures) {
        auto oldest = m_pictures.begin();
        for (auto it = m_pictures.begin(); it != m_pictures.end(); ++it)
            if (it->lastUse < oldest->lastUse)
                oldest = it;
        m_pictures.erase(oldest);
    }
}
