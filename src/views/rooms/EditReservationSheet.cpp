#include "views/rooms/EditReservationSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "services/DatabaseService.h"
#include "views/rooms/RoomAvailabilityLabel.h"

#include <QCheckBox>
#include <QDateTimeEdit>

#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

EditReservationState::EditReservationState(const RoomReservation& reservation, const QString& churchId,
                                           const QList<ChurchRoom>& rooms,
                                           const QList<RoomReservation>& allReservations, DatabaseService& service,
                                           QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_availability(&service.db())
    , m_reservation(reservation)
    , m_churchId(churchId)
    , m_rooms(rooms)
    , m_allReservations(allReservations)
    , m_title(reservation.title)
    , m_notes(reservation.notes)
    , m_startDate(reservation.startDate.toDateTime().toLocalTime())
    , m_endDate(reservation.endDate.toDateTime().toLocalTime())
{
    const QList<RoomReservation> members = group();
    for (const RoomReservation& r : members)
        m_selectedRoomIds.insert(r.roomId);
    QSet<QString> listed;
    for (const ChurchRoom& room : m_rooms) {
        if (!room.id)
            continue;
        m_rows.push_back({*room.id, room.name, false});
        listed.insert(*room.id);
    }
    // Rooms of the group that the congregation no longer lists keep a row,
    // so that they can be switched off and the rest of the group saved.
    for (const RoomReservation& r : members) {
        if (r.roomId.isEmpty() || listed.contains(r.roomId))
            continue;
        listed.insert(r.roomId);
        m_rows.push_back({r.roomId, r.roomName, true});
    }
    connect(&m_availability, &RoomAvailabilityStore::changed, this, &EditReservationState::changed);
}

QList<RoomReservation> EditReservationState::group() const
{
    QList<RoomReservation> members;
    const QString key = m_reservation.seriesKey();
    for (const RoomReservation& r : m_allReservations) {
        if (r.seriesKey() == key)
            members.append(r);
    }
    return members;
}

QSet<QString> EditReservationState::excludedIds() const
{
    QSet<QString> ids;
    for (const RoomReservation& r : group()) {
        if (r.id)
            ids.insert(*r.id);
    }
    return ids;
}

void EditReservationState::setTitle(const QString& title)
{
    if (m_isSaving || title == m_title)
        return;
    m_title = title;
    emit changed();
}

void EditReservationState::setNotes(const QString& notes)
{
    if (m_isSaving || notes == m_notes)
        return;
    m_notes = notes;
    emit changed();
}

void EditReservationState::setStartDate(const QDateTime& picked)
{
    const QDateTime start = RoomSheets::wholeMinute(picked);
    if (m_isSaving || start == m_startDate)
        return;
    m_startDate = start;
    emit changed();
}

void EditReservationState::setEndDate(const QDateTime& picked)
{
    const QDateTime end = RoomSheets::wholeMinute(picked);
    if (m_isSaving || end == m_endDate)
        return;
    m_endDate = end;
    emit changed();
}

bool EditReservationState::isRoomEnabled(const QString& roomId) const
{
    if (m_selectedRoomIds.contains(roomId))
        return true;
    // A room the congregation no longer lists can only be switched off.
    const bool missing = std::any_of(m_rows.begin(), m_rows.end(),
                                     [&](const RoomRow& row) { return row.id == roomId && row.missing; });
    return !missing && m_availability.canSelect(roomId, m_startDate, m_endDate, m_reservation.eventId, excludedIds());
}

void EditReservationState::setRoomSelected(const QString& roomId, bool selected)
{
    if (m_isSaving || roomId.isEmpty() || selected == m_selectedRoomIds.contains(roomId))
        return;
    if (!selected)
        m_selectedRoomIds.remove(roomId);
    else if (isRoomEnabled(roomId))
        m_selectedRoomIds.insert(roomId);
    else
        return;
    emit changed();
}

void EditReservationState::clearSaveError()
{
    if (!m_saveError)
        return;
    m_saveError.reset();
    emit changed();
}

bool EditReservationState::selectedRoomsAreAvailable() const
{
    const QSet<QString> excluded = excludedIds();
    for (const QString& id : m_selectedRoomIds) {
        if (!m_availability.canSelect(id, m_startDate, m_endDate, m_reservation.eventId, excluded))
            return false;
    }
    return true;
}

bool EditReservationState::canSave() const
{
    return selectedRoomsAreAvailable() && !m_title.trimmed().isEmpty() && m_startDate < m_endDate
        && (!m_selectedRoomIds.isEmpty() || m_reservation.eventId.has_value());
}

void EditReservationState::appear()
{
    m_availability.watch(m_churchId);
}

void EditReservationState::disappear()
{
    m_availability.stop();
}

void EditReservationState::saveChanges()
{
    if (m_isSaving || !selectedRoomsAreAvailable())
        return;
    if (!m_reservation.id)
        return;
    m_isSaving = true;
    emit changed();
    RoomReservation edited = m_reservation;
    edited.title = m_title.trimmed();
    edited.notes = m_notes;
    edited.startDate = docdb::Timestamp::fromDateTime(m_startDate);
    edited.endDate = docdb::Timestamp::fromDateTime(m_endDate);
    edited.bookingGroupId.reset();
    QPointer<EditReservationState> self(this);
    m_service.replaceReservationRooms(edited, m_selectedRoomIds, [self](const std::optional<AppError>& error) {
        if (!self)
            return;
        self->m_isSaving = false;
        if (error)
            self->m_saveError = error->localizedDescription();
        emit self->changed();
        if (!error)
            emit self->saved();
    });
}

// --- Sheet -------------------------------------------------------------------

EditReservationSheet::EditReservationSheet(const RoomReservation& reservation, const QString& churchId,
                                           const QList<ChurchRoom>& rooms,
                                           const QList<RoomReservation>& allReservations, DatabaseService& service,
                                           QWidget* parent)
    : GuardedSheet(parent)
    , m_state(new EditReservationState(reservation, churchId, rooms, allReservations, service, this))
{
    setWindowTitle(QStringLiteral("Reservierung bearbeiten"));
    setLocale(QLocale(QStringLiteral("de_DE")));
    setBusyCheck([this] { return m_state->isSaving(); });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = RoomSheets::sheetBar(QStringLiteral("Reservierung bearbeiten"), QStringLiteral("Abbrechen"),
                                 QStringLiteral("Speichern"));
    outer->addWidget(m_bar.widget);
    QVBoxLayout* column = RoomSheets::scrollColumn(this, outer);
    m_content = column->parentWidget();

    QVBoxLayout* roomSection = RoomSheets::addSection(column, QStringLiteral("Raum"));
    if (!m_state->hasRooms()) {
        roomSection->addWidget(makeLabel(QStringLiteral("Keine Räume verfügbar"),
                                         Typography::font(TextStyle::Caption), TextRole::Secondary));
    }
    for (const auto& info : m_state->roomRows()) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        auto* text = new QVBoxLayout;
        text->setSpacing(4);
        text->addWidget(makeLabel(info.name, Typography::font(TextStyle::Body)));
        auto* label = new RoomAvailabilityLabel(m_state->availability(), info.id);
        text->addWidget(label);
        layout->addLayout(text, 1);
        auto* toggle = new QCheckBox;
        toggle->setAccessibleName(info.name);
        layout->addWidget(toggle, 0, Qt::AlignVCenter);
        roomSection->addWidget(row);
        const QString id = info.id;
        connect(toggle, &QCheckBox::toggled, m_state, [this, id](bool on) { m_state->setRoomSelected(id, on); });
        m_rows.push_back({id, toggle, label});
    }
    if (reservation.eventId) {
        roomSection->addWidget(makeLabel(QStringLiteral("Änderungen gelten auch für den zugehörigen Termin."),
                                         Typography::font(TextStyle::Caption), TextRole::Secondary));
    }

    QVBoxLayout* details = RoomSheets::addSection(column, QStringLiteral("Details"));
    QLineEdit* title = RoomSheets::lineField(QStringLiteral("Titel"));
    title->setText(m_state->title());
    details->addWidget(title);
    QPlainTextEdit* notes = RoomSheets::textArea(QStringLiteral("Notizen (optional)"), 3, 6);
    notes->setPlainText(m_state->notes());
    details->addWidget(notes);

    QVBoxLayout* period = RoomSheets::addSection(column, QStringLiteral("Zeitraum"));
    QDateTimeEdit* start = RoomSheets::dateTimePicker(m_state->startDate());
    QDateTimeEdit* end = RoomSheets::dateTimePicker(m_state->endDate());
    m_startPicker = start;
    m_endPicker = end;
    period->addWidget(RoomSheets::pickerRow(QStringLiteral("Beginn"), start));
    period->addWidget(RoomSheets::pickerRow(QStringLiteral("Ende"), end));

    m_hint = RoomSheets::redHint(EditReservationState::unavailableHint);
    column->addWidget(m_hint);
    column->addStretch();

    RoomSheets::bindLineEdit(title, m_state, [this](const QString& t) { m_state->setTitle(t); });
    RoomSheets::bindTextArea(notes, m_state, [this](const QString& t) { m_state->setNotes(t); });
    connect(start, &QDateTimeEdit::dateTimeChanged, m_state, &EditReservationState::setStartDate);
    connect(end, &QDateTimeEdit::dateTimeChanged, m_state, &EditReservationState::setEndDate);
    connect(m_bar.cancel, &QPushButton::clicked, this, &EditReservationSheet::reject);
    connect(m_bar.confirm, &QPushButton::clicked, m_state, &EditReservationState::saveChanges);
    connect(m_state, &EditReservationState::changed, this, &EditReservationSheet::refresh);
    connect(m_state, &EditReservationState::saved, this, &EditReservationSheet::accept);
    applyDesktopSheetSize(this, 560, 680);
    refresh();
}

