/*
 * Feeds, paints and sizes the link and document rows of the conversation details with Qt's model,
 * delegate and view split. A new entry list resets the model; the view answers the reset by fixing
 * its height to row count times row height. The delegate reads the row kind from the index's model
 * with qobject_cast, so an index of another model, a proxy for instance, measures as a link row
 * and paints nothing. Both sizeHint() and rowHeight() build the height from the delegate's
 * constants and have to agree, or the last rows get cut off.
 */
#include "views/chat/ChatDetailRows.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "services/StorageService.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

// --- Model ---------------------------------------------------------------------------------------

ChatDetailRowsModel::ChatDetailRowsModel(Kind kind, QObject* parent)
    : QAbstractListModel(parent)
    , m_kind(kind)
{
}

void ChatDetailRowsModel::setEntries(const QStringList& entries)
{
    // An unchanged list returns before the reset, which would otherwise throw away the view's
    // current row.
    if (entries == m_entries)
        return;
    beginResetModel();
    m_entries = entries;
    // m_names runs parallel to m_entries for documents and stays empty for links. Working the
    // names out here spares data() the work on every repaint.
    m_names.clear();
    if (m_kind == Kind::documents)
        for (const QString& entry : entries)
            m_names << StorageService::getFilename(entry);
    endResetModel();
}

int ChatDetailRowsModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ChatDetailRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return m_kind == Kind::documents ? m_names.value(row) : m_entries[row];
    case Qt::ToolTipRole:
    case TextRole: return m_entries[row];
    // value() gives an empty string past the end, so a link row asked for its file name yields
    // nothing instead of reading out of range.
    case FileNameRole: return m_names.value(row);
    // Lower-casing lets "Plan.PDF" count as a PDF. The ending of the name decides, not the
    // content.
    case IsPdfRole: return m_kind == Kind::documents && m_names.value(row).toLower().endsWith(QStringLiteral(".pdf"));
    default: return {};
    }
}

// --- Delegate ------------------------------------------------------------------------------------

QSize ChatDetailRowsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const ChatDetailRowsModel*>(index.model());
    const bool documents = model && model->kind() == ChatDetailRowsModel::Kind::documents;
    // A document row is 58 + 10 = 68 high, the card plus the gap below it; a link row is 30.
    return {option.rect.width(), documents ? documentRowHeight + documentGap : linkRowHeight};
}

void ChatDetailRowsDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const ChatDetailRowsModel*>(index.model());
    if (!model)
        return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const bool focused = option.state & QStyle::State_HasFocus;
    if (model->kind() == ChatDetailRowsModel::Kind::links) {
        p->setFont(Typography::font(TextStyle::Body));
        p->setPen(AppTheme::accent());
        const QRect text = option.rect.adjusted(2, 0, -2, 0);
        const QString link = index.data(ChatDetailRowsModel::TextRole).toString();
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(link, Qt::ElideRight, text.width()));
        if (focused || (option.state & QStyle::State_MouseOver)) {
            // The underline follows the full text but stops at the cell: a 120 pixel link in a 300
            // pixel cell gets 120, a 500 pixel link gets 300.
            const int width = std::min(p->fontMetrics().horizontalAdvance(link), text.width());
            const int y = text.center().y() + p->fontMetrics().ascent() / 2 + 2;
            p->setPen(QPen(AppTheme::withOpacity(AppTheme::accent(), 0.6), 1));
            p->drawLine(text.left(), y, text.left() + width, y);
        }
        p->restore();
        return;
    }
    const qreal dpr = p->device()->devicePixelRatioF();
    // The card leaves out the gap, so the lowest 10 pixels of the 68 stay unpainted and separate
    // it from the next card.
    const QRect card(option.rect.left(), option.rect.top(), option.rect.width(), documentRowHeight);
    QPainterPath path;
    path.addRoundedRect(QRectF(card), 10, 10);
    const bool hovered = option.state & QStyle::State_MouseOver;
    p->fillPath(path, AppTheme::withOpacity(AppTheme::textDark(), hovered ? 0.09 : 0.05));
    if (focused) {
        p->setPen(QPen(AppTheme::accent(), 1.5));
        p->drawPath(path);
    }
    const bool pdf = index.data(ChatDetailRowsModel::IsPdfRole).toBool();
    const QRect iconFrame(card.left() + 12, card.center().y() - 16, 32, 32);
    p->drawPixmap(iconFrame.adjusted(3, 3, -3, -3),
                  Icons::pixmap(pdf ? QStringLiteral("doc.richtext.fill") : QStringLiteral("doc.richtext"),
                                AppTheme::accent(), 26, dpr));
    // Right edge left for the text. With card.right() at 399 it starts at 387; a 40 pixel badge
    // then begins at 347 and moves the edge to 339.
    int right = card.right() - 12;
    if (pdf) {
        const QFont badgeFont = Typography::font(TextStyle::Caption2, QFont::Bold);
        p->setFont(badgeFont);
        const int w = p->fontMetrics().horizontalAdvance(QStringLiteral("PDF")) + 14;
        const QRect badge(right - w, card.center().y() - 10, w, 20);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(badge), 10, 10);
        p->fillPath(capsule, AppTheme::withOpacity(AppTheme::system(SystemColor::Red), 0.15));
        p->setPen(AppTheme::system(SystemColor::Red));
        p->drawText(badge, Qt::AlignCenter, QStringLiteral("PDF"));
        right = badge.left() - 8;
    }
    const int left = iconFrame.right() + 10;
    const QFont nameFont = Typography::font(TextStyle::Subheadline, QFont::Bold);
    const QFont hintFont = Typography::font(TextStyle::Caption);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics hintMetrics(hintFont);
    // Both text lines are centred as one block: heights of 18 and 14 make 18 + 1 + 14 = 33, so the
    // name starts 16 above the middle.
    const int block = nameMetrics.height() + 1 + hintMetrics.height();
    const int top = card.center().y() - block / 2;
    p->setFont(nameFont);
    p->setPen(AppTheme::textDark());
    // Cutting in the middle keeps the file extension in sight.
    p->drawText(QRect(left, top, right - left, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                nameMetrics.elidedText(index.data(ChatDetailRowsModel::FileNameRole).toString(), Qt::ElideMiddle,
                                       right - left));
    p->setFont(hintFont);
    p->setPen(AppTheme::textSecondary());
    p->drawText(QRect(left, top + nameMetrics.height() + 1, right - left, hintMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Zum Öffnen klicken"));
    p->restore();
}

// --- View ----------------------------------------------------------------------------------------

ChatDetailRowsView::ChatDetailRowsView(QWidget* parent)
    : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // One measured row stands for all of them, which holds because a model has a single kind.
    setUniformItemSizes(true);
    // Without selection the view still has a current row, which Return and the focus drawing rely
    // on.
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setItemDelegate(new ChatDetailRowsDelegate(this));
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { emit itemActivated(index.row()); });
}

int ChatDetailRowsView::rowHeight(ChatDetailRowsModel::Kind kind)
{
    return kind == ChatDetailRowsModel::Kind::documents
        ? ChatDetailRowsDelegate::documentRowHeight + ChatDetailRowsDelegate::documentGap
        : ChatDetailRowsDelegate::linkRowHeight;
}

// Three document rows give 3 * 68 = 204; no model, or one of another type, gives 0. The comparison
// skips the layout pass when the height is already fixed at that value.
void ChatDetailRowsView::relayout()
{
    const auto* rows = qobject_cast<const ChatDetailRowsModel*>(model());
    const int height = rows ? rows->rowCount() * rowHeight(rows->kind()) : 0;
    if (minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
}

void ChatDetailRowsView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        // Returning here keeps the key from the base class, which would emit its own activated
        // signal for it.
        emit itemActivated(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

// Runs on every model reset and when a model is set. The base class goes first so that it has
// dropped its old indexes before the height changes.
void ChatDetailRowsView::reset()
{
    QListView::reset();
    relayout();
}
