// The calendar of the demo congregation: an event today, one of the channel
// "Ankündigungen", a concert that books both rooms the way the booking commit
// writes it (both event documents with "roomIds" and "roomReservationIds",
// one reservation per room carrying "eventId"), and two overlapping bookings
// for the room timeline.
#include "platform/host/DemoData.h"

#include "platform/docdb/Client.h"

namespace host {

namespace {

// Builds the part that the prayer evening, the channel event and the concert have in common. The
// map is returned by value and holds no document id, so a caller can add its own keys (channelId,
// roomIds, roomReservationIds) before it picks the path to write to.
docdb::Map eventFields(const DemoContext& c, const QString& title, const QString& description, const QString& location,
                       const docdb::Timestamp& start, const docdb::Timestamp& end, const QString& creator)
{
    return {{QStringLiteral("churchId"), c.churchId},
            {QStringLiteral("title"), title},
            {QStringLiteral("description"), description},
            {QStringLiteral("location"), location},
            {QStringLiteral("startDate"), start},
            {QStringLiteral("endDate"), end},
            {QStringLiteral("createdAt"), c.created},
            {QStringLiteral("createdBy"), creator}};
}

// The room's name is stored beside its id and is not looked up here, so the caller has to pass a
// matching pair. The name of the person booking is likewise written out as displayName() gives it
// at this moment. An eventId is left to the caller, since only the concert's bookings belong to an
// event.
docdb::Map reservationFields(const DemoContext& c, const QString& roomId, const QString& roomName, const QString& title,
                             const QString& notes, const docdb::Timestamp& start, const docdb::Timestamp& end,
                             const DemoMember& by)
{
    return {{QStringLiteral("churchId"), c.churchId},
            {QStringLiteral("roomId"), roomId},
            {QStringLiteral("roomName"), roomName},
            {QStringLiteral("title"), title},
            {QStringLiteral("notes"), notes},
            {QStringLiteral("startDate"), start},
            {QStringLiteral("endDate"), end},
            {QStringLiteral("reservedBy"), by.uid},
            {QStringLiteral("reservedByName"), by.displayName()},
            {QStringLiteral("status"), QStringLiteral("confirmed")},
            {QStringLiteral("createdAt"), c.created}};
}

} // namespace

// Reads the congregation, channel and room ids from the context and dereferences admin, founder,
// miriam and daniel without a check, so all of these must be set before this area runs.
std::optional<QString> addDemoCalendar(DemoContext& c)
{
    // Today.
    const QString prayerId = docdb::Database::generateId();
    const docdb::Map prayer =
        eventFields(c, QStringLiteral("Gebetsabend"), QStringLiteral("Wir beten für die Gemeinde und die Stadt."),
                    QStringLiteral("Gemeindesaal"), c.at(0, 19), c.at(0, 20, 30), c.admin->uid);
    // The same map goes to two paths under one id, so the top-level event and the congregation's
    // copy agree in every field.
    c.set(QStringLiteral("events/") + prayerId, prayer);
    c.set(QStringLiteral("churches/%1/events/%2").arg(c.churchId, prayerId), prayer);

    // For the members of the channel only.
    auto channelEvent = eventFields(c, QStringLiteral("Mitarbeitertreffen"),
                                    QStringLiteral("Planung der nächsten Monate, mit Abendessen."),
                                    QStringLiteral("Jugendraum"), c.at(2, 18, 30), c.at(2, 21), c.founder->uid);
    // The key has to be in the map before the write below. Unlike the other two events, this one
    // gets no copy under the congregation's own events.
    channelEvent[QStringLiteral("channelId")] = c.channelId;
    c.set(QStringLiteral("events/") + docdb::Database::generateId(), channelEvent);

    // A concert with both rooms booked, as one booking commit writes it.
    const QString concertId = docdb::Database::generateId();
    // One pair of times serves the event and both reservations, so the rooms are booked for
    // exactly the length of the concert, 17:00 to 20:00 six days ahead.
    const docdb::Timestamp start = c.at(6, 17);
    const docdb::Timestamp end = c.at(6, 20);
    // Both booking ids exist before any document is built because the links run both ways: each
    // reservation names the concert, and the concert lists the reservations.
    const QString hallBooking = docdb::Database::generateId();
    const QString youthBooking = docdb::Database::generateId();
    const QString reservations = QStringLiteral("churches/%1/roomReservations/").arg(c.churchId);
    auto hall = reservationFields(c, c.hallRoomId, QStringLiteral("Gemeindesaal"), QStringLiteral("Chorkonzert"),
                                  QStringLiteral("Konzert des Gemeindechors"), start, end, *c.admin);
    hall[QStringLiteral("eventId")] = concertId;
    auto youth = reservationFields(c, c.youthRoomId, QStringLiteral("Jugendraum"), QStringLiteral("Chorkonzert"),
                                   QStringLiteral("Konzert des Gemeindechors"), start, end, *c.admin);
    youth[QStringLiteral("eventId")] = concertId;
    c.set(reservations + hallBooking, hall);
    c.set(reservations + youthBooking, youth);
    auto concert = eventFields(c, QStringLiteral("Chorkonzert"),
                               QStringLiteral("Der Gemeindechor singt Werke von Bach und Mendelssohn. Eintritt frei."),
                               QStringLiteral("Gemeindesaal"), start, end, c.admin->uid);
    // Both arrays keep the same order, hall first and youth room second, so equal positions belong
    // together. They are filled before the two writes below so that both event documents carry
    // them.
    concert[QStringLiteral("roomIds")] = docdb::Array{c.hallRoomId, c.youthRoomId};
    concert[QStringLiteral("roomReservationIds")] = docdb::Array{hallBooking, youthBooking};
    c.set(QStringLiteral("events/") + concertId, concert);
    c.set(QStringLiteral("churches/%1/events/%2").arg(c.churchId, concertId), concert);

    // Two overlapping bookings tomorrow.
    c.set(reservations + docdb::Database::generateId(),
          reservationFields(c, c.hallRoomId, QStringLiteral("Gemeindesaal"), QStringLiteral("Chorprobe"),
                            QStringLiteral("Notenständer stehen im Schrank"), c.at(1, 18), c.at(1, 20), *c.miriam));
    // Runs from 19:00 to 21:30 while the hall is booked from 18:00 to 20:00, so the two share the
    // hour from 19:00 to 20:00. They are in different rooms, so neither room is booked twice.
    c.set(reservations + docdb::Database::generateId(),
          reservationFields(c, c.youthRoomId, QStringLiteral("Jugendraum"), QStringLiteral("Teenkreis"),
                            QStringLiteral(""), c.at(1, 19), c.at(1, 21, 30), *c.daniel));
    return std::nullopt;
}

} // namespace host
