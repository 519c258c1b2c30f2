/*
 * Shows one reservation read-only and offers editing and deleting to users who may manage it. The
 * constructor builds the widgets with empty labels, and showTexts fills them from the state, once
 * at the start and again whenever the state signals changed. Deleting runs from the button through
 * a confirmation to the state, whose deleted signal then closes the sheet. Editing opens a second
 * sheet on top, fed with what the state holds at that moment.
 */
#include "views/rooms/ReservationDetailSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "services/DatabaseService.h"
#include "views/rooms/EditReservationSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Builds an icon-and-text line and hands back two things: the row as return value and its empty
// text label through the reference parameter, so that showTexts can fill it later. The row has no
// parent yet; the caller must add it to a layout, which then takes it over.
QWidget* symbolRow(const QString& symbol, QLabel*& label)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(symbol, AppTheme::textDark(), 14));
    icon->setFixedWidth(18);
    // Top alignment keeps the icon beside the first line when the text wraps.
    layout->addWidget(icon, 0, Qt::AlignTop);
    label = makeLabel(QString(), Typography::font(TextStyle::Subheadline));
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

// The state is created with this sheet as parent, so it lives as long as the sheet and needs no
// delete. Widgets are built in an order that matters: every label that showTexts touches has to
// exist before its first call.
ReservationDetailSheet::ReservationDetailSheet(const RoomReservation& reservation, const QString& churchId,
                                               const QList<ChurchRoom>& rooms,
                                               const QList<RoomReservation>& allReservations,
                                               const QString& currentUserId, bool isAdmin, bool canReserveRooms,
                                               DatabaseService& service, QWidget* parent)
    : GuardedSheet(parent)
    , m_state(new ReservationDetailState(reservation, churchId, rooms, allReservations, currentUserId, isAdmin,
                                         canReserveRooms, service, this))
{
    setWindowTitle(QStringLiteral("Reservierungsdetails"));
    setLocale(QLocale(QStringLiteral("de_DE")));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    RoomSheets::SheetBar bar =
        RoomSheets::sheetBar(QStringLiteral("Reservierungsdetails"), QStringLiteral("Schließen"), QString());
    outer->addWidget(bar.widget);
    connect(bar.cancel, &QPushButton::clicked, this, &ReservationDetailSheet::reject);
    QVBoxLayout* column = RoomSheets::scrollColumn(this, outer);

    QVBoxLayout* details = RoomSheets::addSection(column, QStringLiteral("Reservierungsdetails"));
    details->setSpacing(8);
    m_title = makeLabel(QString(), Typography::font(TextStyle::Title2, QFont::DemiBold));
    m_title->setWordWrap(true);
    details->addWidget(m_title);
    auto* period = new QWidget;
    auto* periodRow = new QHBoxLayout(period);
    periodRow->setContentsMargins(0, 0, 0, 0);
    periodRow->setSpacing(6);
    auto* calendar = new QLabel;
    calendar->setPixmap(Icons::pixmap(QStringLiteral("calendar"), AppTheme::textSecondary(), 12));
    periodRow->addWidget(calendar);
    m_period = makeLabel(QString(), Typography::font(TextStyle::Subheadline), TextRole::Secondary);
    periodRow->addWidget(m_period, 1);
    details->addWidget(period);

    QVBoxLayout* info = RoomSheets::addSection(column, QStringLiteral("Informationen"));
    info->addWidget(symbolRow(QStringLiteral("building.2"), m_rooms));
    info->addWidget(symbolRow(QStringLiteral("clock"), m_duration));
    info->addWidget(symbolRow(QStringLiteral("person"), m_reservedBy));
    // Heading and text share one container, so hiding it when there are no notes leaves no
    // orphaned heading.
    m_notes = new QWidget;
    auto* notes = new QVBoxLayout(m_notes);
    notes->setContentsMargins(0, 0, 0, 0);
    notes->setSpacing(4);
    notes->addWidget(makeLabel(QStringLiteral("Notizen:"), Typography::font(TextStyle::Caption), TextRole::Secondary));
    m_notesText = makeLabel(QString(), Typography::font(TextStyle::Subheadline));
    m_notesText->setWordWrap(true);
    notes->addWidget(m_notesText);
    info->addWidget(m_notes);
    // The changed signal only reports later changes, so the first fill has to be done by hand. It
    // comes after m_notes was added to its section, because making a widget visible while it has
    // no parent would open it as a separate window.
    showTexts();
    connect(m_state, &ReservationDetailState::changed, this, &ReservationDetailSheet::showTexts);

    // The permission is read once, while building. If it is not given, the buttons are not created
    // at all and m_manage stays null, which is what showsManageButtons reports; a later change of
    // the permission would not add or remove them.
    if (m_state->canManage()) {
        QVBoxLayout* actions = RoomSheets::addSection(column, QString());
        // addSection returns the layout, so the widget that carries it is reached through
        // parentWidget.
        m_manage = actions->parentWidget();
        auto* edit = new QPushButton(Icons::icon(QStringLiteral("pencil"), AppTheme::accent()),
                                     QStringLiteral("Reservierung bearbeiten"));
        edit->setFlat(true);
        edit->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: none; }")
                                .arg(AppTheme::accent().name()));
        auto* remove = new QPushButton(Icons::icon(QStringLiteral("trash"), AppTheme::system(SystemColor::Red)),
                                       QStringLiteral("Löschen"));
        remove->setFlat(true);
        remove->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: none; }")
                                  .arg(AppTheme::system(SystemColor::Red).name()));
        actions->addWidget(edit);
        actions->addWidget(remove);
        connect(edit, &QPushButton::clicked, this, &ReservationDetailSheet::openEditSheet);
        connect(remove, &QPushButton::clicked, this, &ReservationDetailSheet::confirmDelete);
        // The button follows isDeleting at each change, which keeps it from starting a second
        // deletion while one is reported as running. Passing the button as context object ends the
        // connection when the button is destroyed.
        connect(m_state, &ReservationDetailState::changed, remove,
                [this, remove] { remove->setEnabled(!m_state->isDeleting()); });
    }
    column->addStretch();
    // The sheet closes on the state's signal and not on the click, so it stays open until the
    // deletion is reported.
    connect(m_state, &ReservationDetailState::deleted, this, &ReservationDetailSheet::accept);
    applyDesktopSheetSize(this, 520, 600);
}

