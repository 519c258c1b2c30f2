/*
 * Paints the rows of a list through a delegate and wires that list and a search field to a
 * GemeindenState, which is also the list's model. Typed text goes to the state, and its roles
 * supply the name, city and active flag of a row. A click on the button of an inactive row sends
 * that row's id back to the state. Painting and hit testing both place the button with markerRect,
 * so it answers where it is drawn. The data is requested on each show.
 */
#include "views/gemeinden/GemeindenView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/MacWindowCommands.h"
#include "views/components/Controls.h"
#include "views/profile/ProfileWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int kPad = 14;
// Enters sizeHint, paint and markerRect alike; a change in just one of them would move the card
// away from its button. Neighbouring cards end up 12 pixels apart.
constexpr int kGapY = 6; // above and below each card

// Measuring and painting both take their fonts from these functions, so a text gets the room that
// was worked out for it.
QFont nameFont() { return Typography::font(TextStyle::Body, QFont::DemiBold); }
QFont cityFont() { return Typography::font(TextStyle::Caption); }
QFont activeFont() { return Typography::font(TextStyle::Caption); }
QFont joinFont() { return Typography::font(TextStyle::Caption, QFont::Bold); }

const QString kActive = QStringLiteral("Aktiv");
const QString kJoin = QStringLiteral("Beitreten");

// A card on the surface that draws its own rounded background.
class SearchCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(path, AppTheme::surface());
    }
};

} // namespace

// Takes the whole row and removes the gap itself, so callers pass option.rect unchanged. The size
// is the text in its own font plus padding. QRect::right() is the last column inside, hence the +
// 1: a row 400 wide from x 0 has right() 399, a text 60 wide makes a button of 60 + 2 * 18 = 96,
// and that button spans 290 to 385, 14 short of 399.
QRect GemeindeRow::markerRect(const QRect& row, bool active)
{
    const QFont font = active ? activeFont() : joinFont();
    const QFontMetrics metrics(font);
    const int padX = active ? 10 : 18;
    const int padY = active ? 5 : 10;
    const QSize size(metrics.horizontalAdvance(active ? kActive : kJoin) + 2 * padX, metrics.height() + 2 * padY);
    const QRect card = row.adjusted(0, kGapY, 0, -kGapY);
    return QRect(card.right() - kPad - size.width() + 1, card.center().y() - size.height() / 2, size.width(),
                 size.height());
}

QSize GemeindeRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const int text = QFontMetrics(nameFont()).height() + 4 + QFontMetrics(cityFont()).height();
    // The 20 is twice the button's padY of 10. The button's height counts for active rows too, so
    // a row keeps its height when it turns active. With font heights of 20 and 16 the text takes
    // 40, the button 36, and the row is 12 + 28 + 40 = 80 high.
    const int marker = QFontMetrics(joinFont()).height() + 20;
    return QSize(std::max(240, option.rect.width()), 2 * kGapY + 2 * kPad + std::max(text, marker));
}

void GemeindeRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool active = index.data(GemeindenState::ActiveRole).toBool();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(0, kGapY, 0, -kGapY);
    QPainterPath path;
    path.addRoundedRect(QRectF(card), 12, 12);
    painter->fillPath(path, AppTheme::surface());

    const QRect marker = markerRect(option.rect, active);
    QPainterPath markerPath;
    markerPath.addRoundedRect(QRectF(marker), 14, 14);
    if (active) {
        painter->fillPath(markerPath, AppTheme::withOpacity(AppTheme::primary(), 0.15));
        painter->setFont(activeFont());
        painter->setPen(AppTheme::primary());
        painter->drawText(marker, Qt::AlignCenter, kActive);
    } else {
        painter->fillPath(markerPath, AppTheme::primary());
        painter->setFont(joinFont());
        painter->setPen(Qt::white);
        painter->drawText(marker, Qt::AlignCenter, kJoin);
    }

    // The marker is placed first because the text gets what it leaves: with the card at x 0 and
    // the marker at 290 that is 290 - 12 - 14 = 264 pixels. Longer names and cities are cut with
    // an ellipsis.
    const int textWidth = marker.left() - 12 - (card.left() + kPad);
    const int nameHeight = QFontMetrics(nameFont()).height();
    const int cityHeight = QFontMetrics(cityFont()).height();
    int y = card.center().y() - (nameHeight + 4 + cityHeight) / 2;
    painter->setFont(nameFont());
    painter->setPen(AppTheme::textDark());
    painter->drawText(QRect(card.left() + kPad, y, textWidth, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(nameFont()).elidedText(index.data(GemeindenState::NameRole).toString(),
                                                          Qt::ElideRight, textWidth));
    y += nameHeight + 4;
    painter->setFont(cityFont());
    painter->setPen(AppTheme::textSecondary());
    painter->drawText(QRect(card.left() + kPad, y, textWidth, cityHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(cityFont()).elidedText(index.data(GemeindenState::CityRole).toString(),
                                                          Qt::ElideRight, textWidth));
    painter->restore();
}

// Turns a left release on the button of an inactive row into joinRequested. The mouse position and
// option.rect are both in viewport coordinates, so markerRect yields the rectangle that was
// painted. Returning true marks the release as handled; other events go to the base class.
bool GemeindeRow::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                              const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool active = index.data(GemeindenState::ActiveRole).toBool();
        if (mouse->button() == Qt::LeftButton && !active
            && markerRect(option.rect, false).contains(mouse->position().toPoint())) {
            emit joinRequested(index.data(GemeindenState::IdRole).toString());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

GemeindenView::GemeindenView(AuthService& auth, DatabaseService* database, QWidget* parent)
    : QWidget(parent)
    , m_state(new GemeindenState(auth, database, this))
{
    setWindowTitle(QStringLiteral("Gemeinden"));
    fillWithThemedBackground(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(ProfileUi::navigationBar(QStringLiteral("Gemeinden"), nullptr, nullptr));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(16);

    auto* search = new SearchCard;
    auto* searchLayout = new QHBoxLayout(search);
    searchLayout->setContentsMargins(12, 10, 12, 10);
    auto* glass = new QLabel;
    glass->setPixmap(Icons::pixmap(QStringLiteral("magnifyingglass"), AppTheme::textSecondary(), 16,
                                   glass->devicePixelRatioF()));
    searchLayout->addWidget(glass);
    m_search = new QLineEdit;
    m_search->setPlaceholderText(QStringLiteral("Gemeinde suchen..."));
    // Without its own frame and background the field blends into the rounded card behind it.
    m_search->setFrame(false);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    searchLayout->addWidget(m_search, 1);
    auto* searchHolder = new QHBoxLayout;
    searchHolder->setContentsMargins(16, 0, 16, 0);
    searchHolder->addWidget(search);
    column->addLayout(searchHolder);

    m_list = new QListView;
    // Neither setModel nor setItemDelegate takes ownership: the state belongs to this view and the
    // delegate to the list, through their parents.
    m_list->setModel(m_state);
    auto* row = new GemeindeRow(m_list);
    m_list->setItemDelegate(row);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Keeps the gaps between the cards clear, so the background of the view shows there.
    m_list->viewport()->setAutoFillBackground(false);
    auto* listHolder = new QHBoxLayout;
    listHolder->setContentsMargins(16, 0, 16, 0);
    listHolder->addWidget(m_list);
    column->addLayout(listHolder, 1);
    outer->addLayout(column, 1);

    connect(m_search, &QLineEdit::textChanged, m_state, &GemeindenState::setSearchText);
    connect(row, &GemeindeRow::joinRequested, m_state, &GemeindenState::joinChurchAction);
}

void GemeindenView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_state->loadChurchesData();
}

void GemeindenView::mousePressEvent(QMouseEvent* event)
{
    // A tap anywhere outside the field ends editing.
    if (m_search->hasFocus())
        m_search->clearFocus();
    // The base class ignores the press, so it travels on to the parent widget.
    QWidget::mousePressEvent(event);
}
