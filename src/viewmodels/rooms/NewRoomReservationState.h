#pragma once

#include "models/ChurchRoom.h"
#include "models/RoomReservation.h"
#include "viewmodels/rooms/ReservationFormState.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class DatabaseService;

// Who books: the signed-in account's id and, when the account has one, its
// display name.
struct BookingAccount {
    QString uid;
    std::optional<QString> displayName;
};

// State and actions of the form that books one or more rooms for one period
// as one booking group, without an event. It owns its availability store on
// the database of its service; rooms are picked only while the store says
// they are free. Bookings are written only by the service's booking commit.
// Main thread only.
class NewRoomReservationState : public ReservationFormState {
    Q_OBJECT
public:
    NewRoomReservationState(const QString& churchId, const QList<ChurchRoom>& rooms, DatabaseService& service,
                            QObject* parent = nullptr);
    // On the shared service.
    NewRoomReservationState(const QString& churchId, const QList<ChurchRoom>& rooms, QObject* parent = nullptr);

    // Who is signed in when reserve() runs; by default the service's user id
    // and no display name.
    void setAccountProvider(std::function<std::optional<BookingAccount>()> provider);

    const QDateTime& start() const { return startDate(); }
    const QDateTime& end() const { return endDate(); }
    const std::optional<QString>& error() const { return errorText(); }
    void setStart(const QDateTime& start) { setStartDate(start); }
    void setEnd(const QDateTime& end) { setEndDate(end); }

    // A tap on a room row: deselecting always works, selecting only while
    // the room can be booked for the period. An empty id does nothing.
    void toggleRoom(const QString& roomId) { setRoomSelected(roomId, !isSelected(roomId)); }
    // Whether "Reservieren" is enabled.
    bool canReserve() const { return canConfirm(); }
    // Hands one booking per picked room to the booking commit.
    void reserve();
    void confirm() override { reserve(); }

signals:
    // The bookings were stored; the form closes.
    void reserved();

private:
    std::function<std::optional<BookingAccount>()> m_account;
};
