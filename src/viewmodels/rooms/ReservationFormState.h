#pragma once

#include "models/ChurchRoom.h"
#include "models/RoomReservation.h"
#include "viewmodels/rooms/RoomAvailabilityStore.h"
#include "viewmodels/rooms/SheetState.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

class DatabaseService;

// What the bookings of one period have in common.
struct BookingDraft {
    QString churchId;
    QString title;
    QString notes;
    QDateTime start;
    QDateTime end;
    QString reservedBy;
    QString reservedByName;
    QDateTime createdAt;
    std::optional<QString> eventId;
};

// One confirmed booking per picked room that `rooms` still lists, in the
// order of `roomIds`.
QList<RoomReservation> confirmedBookings(const BookingDraft& draft, const QList<ChurchRoom>& rooms,
                                         const QSet<QString>& roomIds);

// What a booking form holds, new or edited: title, notes, period and the
// rooms, judged by an availability store of its own on the database of its
// service (a booking's own group counted as free). Rooms are switched on only
// while the store says they are free, and off always. Main thread only.
class ReservationFormState : public RoomSheets::SheetState {
    Q_OBJECT
public:
    // One toggle row: a room of the congregation, or a room of the group that
    // the congregation no longer lists (named by the booking's room name).
    struct RoomRow {
        QString id;
        QString name;
        bool missing = false;
    };

    const QString& churchId() const { return m_churchId; }
    const QList<ChurchRoom>& rooms() const { return m_rooms; }
    bool hasRooms() const { return !m_rooms.isEmpty(); }
    const std::vector<RoomRow>& roomRows() const { return m_rows; }
    RoomAvailabilityStore& availability() { return m_availability; }
    const RoomAvailabilityStore& availability() const { return m_availability; }

    const QString& title() const { return m_title; }
    const QString& notes() const { return m_notes; }
    const QDateTime& startDate() const { return m_start; }
    const QDateTime& endDate() const { return m_end; }
    const QSet<QString>& selectedRoomIds() const { return m_selectedRoomIds; }
    bool isSelected(const QString& roomId) const { return m_selectedRoomIds.contains(roomId); }
    // The event and the bookings whose rooms count as free for this form.
    const std::optional<QString>& ownEventId() const { return m_ownEventId; }
    const QSet<QString>& ownBookingIds() const { return m_ownBookingIds; }

    void setTitle(const QString& title);
    void setNotes(const QString& notes);
    // Picked times count from the start of their minute.
    void setStartDate(const QDateTime& start);
    void setEndDate(const QDateTime& end);
    // Switching on only while the room is free; switching off always. An
    // empty id does nothing.
    void setRoomSelected(const QString& roomId, bool selected);
    bool isRoomEnabled(const QString& roomId) const;
    bool selectedRoomsAreAvailable() const;
    // Whether the confirm button is enabled.
    bool canConfirm() const;
    virtual void confirm() = 0;

    // Starts watching the congregation's bookings (the form appears).
    void appear();
    // Stops watching (the form goes away).
    void disappear();

protected:
    ReservationFormState(const QString& churchId, const QList<ChurchRoom>& rooms, DatabaseService& service,
                         const QDateTime& start, const QDateTime& end, QObject* parent);

    DatabaseService& m_service;
    RoomAvailabilityStore m_availability;
    QString m_churchId;
    QList<ChurchRoom> m_rooms;
    std::vector<RoomRow> m_rows;
    QString m_title;
    QString m_notes;
    QDateTime m_start;
    QDateTime m_end;
    QSet<QString> m_selectedRoomIds;
    std::optional<QString> m_ownEventId;
    QSet<QString> m_ownBookingIds;
    bool m_mayBeWithoutRooms = false; // an event's bookings may drop every room
};
