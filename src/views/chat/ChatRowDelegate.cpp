#include "views/chat/ChatRowDelegate.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace {

constexpr int sidePadding = 16;
constexpr int bubblePadH = 12;
constexpr int bubblePadV = 8;
constexpr int selectionWidth = 36;

QString timeText(const Message& message)
{
    return QDateTime::fromMSecsSinceEpoch(message.createdAt.toMSecsSinceEpoch()).toLocalTime().toString(
        QStringLiteral("HH:mm"));
}

} // namespace

ChatRowDelegate::ChatRowDelegate(const ChatMessageSource* source, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_bodyFont(Typography::font(TextStyle::Body))
    , m_captionFont(Typography::font(TextStyle::Caption))
    , m_nameFont(Typography::font(TextStyle::Caption, QFont::DemiBold))
    , m_footerFont(Typography::font(TextStyle::Caption2))
    , m_source(source)
{
}

QString ChatRowDelegate::bodyText(const Message& message) const
{
    if (message.isDeleted.value_or(false))
        return QStringLiteral("Diese Nachricht wurde gelöscht.");
    if (message.text && !message.text->isEmpty())
        return *message.text;
    return message.actionPreview();
}

ChatRowDelegate::Layout ChatRowDelegate::layoutFor(const QRect& rect, const Message& message,
                                                   const ChatRowFacts& facts) const
{
    Layout layout;
    const int column = std::min(rect.width(), columnWidth);
    const int left = rect.left() + (rect.width() - column) / 2 + sidePadding + (m_selecting ? selectionWidth : 0);
    const int right = rect.left() + (rect.width() - column) / 2 + column - sidePadding;
    int y = rect.top() + 2;

    if (!facts.daySeparator.isEmpty()) {
        const QFontMetrics caption(m_captionFont);
        const int w = caption.horizontalAdvance(facts.daySeparator) + 24;
        const int h = caption.height() + 8;
        y += 8;
        layout.separator = QRectF((rect.left() + rect.right()) / 2.0 - w / 2.0, y, w, h);
        y += h + 8;
    }
    const bool own = isOwn(message);
    if (facts.startsRun && !own && !m_isDirect) {
        const QFontMetrics nameMetrics(m_nameFont);
        layout.name = QRectF(left + 4, y, right - left, nameMetrics.height());
        y += nameMetrics.height() + 2;
    } else if (facts.startsRun) {
        y += 4;
    }

    const QFontMetrics body(m_bodyFont);
    const QFontMetrics small(m_footerFont);
    const int maxText = std::max(80, int((right - left) * 0.72) - 2 * bubblePadH);
    const QRect textBounds
        = body.boundingRect(QRect(0, 0, maxText, 100'000), Qt::TextWordWrap | Qt::TextWrapAnywhere, bodyText(message));
    const int timeWidth = small.horizontalAdvance(QStringLiteral("00:00")) + (message.editedAt ? 70 : 0) + 8;
    const int innerWidth = std::max(textBounds.width(), timeWidth);
    const int bubbleWidth = innerWidth + 2 * bubblePadH;
    const int bubbleHeight = textBounds.height() + small.height() + 2 * bubblePadV + 2;
    const int bubbleLeft = own ? right - bubbleWidth : left;
    layout.bubble = QRectF(bubbleLeft, y, bubbleWidth, bubbleHeight);
    layout.text = QRectF(bubbleLeft + bubblePadH, y + bubblePadV, innerWidth, textBounds.height());
    layout.time = QRectF(bubbleLeft + bubblePadH, y + bubblePadV + textBounds.height() + 2, innerWidth, small.height());
    if (m_selecting)
        layout.check = QRectF(rect.left() + (rect.width() - column) / 2 + sidePadding, y + bubbleHeight / 2.0 - 12,
                              24, 24);
    y += bubbleHeight + 2;
    layout.height = y - rect.top() + (facts.endsRun ? 6 : 0);
    return layout;
}

QSize ChatRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Message* message = m_source->messageAt(index.row());
    if (!message)
        return {0, 0};
    const ChatRowFacts facts = m_source->rowFacts(index.row());
    const QString key = message->id.value_or(QString::number(index.row()));
    const int width = m_viewport && m_viewport->width() > 0 ? m_viewport->width()
        : option.rect.width() > 0                             ? option.rect.width()
                                                              : 600;
    const auto it = m_heights.constFind(key);
    if (it != m_heights.constEnd() && it->revision == facts.revision && it->width == width)
        return {width, it->height};
    const Layout layout = layoutFor(QRect(0, 0, width, 0), *message, facts);
    m_heights.insert(key, Cached {facts.revision, width, layout.height});
    return {width, layout.height};
}

void ChatRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Message* message = m_source->messageAt(index.row());
    if (!message)
        return;
    const ChatRowFacts facts = m_source->rowFacts(index.row());
    const Layout layout = layoutFor(option.rect, *message, facts);
    const bool own = isOwn(*message);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);

    if (facts.isHighlighted)
        painter->fillRect(option.rect, AppTheme::withOpacity(AppTheme::accent(), 0.10));

    if (!layout.separator.isNull()) {
        QPainterPath pill;
        pill.addRoundedRect(layout.separator, 10, 10);
        painter->fillPath(pill, AppTheme::withOpacity(AppTheme::surface(), 0.6));
        painter->setFont(m_captionFont);
        painter->setPen(AppTheme::textSecondary());
        painter->drawText(layout.separator, Qt::AlignCenter, facts.daySeparator);
    }
    if (!layout.name.isNull()) {
        painter->setFont(m_nameFont);
        painter->setPen(AppTheme::accent());
        const QString name = m_names.value(message->senderId, message->senderName);
        painter->drawText(layout.name, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(painter->font()).elidedText(name, Qt::ElideRight, int(layout.name.width())));
    }

    QPainterPath bubble;
    bubble.addRoundedRect(layout.bubble, 16, 16);
    const QColor fill = own ? AppTheme::accent() : AppTheme::elevatedSurface();
    painter->fillPath(bubble, fill);
    if (!own) {
        painter->setPen(QPen(AppTheme::separator(), 0.8));
        painter->drawPath(bubble);
    }
    const QColor textColor = own ? AppTheme::onAccent() : AppTheme::textDark();
    QFont bodyFont = m_bodyFont;
    bodyFont.setItalic(message->isDeleted.value_or(false));
    painter->setFont(bodyFont);
    painter->setPen(textColor);
    painter->drawText(layout.text, Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::AlignLeft | Qt::AlignTop,
                      bodyText(*message));
    painter->setFont(m_footerFont);
    painter->setPen(own ? AppTheme::withOpacity(AppTheme::onAccent(), 0.8) : AppTheme::textSecondary());
    QString footer = timeText(*message);
    if (message->editedAt)
        footer = QStringLiteral("bearbeitet  ") + footer;
    painter->drawText(layout.time, Qt::AlignRight | Qt::AlignVCenter, footer);

    if (!layout.check.isNull()) {
        const QString symbol = facts.isSelected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
        painter->drawPixmap(layout.check.toRect(),
                            Icons::pixmap(symbol, AppTheme::accent(), 24, painter->device()->devicePixelRatioF()));
    }
    painter->restore();
}
