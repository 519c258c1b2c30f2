#pragma once

#include "models/ChurchRoom.h"
#include "models/RoomReservation.h"
#include "viewmodels/rooms/EditReservationState.h"
#include "views/rooms/ReservationForm.h"

#include <QList>
#include <QString>

class DatabaseService;

// The sheet of the edit; shows "Reservierung nicht gespeichert" with the
// service's text when a save fails, and closes itself after a save.
class EditReservationSheet : public ReservationSheet {
    Q_OBJECT
public:
    EditReservationSheet(const RoomReservation& reservation, const QString& churchId, const QList<ChurchRoom>& rooms,
                         const QList<RoomReservation>& allReservations, DatabaseService& service,
                         QWidget* parent = nullptr);
    EditReservationSheet(const RoomReservation& reservation, const QString& churchId, const QList<ChurchRoom>& rooms,
                         const QList<RoomReservation>& allReservations, QWidget* parent = nullptr);

    EditReservationState& state() { return static_cast<EditReservationState&>(form()); }
};
