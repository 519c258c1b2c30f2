/*
 * Sets up the edit variant of the reservation form: it gives the shared sheet a newly allocated
 * edit state for one reservation and closes the dialog as accepted once that state signals saved.
 */
#include "views/rooms/EditReservationSheet.h"

#include "services/DatabaseService.h"

EditReservationSheet::EditReservationSheet(const RoomReservation& reservation, const QString& churchId,
                                           const QList<ChurchRoom>& rooms,
                                           const QList<RoomReservation>& allReservations, DatabaseService& service,
                                           QWidget* parent)
    : ReservationSheet(Mode::Edit,
                       new EditReservationState(reservation, churchId, rooms, allReservations, service), parent)
{
    // The base constructor has already made the state a child of this sheet, and the cast in
    // state() holds because that same object was passed in.
    connect(&state(), &EditReservationState::saved, this, &EditReservationSheet::accept);
}

EditReservationSheet::EditReservationSheet(const RoomReservation& reservation, const QString& churchId,
                                           const QList<ChurchRoom>& rooms,
                                           const QList<RoomReservation>& allReservations, QWidget* parent)
    : EditReservationSheet(reservation, churchId, rooms, allReservations, DatabaseService::shared(), parent)
{
}
