// Demo rooms and bookings: a third room without capacity, a two-room booking
// group, and single bookings in the weeks around today.
#include "platform/host/DemoData.h"

#include "platform/docdb/Client.h"

#include <QUuid>

namespace host {

namespace {

// A booking relative to today: days is the offset, hour the start and hours the length. The end is
// computed as hour + hours on the same day, so 14 and 3 give 14:00 to 17:00, and the sum should
// stay below 24.
struct DemoBooking {
    const char* title;
    const char* notes;
    int days;
    int hour;
    int hours;
};

} // namespace

// Adds the kitchen, then books it and the two rooms whose ids come from the context. No path here
// returns an error text.
std::optional<QString> demoRooms(DemoContext& demo)
{
    const QString roomsPath = QStringLiteral("churches/%1/rooms/").arg(demo.churchId);
    const QString bookingsPath = QStringLiteral("churches/%1/roomReservations/").arg(demo.churchId);
    // Generated up front because the bookings below refer to the room by this id.
    const QString kitchen = docdb::Database::generateId();
    demo.set(roomsPath + kitchen, {{QStringLiteral("churchId"), demo.churchId},
                                   {QStringLiteral("name"), QStringLiteral("Gemeindeküche")},
                                   {QStringLiteral("details"), QStringLiteral("Spülmaschine, zwei Herde")},
                                   {QStringLiteral("createdAt"), demo.created}});

    // Writes one confirmed booking for one room, with copies of the room's and the member's names.
    // It doesn't compare times with other bookings, so the entries below have to be chosen free of
    // overlaps.
    auto book = [&](const QString& roomId, const QString& roomName, const DemoBooking& b, const DemoMember& by,
                    const std::optional<QString>& groupId) {
        docdb::Map fields{{QStringLiteral("churchId"), demo.churchId},
                          {QStringLiteral("roomId"), roomId},
                          {QStringLiteral("roomName"), roomName},
                          {QStringLiteral("title"), QString::fromUtf8(b.title)},
                          {QStringLiteral("notes"), QString::fromUtf8(b.notes)},
                          {QStringLiteral("startDate"), demo.at(b.days, b.hour)},
                          {QStringLiteral("endDate"), demo.at(b.days, b.hour + b.hours)},
                          {QStringLiteral("reservedBy"), by.uid},
                          {QStringLiteral("reservedByName"), by.displayName()},
                          {QStringLiteral("status"), QStringLiteral("confirmed")},
                          {QStringLiteral("createdAt"), demo.created}};
        // A single booking has no bookingGroupId key at all.
        if (groupId)
            fields[QStringLiteral("bookingGroupId")] = *groupId;
        demo.set(bookingsPath + docdb::Database::generateId(), std::move(fields));
    };

    const QString hall = QStringLiteral("Gemeindesaal");
    const QString youth = QStringLiteral("Jugendraum");
    const QString kitchenName = QStringLiteral("Gemeindeküche");

    // One booking of two rooms: the hall and the kitchen for the seniors' afternoon.
    const QString group = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const DemoBooking seniors{"Seniorenkaffee", "Kuchen bringt der Besuchsdienst mit.", 2, 14, 3};
    book(demo.hallRoomId, hall, seniors, *demo.ruth, group);
    book(kitchen, kitchenName, seniors, *demo.ruth, group);

    // The rehearsals lie on days -5 and 9, exactly two weeks apart, so one is past and one is to
    // come.
    book(demo.hallRoomId, hall, {"Chorprobe", "", -5, 19, 2}, *demo.miriam, std::nullopt);
    book(demo.hallRoomId, hall, {"Chorprobe", "", 2 + 7, 19, 2}, *demo.miriam, std::nullopt);
    // Also two weeks apart, on days -2 and 12.
    book(demo.youthRoomId, youth, {"Konfirmandenunterricht", "Material liegt im Schrank.", -2, 16, 2},
         *demo.admin, std::nullopt);
    book(demo.youthRoomId, youth, {"Konfirmandenunterricht", "Material liegt im Schrank.", 12, 16, 2},
         *demo.admin, std::nullopt);
    book(kitchen, kitchenName, {"Mittagstisch vorbereiten", "", 6, 9, 3}, *demo.daniel, std::nullopt);
    return std::nullopt;
}

} // namespace host
