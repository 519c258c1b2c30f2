/*
 * Loads a whole booking group into the shared form and hands it back to the service as one booking
 * plus a set of room ids. The constructor finds the group by series key, preselects its rooms and
 * records its booking ids, which the base class passes to its availability checks. The group is
 * taken once from the given list, so later bookings do not join it.
 */
#include "viewmodels/rooms/EditReservationState.h"

#include "services/DatabaseService.h"

#include <QPointer>

EditReservationState::EditReservationState(const RoomReservation& reservation, const QString& churchId,
                                           const QList<ChurchRoom>& rooms,
                                           const QList<RoomReservation>& allReservations, DatabaseService& service,
                                           QObject* parent)
    : ReservationFormState(churchId, rooms, service, reservation.startDate.toDateTime().toLocalTime(),
                           reservation.endDate.toDateTime().toLocalTime(), parent)
    , m_reservation(reservation)
{
    m_title = reservation.title;
    m_notes = reservation.notes;
    m_ownEventId = reservation.eventId;
    // A booking that belongs to an event may lose all its rooms; otherwise canConfirm() asks for
    // at least one.
    m_mayBeWithoutRooms = reservation.eventId.has_value();
    const QList<RoomReservation> members = group(allReservations);
    QSet<QString> listed;
    for (const RoomRow& row : m_rows)
        listed.insert(row.id);
    for (const RoomReservation& r : members) {
        m_selectedRoomIds.insert(r.roomId);
        if (r.id)
            m_ownBookingIds.insert(*r.id);
    }
    // Rooms of the group that the congregation no longer lists keep a row,
    // so that they can be switched off and the rest of the group saved.
    for (const RoomReservation& r : members) {
        if (r.roomId.isEmpty() || listed.contains(r.roomId))
            continue;
        // Marking the id as listed also keeps two bookings of the same room from making two rows.
        listed.insert(r.roomId);
        m_rows.push_back({r.roomId, r.roomName, true});
    }
}

QList<RoomReservation> EditReservationState::group(const QList<RoomReservation>& allReservations) const
{
    QList<RoomReservation> members;
    const QString key = m_reservation.seriesKey();
    for (const RoomReservation& r : allReservations) {
        if (r.seriesKey() == key)
            members.append(r);
    }
    return members;
}

void EditReservationState::saveChanges()
{
    // With no room picked the availability check is true, which lets an event's booking be saved
    // without rooms.
    if (m_isSaving || !selectedRoomsAreAvailable())
        return;
    if (!m_reservation.id)
        return;
    beginSave();
    // A copy is edited, so m_reservation keeps its old values and group id whatever the outcome.
    RoomReservation edited = m_reservation;
    edited.title = m_title.trimmed();
    edited.notes = m_notes;
    edited.startDate = docdb::Timestamp::fromDateTime(m_start);
    edited.endDate = docdb::Timestamp::fromDateTime(m_end);
    edited.bookingGroupId.reset();
    QPointer<EditReservationState> self(this);
    m_service.replaceReservationRooms(edited, m_selectedRoomIds, [self](const std::optional<AppError>& error) {
        if (self && self->finishSave(error))
            emit self->saved();
    });
}
