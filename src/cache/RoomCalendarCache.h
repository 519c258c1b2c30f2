#pragma once

#include "models/ChurchRoom.h"
#include "models/RoomReservation.h"

#include <QList>
#include <QString>

// The rooms and reservations of one congregation as last seen by the signed-in
// member, kept in one file per congregation and user so that room screens work
// offline. Without a signed-in member there is no file: loads are empty and
// saves do nothing.
class RoomCalendarCache {
public:
    struct Snapshot {
        QList<ChurchRoom> rooms;
        QList<RoomReservation> reservations;
    };

    // Both lists empty when there is no file or any part of it is unreadable.
    static Snapshot load(const QString& churchId);
    // Replaces the file atomically with both lists; failures are swallowed.
    static void save(const Snapshot& snapshot, const QString& churchId);
};