EditReservationSheet::EditReservationSheet(const RoomReservation& reservation, const QString& churchId,
                                           const QList<ChurchRoom>& rooms,
                                           const QList<RoomReservation>& allReservations, QWidget* parent)
    : EditReservationSheet(reservation, churchId, rooms, allReservations, DatabaseService::shared(), parent)
{
}

void EditReservationSheet::showEvent(QShowEvent* event)
{
    GuardedSheet::showEvent(event);
    if (!m_state->availability().isWatching())
        m_state->appear();
}

void EditReservationSheet::hideEvent(QHideEvent* event)
{
    GuardedSheet::hideEvent(event);
    m_state->disappear();
}

void EditReservationSheet::refresh()
{
    const QSet<QString> excluded = m_state->excludedIds();
    for (const Row& row : m_rows) {
        const QSignalBlocker block(row.toggle);
        row.toggle->setChecked(m_state->selectedRoomIds().contains(row.id));
        row.toggle->setEnabled(m_state->isRoomEnabled(row.id));
        row.label->setExclusions(m_state->reservation().eventId, excluded);
        row.label->setPeriod(m_state->startDate(), m_state->endDate());
    }
    for (auto [picker, value] :
         {std::pair{m_startPicker, m_state->startDate()}, std::pair{m_endPicker, m_state->endDate()}}) {
        if (picker->dateTime() != value) {
            const QSignalBlocker block(picker);
            picker->setDateTime(value);
        }
    }
    const bool saving = m_state->isSaving();
    m_content->setEnabled(!saving);
    m_bar.cancel->setEnabled(!saving);
    m_bar.confirm->setVisible(!saving);
    m_bar.busy->setVisible(saving);
    m_bar.confirm->setEnabled(m_state->canSave());
    m_hint->setVisible(!m_state->selectedRoomsAreAvailable());
    if (m_state->saveError() && !m_alertOpen)
        QTimer::singleShot(0, this, &EditReservationSheet::showSaveError);
}

void EditReservationSheet::showSaveError()
{
    if (!m_state->saveError() || m_alertOpen)
        return;
    m_alertOpen = true;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Reservierung nicht gespeichert"),
                                *m_state->saveError(), QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this] {
        m_alertOpen = false;
        m_state->clearSaveError();
    });
    box->open();
}
