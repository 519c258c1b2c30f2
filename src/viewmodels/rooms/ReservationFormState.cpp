/*
 * Keeps what the forms for new and edited bookings share: period, texts, picked rooms and the
 * rules for confirming. Picking a room and confirming both ask the availability store, passing the
 * form's own event and booking ids. Changes in the store are passed on as changed(), so that views
 * ask again. appear() and disappear() start and stop the store.
 */
#include "viewmodels/rooms/ReservationFormState.h"

#include "services/DatabaseService.h"

#include <algorithm>

// --- State -------------------------------------------------------------------

QList<RoomReservation> confirmedBookings(const BookingDraft& draft, const QList<ChurchRoom>& rooms,
                                         const QSet<QString>& roomIds)
{
    // QSet has no fixed order, so the order of the bookings is not fixed either.
    QList<RoomReservation> bookings;
    for (const QString& roomId : roomIds) {
        const auto room = std::find_if(rooms.begin(), rooms.end(), [&](const ChurchRoom& r) { return r.id == roomId; });
        // An id with no room in the list gives no booking, as there is no room name to store with
        // it.
        if (room == rooms.end())
            continue;
        RoomReservation booking;
        booking.churchId = draft.churchId;
        booking.roomId = roomId;
        booking.roomName = room->name;
        booking.title = draft.title;
        booking.notes = draft.notes;
        booking.startDate = docdb::Timestamp::fromDateTime(draft.start);
        booking.endDate = docdb::Timestamp::fromDateTime(draft.end);
        booking.reservedBy = draft.reservedBy;
        booking.reservedByName = draft.reservedByName;
        booking.status = QStringLiteral("confirmed");
        booking.createdAt = docdb::Timestamp::fromDateTime(draft.createdAt);
        booking.eventId = draft.eventId;
        bookings.append(booking);
    }
    return bookings;
}

ReservationFormState::ReservationFormState(const QString& churchId, const QList<ChurchRoom>& rooms,
                                           DatabaseService& service, const QDateTime& start, const QDateTime& end,
                                           QObject* parent)
    : SheetState(parent)
    , m_service(service)
    , m_availability(&service.db())
    , m_churchId(churchId)
    , m_rooms(rooms)
    , m_start(start)
    , m_end(end)
{
    for (const ChurchRoom& room : m_rooms) {
        // Rows and the selection are keyed by id, so a room without one gets no row.
        if (room.id)
            m_rows.push_back({*room.id, room.name, false});
    }
    connect(&m_availability, &RoomAvailabilityStore::changed, this, &ReservationFormState::changed);
}

void ReservationFormState::setTitle(const QString& title)
{
    setField(m_title, title);
}

void ReservationFormState::setNotes(const QString& notes)
{
    setField(m_notes, notes);
}

void ReservationFormState::setStartDate(const QDateTime& picked)
{
    // The end does not follow the start. With a start at or after the end the form keeps both, and
    // canConfirm() is false.
    setField(m_start, RoomSheets::wholeMinute(picked));
}

void ReservationFormState::setEndDate(const QDateTime& picked)
{
    setField(m_end, RoomSheets::wholeMinute(picked));
}

bool ReservationFormState::isRoomEnabled(const QString& roomId) const
{
    // A picked room stays enabled even when a changed period makes it unavailable; otherwise it
    // could not be switched off.
    if (m_selectedRoomIds.contains(roomId))
        return true;
    // A room the congregation no longer lists can only be switched off.
    const bool missing = std::any_of(m_rows.begin(), m_rows.end(),
                                     [&](const RoomRow& row) { return row.id == roomId && row.missing; });
    return !missing && m_availability.canSelect(roomId, m_start, m_end, m_ownEventId, m_ownBookingIds);
}

void ReservationFormState::setRoomSelected(const QString& roomId, bool selected)
{
    // Calls that change nothing and calls during a save end here, so changed() is emitted only for
    // a real change.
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

bool ReservationFormState::selectedRoomsAreAvailable() const
{
    // True for an empty selection, so canConfirm() tests for that case itself.
    return std::all_of(m_selectedRoomIds.begin(), m_selectedRoomIds.end(), [this](const QString& id) {
        return m_availability.canSelect(id, m_start, m_end, m_ownEventId, m_ownBookingIds);
    });
}

bool ReservationFormState::canConfirm() const
{
    return selectedRoomsAreAvailable() && !m_title.trimmed().isEmpty() && m_start < m_end
        && (!m_selectedRoomIds.isEmpty() || m_mayBeWithoutRooms);
}

void ReservationFormState::appear()
{
    m_availability.watch(m_churchId);
}

void ReservationFormState::disappear()
{
    // Only the store is stopped; the texts, the period and the picked rooms stay.
    m_availability.stop();
}
