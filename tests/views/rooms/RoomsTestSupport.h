#pragma once

// Rooms and bookings on an in-process engine: every test starts with empty
// cache folders and member "u1" as the cache's signed-in member.

#include "../../services/ServiceTestSupport.h"
#include "RoomsTestValues.h"
#include "cache/CacheSession.h"
#include "cache/RoomCalendarCache.h"

#include <QDir>

namespace rooms_test {

class RoomsTest : public service_test::ServiceTest {
protected:
    void SetUp() override
    {
        QDir(CacheSession::documentsDirectory()).removeRecursively();
        CacheSession::setUserIdProvider([] { return QStringLiteral("u1"); });
        // Members of c1 without a name on file; "u1" also looks after the rooms.
        put(QStringLiteral("profiles/u1"), {{"churchId", "c1"}, {"role", "member"},
                                            {"customPermissions", docdb::Map{{"canReserveRooms", true}}}});
        put(QStringLiteral("profiles/u2"), {{"churchId", "c1"}, {"role", "member"}});
        put(QStringLiteral("profiles/u9"), {{"churchId", "c1"}, {"role", "member"}});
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
