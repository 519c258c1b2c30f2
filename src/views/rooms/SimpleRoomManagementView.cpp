/*
 * Shows a congregation's rooms and opens the editor for adding or changing one. The service's
 * listener delivers whole lists to the model, which replaces its rows from the event loop and
 * emits roomsChanged; the sheet then switches between the empty state and the list. Rows are
 * painted by a delegate, so the edit button is a computed rectangle shared by painting and hit
 * testing. The editor reports nothing back to this sheet: changed rooms appear when the listener
 * delivers its next list.
 */
#include "views/rooms/SimpleRoomManagementView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/utilities/MacWindowCommands.h"
#include "services/DatabaseService.h"
#include "views/components/AppEmptyState.h"
#include "views/components/Controls.h"
#include "views/rooms/AddEditRoomView.h"

#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

// --- Model -------------------------------------------------------------------

RoomManagementModel::RoomManagementModel(DatabaseService& service, QObject* parent)
    : QAbstractListModel(parent)
    , m_service(service)
{
}

RoomManagementModel::RoomManagementModel(QObject* parent)
    : RoomManagementModel(DatabaseService::shared(), parent)
{
}

// The listener's callback leads back to this model, so it is removed before the members go.
RoomManagementModel::~RoomManagementModel()
{
    m_listener.remove();
}

// The former listener is removed first, so that two of them never feed the same list. Delivery is
// queued, so even rooms answered during this call reach setRooms() only after start() has
// returned.
void RoomManagementModel::start(const QString& churchId)
{
    m_listener.remove();
    // A callback may still be waiting in the event loop when the model goes, so it holds a
    // QPointer instead of this.
    QPointer<RoomManagementModel> self(this);
    m_listener = m_service.listenToChurchRooms(churchId, [self](const QList<ChurchRoom>& rooms) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, rooms] {
                if (self)
                    self->setRooms(rooms);
            },
            Qt::QueuedConnection);
    });
}

// Replaces the rows in one reset without comparing old and new, so an identical list also resets
// the view and emits the signal. roomsChanged follows endResetModel(), when the view and rooms()
// agree again.
void RoomManagementModel::setRooms(const QList<ChurchRoom>& rooms)
{
    beginResetModel();
    m_rooms = rooms;
    endResetModel();
    emit roomsChanged();
}

// The list is flat: a valid parent is a room, and a room has no children.
int RoomManagementModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rooms.size());
}

// A row past the end or a role not listed gets an empty QVariant. RoomRole hands the delegate a
// copy of the whole room, which needs ChurchRoom to be declared as a metatype.
QVariant RoomManagementModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rooms.size())
        return {};
    const ChurchRoom& room = m_rooms[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return room.name;
    case RoomRole:
        return QVariant::fromValue(room);
    default:
        return {};
    }
}

// --- Row ---------------------------------------------------------------------

namespace {

constexpr int kPadding = 12; // inside the row's card
constexpr int kGap = 8;
// Half of it lies above a card and half below, 3 + 3 pixels between neighbours.
constexpr int kSpacing = 6; // between rows

// Fetched on each call: a constant at namespace level would be built before the application object
// exists, which QFont needs.
QFont nameFont() { return Typography::font(TextStyle::Headline); }
QFont detailsFont() { return Typography::font(TextStyle::Subheadline); }
QFont captionFont() { return Typography::font(TextStyle::Caption); }
const QString kEdit = QStringLiteral("Bearbeiten");

QString capacityText(int64_t capacity)
{
    return QStringLiteral("Bis zu %1 Personen").arg(capacity);
}

} // namespace

