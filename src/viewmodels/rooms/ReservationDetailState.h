#pragma once

#include "models/ChurchRoom.h"
#include "models/RoomReservation.h"

#include <QList>
#include <QObject>
#include <QString>

class DatabaseService;

// What the detail sheet of one booking shows and does. It reads nothing from
// the database: it shows the values it was made with, the room names of the
// booking's whole group among `allReservations`, and lets those who may
// manage the booking delete the whole group. Main thread only.
class ReservationDetailState : public QObject {
    Q_OBJECT
public:
    ReservationDetailState(const RoomReservation& reservation, const QString& churchId,
                           const QList<ChurchRoom>& rooms, const QList<RoomReservation>& allReservations,
                           const QString& currentUserId, bool isAdmin, bool canReserveRooms,
                           DatabaseService& service, QObject* parent = nullptr);

    const RoomReservation& reservation() const { return m_reservation; }
    const QString& churchId() const { return m_churchId; }
    const QList<ChurchRoom>& rooms() const { return m_rooms; }
    const QList<RoomReservation>& allReservations() const { return m_allReservations; }
    DatabaseService& service() const { return m_service; }

    // The start with date and time, an en dash and the end time, in the
    // user's locale.
    QString periodText() const;
    // The distinct room names of the booking's group, sorted and joined by
    // ", "; the booking's own room name when its group is not known.
    QString roomNames() const;
    // "Dauer: 1h 30min": whole hours and remaining whole minutes.
    QString durationText() const;
    static QString durationText(const docdb::Timestamp& start, const docdb::Timestamp& end);
    QString reservedByText() const;
    // Whether the edit and delete buttons show: administrators, members with
    // the room right, and the signed-in owner of the booking.
    bool canManage() const;

    // The calendar's live lists: the booking shows its stored values again
    // (after an edit, say); a booking no longer listed keeps its last ones.
    void follow(const QList<ChurchRoom>& rooms, const QList<RoomReservation>& allReservations);

    bool isDeleting() const { return m_isDeleting; }
    // Deletes the whole group through the service; nothing without a
    // document id or while a delete runs. Failures show nothing.
    void deleteReservation();

signals:
    void changed();
    // The group was deleted; the sheet closes.
    void deleted();

private:
    DatabaseService& m_service;
    RoomReservation m_reservation;
    QString m_churchId;
    QList<ChurchRoom> m_rooms;
    QList<RoomReservation> m_allReservations;
    QString m_currentUserId;
    bool m_isAdmin;
    bool m_canReserveRooms;
    bool m_isDeleting = false;
};
