#pragma once

#include "models/ChurchRoom.h"
#include "models/RoomReservation.h"
#include "viewmodels/rooms/ReservationFormState.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class DatabaseService;

// State and actions of the sheet that changes a whole booking group: title,
// notes, period and the set of rooms. Its own availability store judges the
// rooms with the group's own bookings counted as free. Saving hands the
// edited booking and the rooms to the service, which rebuilds the group in
// one commit. Main thread only.
class EditReservationState : public ReservationFormState {
    Q_OBJECT
public:
    EditReservationState(const RoomReservation& reservation, const QString& churchId, const QList<ChurchRoom>& rooms,
                         const QList<RoomReservation>& allReservations, DatabaseService& service,
                         QObject* parent = nullptr);

    const RoomReservation& reservation() const { return m_reservation; }
    const std::optional<QString>& saveError() const { return errorText(); }
    void clearSaveError() { clearErrorText(); }

    // The document ids of the group's bookings.
    QSet<QString> excludedIds() const { return ownBookingIds(); }
    bool canSave() const { return canConfirm(); }
    void saveChanges();
    void confirm() override { saveChanges(); }

signals:
    // The group was saved; the sheet closes.
    void saved();

private:
    QList<RoomReservation> group(const QList<RoomReservation>& allReservations) const;

    RoomReservation m_reservation;
};
