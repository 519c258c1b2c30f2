#pragma once

// Rooms and bookings on an in-process engine: every test starts with empty
// cache folders and member "u1" as the cache's signed-in member.

#include "../../services/ServiceTestSupport.h"
#include "cache/CacheSession.h"
#include "cache/RoomCalendarCache.h"
#include "models/ChurchRoom.h"
#include "models/RoomReservation.h"
#include "platform/docdb/Engine.h"

#include <QDir>

namespace rooms_test {

using service_test::at;

inline QDateTime local(const QString& iso)
{
    return QDateTime::fromString(iso, Qt::ISODate);
}

inline RoomReservation booking(const QString& id, const QString& roomId, const QString& from, const QString& to,
                               const QString& status = QStringLiteral("confirmed"))
{
    RoomReservation r;
    r.id = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    r.churchId = QStringLiteral("c1");
    r.roomId = roomId;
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
        if ((query && query->collectionPath == m_path) || path.startsWith(m_path))
            return docdb::Error{docdb::Error::Code::PermissionDenied, QStringLiteral("Keine Berechtigung.")};
        return std::nullopt;
    }

private:
    QString m_path;
};

class RoomsTest : public service_test::ServiceTest {
protected:
    void SetUp() override
    {
        QDir(CacheSession::documentsDirectory()).removeRecursively();
        CacheSession::setUserIdProvider([] { return QStringLiteral("u1"); });
    }
    void TearDown() override { CacheSession::setUserIdProvider({}); }

    void putRoom(const ChurchRoom& r) { put(QStringLiteral("churches/c1/rooms/") + *r.id, r.toDocument()); }
    void putBooking(const RoomReservation& r)
    {
        put(QStringLiteral("churches/c1/roomReservations/") + *r.id, r.toDocument());
    }
    std::vector<docdb::StoredDocument> storedBookings()
    {
        std::vector<docdb::StoredDocument> result;
        for (auto& doc : collection(QStringLiteral("churches/c1/roomReservations"))) {
            if (!doc.path.contains(QStringLiteral("_bookingLock_")))
                result.push_back(doc);
        }
        return result;
    }
};

} // namespace rooms_test