RoomRow::RoomRow(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

// QRect::right() is the last pixel inside, hence the + 1. In a row at 0, 0 that is 400 wide, a
// button 60 wide starts at 399 - 12 - 60 + 1 = 328 and ends at 387, leaving the 12 pixels of
// padding. Its top is 0 + 3 + 12 = 15, level with the name.
QRect RoomRow::editButtonRect(const QRect& row)
{
    const QFontMetrics metrics(detailsFont());
    const int width = metrics.horizontalAdvance(kEdit) + 8;
    const int height = QFontMetrics(nameFont()).height();
    return QRect(row.right() - kPadding - width + 1, row.top() + kSpacing / 2 + kPadding, width, height);
}

// Adds up the parts paint() draws, so both must change together or rows overlap or cut off text.
// With a name height of 20 and a caption height of 14, a room without details needs 6 + 24 + 20 =
// 50 pixels, or 50 + 8 + 14 = 72 with a capacity.
QSize RoomRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ChurchRoom room = index.data(RoomManagementModel::RoomRole).value<ChurchRoom>();
    // The floor of 200 keeps the wrapping width positive when the option comes with an empty
    // rectangle.
    const int width = std::max(200, option.rect.width());
    const int textWidth = width - 2 * kPadding;
    int height = kSpacing + 2 * kPadding + QFontMetrics(nameFont()).height();
    if (!room.details.isEmpty()) {
        // 10000 is only a generous limit; the answer is the height the wrapped text really takes.
        const QRect bounds = QFontMetrics(detailsFont())
                                 .boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, room.details);
        height += kGap + bounds.height();
    }
    // Tests whether a capacity is present, not its value, so a stored 0 still gets its line.
    if (room.capacity)
        height += kGap + QFontMetrics(captionFont()).height();
    return QSize(width, height);
}

void RoomRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ChurchRoom room = index.data(RoomManagementModel::RoomRole).value<ChurchRoom>();
    // The view uses one painter for its rows, so pen, font and hints must be put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(0, kSpacing / 2, 0, -kSpacing / 2);
    QPainterPath path;
    path.addRoundedRect(QRectF(card), 12, 12);
    painter->fillPath(path, AppTheme::elevatedSurface());
    painter->setPen(QPen(AppTheme::withOpacity(AppTheme::separator(), 0.5), 0.5));
    painter->drawPath(path);

    const QRect edit = editButtonRect(option.rect);
    QRect text = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const int nameHeight = QFontMetrics(nameFont()).height();
    painter->setFont(nameFont());
    painter->setPen(AppTheme::textDark());
    // The name stops one gap before the button and is shortened with an ellipsis: from 12 to a
    // button at 328 it has 328 - 12 - 8 = 308 pixels.
    const QRect nameRect(text.left(), text.top(), edit.left() - text.left() - kGap, nameHeight);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(nameFont()).elidedText(room.name, Qt::ElideRight, nameRect.width()));
    painter->setFont(detailsFont());
    painter->setPen(AppTheme::accent());
    painter->drawText(edit, Qt::AlignRight | Qt::AlignVCenter, kEdit);
    // y moves down the card; each optional part adds its gap first, in the order and sizes
    // sizeHint() counts.
    int y = text.top() + nameHeight;
    if (!room.details.isEmpty()) {
        y += kGap;
        const QRect bounds = QFontMetrics(detailsFont())
                                 .boundingRect(QRect(0, 0, text.width(), 10000), Qt::TextWordWrap, room.details);
        painter->setPen(AppTheme::textSecondary());
        painter->drawText(QRect(text.left(), y, text.width(), bounds.height()), Qt::TextWordWrap, room.details);
        y += bounds.height();
    }
    if (room.capacity) {
        y += kGap;
        const int h = QFontMetrics(captionFont()).height();
        // The symbol is centred on the caption line: at a line height of 16 it starts 2 pixels
        // down. The text begins 16 pixels in, 4 after the symbol. The pixmap is requested at the
        // device's pixel ratio to stay sharp on dense screens.
        painter->drawPixmap(QRect(text.left(), y + (h - 12) / 2, 12, 12),
                            Icons::pixmap(QStringLiteral("person.2"), AppTheme::textSecondary(), 12,
                                          painter->device() ? painter->device()->devicePixelRatioF() : 1.0));
        painter->setFont(captionFont());
        painter->setPen(AppTheme::textSecondary());
        painter->drawText(QRect(text.left() + 16, y, text.width() - 16, h), Qt::AlignLeft | Qt::AlignVCenter,
                          capacityText(*room.capacity));
    }
    painter->restore();
}

