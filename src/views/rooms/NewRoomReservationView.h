#pragma once

#include "models/ChurchRoom.h"
#include "viewmodels/rooms/NewRoomReservationState.h"
#include "views/rooms/ReservationForm.h"

#include <QList>
#include <QString>

class DatabaseService;

// The sheet of the booking form. Closes itself (accepted) after a booking
// was stored; refuses to close while it saves.
class NewRoomReservationView : public ReservationSheet {
    Q_OBJECT
public:
    NewRoomReservationView(const QString& churchId, const QList<ChurchRoom>& rooms, DatabaseService& service,
                           QWidget* parent = nullptr);
    NewRoomReservationView(const QString& churchId, const QList<ChurchRoom>& rooms, QWidget* parent = nullptr);

    NewRoomReservationState& state() { return static_cast<NewRoomReservationState&>(form()); }
};