ReservationDetailSheet::ReservationDetailSheet(const RoomReservation& reservation, const QString& churchId,
                                               const QList<ChurchRoom>& rooms,
                                               const QList<RoomReservation>& allReservations,
                                               const QString& currentUserId, bool isAdmin, bool canReserveRooms,
                                               QWidget* parent)
    : ReservationDetailSheet(reservation, churchId, rooms, allReservations, currentUserId, isAdmin,
                             canReserveRooms, DatabaseService::shared(), parent)
{
}

// Reads everything anew from the state, so it can be called any number of times and keeps no copy
// that could go stale. Title and notes come straight from the reservation; the other texts are
// composed by the state.
void ReservationDetailSheet::showTexts()
{
    const RoomReservation& reservation = m_state->reservation();
    m_title->setText(reservation.title);
    m_period->setText(m_state->periodText());
    m_rooms->setText(m_state->roomNames());
    m_duration->setText(m_state->durationText());
    m_reservedBy->setText(m_state->reservedByText());
    m_notesText->setText(reservation.notes);
    m_notes->setVisible(!reservation.notes.isEmpty());
}

// Blocks in exec until the user answers. The result is decided by comparing the clicked button
// with the delete button, so cancelling or dismissing the box with Escape leaves the reservation
// alone. After a confirmation this method only starts the deletion; closing the sheet is left to
// the deleted signal.
void ReservationDetailSheet::confirmDelete()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Reservierung löschen"),
                    QStringLiteral("Möchtest du diese Reservierung wirklich löschen?"), QMessageBox::NoButton, this);
    box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    QPushButton* confirm = box.addButton(QStringLiteral("Löschen"), QMessageBox::DestructiveRole);
    box.exec();
    if (box.clickedButton() == confirm)
        m_state->deleteReservation();
}

// Passes the state's current values, not the arguments this sheet was once built with. Unlike the
// confirmation box, open returns at once, so the edit sheet has to live on the heap;
// WA_DeleteOnClose frees it when it closes, and otherwise it goes with this sheet, its parent.
void ReservationDetailSheet::openEditSheet()
{
    auto* sheet = new EditReservationSheet(m_state->reservation(), m_state->churchId(), m_state->rooms(),
                                           m_state->allReservations(), m_state->service(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}