// The button exists only as paint, so a click is recognised by testing the release position
// against the rectangle paint() used. Returning true marks the event as handled; other events keep
// the default behaviour.
bool RoomRow::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                          const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && editButtonRect(option.rect).contains(mouse->position().toPoint())) {
            emit editRequested(index.data(RoomManagementModel::RoomRole).value<ChurchRoom>());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// --- Screen ------------------------------------------------------------------

SimpleRoomManagementView::SimpleRoomManagementView(const QString& churchId, DatabaseService& service,
                                                   QWidget* parent)
    : QDialog(parent)
    , m_churchId(churchId)
    , m_service(service)
    , m_model(new RoomManagementModel(service, this))
{
    setWindowTitle(QStringLiteral("Raumverwaltung"));
    fillWithThemedBackground(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget;
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 12, 16, 8);
    auto* add = new QPushButton(Icons::icon(QStringLiteral("plus"), AppTheme::accent()), QString());
    add->setFlat(true);
    add->setIconSize(QSize(20, 20));
    // The button shows only a symbol, so screen readers depend on this name.
    add->setAccessibleName(QStringLiteral("Raum hinzufügen"));
    add->setStyleSheet(QStringLiteral("QPushButton { border: none; }"));
    barLayout->addWidget(add);
    barLayout->addStretch();
    barLayout->addWidget(makeLabel(QStringLiteral("Raumverwaltung"), Typography::font(TextStyle::Headline)));
    barLayout->addStretch();
    auto* done = new QPushButton(QStringLiteral("Fertig"));
    done->setFlat(true);
    done->setFont(Typography::font(TextStyle::Headline));
    done->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }").arg(AppTheme::accent().name()));
    barLayout->addWidget(done);
    outer->addWidget(bar);

    m_stack = new QStackedWidget;
    auto* empty = new AppEmptyState(QStringLiteral("building.2"), QStringLiteral("Noch keine Räume vorhanden"),
                                    QStringLiteral("Füge Räume hinzu, um sie für Reservierungen zu nutzen"));
    auto* emptyHolder = new QWidget;
    auto* emptyLayout = new QVBoxLayout(emptyHolder);
    emptyLayout->setContentsMargins(20, 20, 20, 20);
    // Stretches of 1 above and 2 below place the empty state a third of the way down the free
    // height.
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(empty, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(2);
    // The order of adding matters: refresh() expects the empty state at index 0 and the list at
    // index 1.
    m_stack->addWidget(emptyHolder);
    m_list = new QListView;
    m_list->setModel(m_model);
    // A view does not take ownership of its delegate, so the list is made its parent.
    auto* row = new RoomRow(m_list);
    m_list->setItemDelegate(row);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows differ in height with their details and capacity. Adjust lays them out again on
    // resizing, since the wrapping depends on the width.
    m_list->setUniformItemSizes(false);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->viewport()->setAutoFillBackground(false);
    auto* listHolder = new QWidget;
    auto* holderLayout = new QVBoxLayout(listHolder);
    holderLayout->setContentsMargins(20, 4, 20, 16);
    holderLayout->addWidget(m_list);
    m_stack->addWidget(listHolder);
    outer->addWidget(m_stack, 1);

    connect(done, &QPushButton::clicked, this, &SimpleRoomManagementView::accept);
    connect(add, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
    connect(row, &RoomRow::editRequested, this, [this](const ChurchRoom& room) { openEditor(room); });
    connect(m_model, &RoomManagementModel::roomsChanged, this, &SimpleRoomManagementView::refresh);
    applyDesktopSheetSize(this, 560, 640);
    // Starts after the connections are made, so that no delivery goes unnoticed. The first list
    // comes through the event loop, so refresh() shows the empty state until then.
    m_model->start(churchId);
    refresh();
}

SimpleRoomManagementView::SimpleRoomManagementView(const QString& churchId, QWidget* parent)
    : SimpleRoomManagementView(churchId, DatabaseService::shared(), parent)
{
}

void SimpleRoomManagementView::refresh()
{
    m_stack->setCurrentIndex(m_model->rooms().isEmpty() ? 0 : 1);
}

// Each call builds a new editor, and nullopt stands for a new room. A presenter receives the
// editor before it is shown and then has to see to its closing, as WA_DeleteOnClose acts only on
// that.
void SimpleRoomManagementView::openEditor(const std::optional<ChurchRoom>& room)
{
    auto* editor = new AddEditRoomView(m_churchId, room, m_service, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    if (m_present) {
        m_present(editor);
        return;
    }
    // open() returns at once, so the list goes on receiving rooms behind the editor.
    editor->open();
}
