#pragma once

#include "models/ChurchRoom.h"
#include "models/RoomReservation.h"
#include "viewmodels/rooms/ReservationDetailState.h"
#include "views/rooms/RoomSheetParts.h"

#include <QList>
#include <QString>

class DatabaseService;
class QLabel;

// The sheet of one booking: its details, and for those who may manage it
// "Reservierung bearbeiten" (opens the edit sheet) and "Löschen" (asks, then
// deletes the whole group and closes).
class ReservationDetailSheet : public RoomSheets::GuardedSheet {
    Q_OBJECT
public:
    ReservationDetailSheet(const RoomReservation& reservation, const QString& churchId,
                           const QList<ChurchRoom>& rooms, const QList<RoomReservation>& allReservations,
                           const QString& currentUserId, bool isAdmin, bool canReserveRooms,
                           DatabaseService& service, QWidget* parent = nullptr);
    ReservationDetailSheet(const RoomReservation& reservation, const QString& churchId,
                           const QList<ChurchRoom>& rooms, const QList<RoomReservation>& allReservations,
                           const QString& currentUserId, bool isAdmin, bool canReserveRooms,
                           QWidget* parent = nullptr);

    ReservationDetailState& state() { return *m_state; }
    // Tests and the gallery: whether the edit and delete buttons exist.
    bool showsManageButtons() const { return m_manage != nullptr; }

    // The confirmation before deleting; "Löschen" deletes.
    void confirmDelete();
    void openEditSheet();

private:
    void showTexts();

    ReservationDetailState* m_state;
    QWidget* m_manage = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_period = nullptr;
    QLabel* m_rooms = nullptr;
    QLabel* m_duration = nullptr;
    QLabel* m_reservedBy = nullptr;
    QWidget* m_notes = nullptr;
    QLabel* m_notesText = nullptr;
};
