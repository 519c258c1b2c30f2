/*
 * Sets up the booking variant of the reservation form: it gives the shared sheet a new booking
 * state and accepts the dialog when that state signals reserved.
 */
#include "views/rooms/NewRoomReservationView.h"

#include "services/DatabaseService.h"

NewRoomReservationView::NewRoomReservationView(const QString& churchId, const QList<ChurchRoom>& rooms,
                                               DatabaseService& service, QWidget* parent)
    : ReservationSheet(Mode::New, new NewRoomReservationState(churchId, rooms, service), parent)
{
    // The cast in state() holds because this constructor passed that type to the base.
    connect(&state(), &NewRoomReservationState::reserved, this, &NewRoomReservationView::accept);
}

NewRoomReservationView::NewRoomReservationView(const QString& churchId, const QList<ChurchRoom>& rooms,
                                               QWidget* parent)
    : NewRoomReservationView(churchId, rooms, DatabaseService::shared(), parent)
{
}
