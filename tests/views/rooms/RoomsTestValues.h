/*
 * Builds bookings, rooms and times with fixed defaults, so a test spells out just the values it is
 * about. Times are written as ISO text and read as local time; at turns them into database
 * timestamps and local keeps them as QDateTime. DenyCollection is a rule for the engine that
 * refuses reads by path.
 */
#pragma once

// Values of rooms and bookings for the room tests, and a rule that makes the
// listeners of one collection fail.

#include "models/ChurchRoom.h"
#include "models/RoomReservation.h"
#include "platform/docdb/Engine.h"

#include <QDateTime>

namespace rooms_test {

inline docdb::Timestamp at(const QString& isoLocal)
{
    return docdb::Timestamp::fromDateTime(QDateTime::fromString(isoLocal, Qt::ISODate));
}

inline QDateTime local(const QString& iso)
{
    return QDateTime::fromString(iso, Qt::ISODate);
}

// An empty id leaves r.id unset, as in a booking not yet stored; putBooking needs an id, since it
// dereferences it for the path.
inline RoomReservation booking(const QString& id, const QString& roomId, const QString& from, const QString& to,
                               const QString& status = QStringLiteral("confirmed"))
{
    RoomReservation r;
    r.id = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    r.churchId = QStringLiteral("c1");
    r.roomId = roomId;
    // The room r1 is called "Saal", another such as r2 becomes "Raum r2".
    r.roomName = roomId == QStringLiteral("r1") ? QStringLiteral("Saal") : QStringLiteral("Raum ") + roomId;
    r.title = QStringLiteral("Probe");
    r.startDate = at(from);
    r.endDate = at(to);
    r.reservedBy = QStringLiteral("u9");
    r.reservedByName = QStringLiteral("Jonas Wendt");
    r.status = status;
    r.createdAt = at(QStringLiteral("2026-03-01T08:00:00"));
    return r;
}

inline ChurchRoom room(const QString& id, const QString& name, std::optional<int64_t> capacity = std::nullopt)
{
    ChurchRoom r;
    r.id = id;
    r.churchId = QStringLiteral("c1");
    r.name = name;
    r.capacity = capacity;
    r.createdAt = at(QStringLiteral("2026-01-01T08:00:00"));
    return r;
}

// Refuses every read of one collection, so its listeners fail.
class DenyCollection : public docdb::Rules {
public:
    explicit DenyCollection(QString path) : m_path(std::move(path)) { }
    std::optional<docdb::Error> checkRead(const QString&, const QString& path, const docdb::QuerySpec* query) override
    {
        // Queries are matched by their collection, single documents by the start of their path:
        // with "churches/c1/rooms", reading "churches/c1/rooms/r1" is refused and
        // "churches/c1/roomReservations/b1" is not.
        if ((query && query->collectionPath == m_path) || path.startsWith(m_path))
            return docdb::Error{docdb::Error::Code::PermissionDenied, QStringLiteral("Keine Berechtigung.")};
        return std::nullopt;
    }

private:
    QString m_path;
};

} // namespace rooms_test
