/*
 * Converts a room reservation to and from its stored field map, and folds the reservations of one
 * series into a single entry. Reading and writing go through the same field list, so both use the
 * same keys. The grouping rests on seriesKey: equal keys mean one series, and each series yields
 * one representative copy.
 */
#include "models/RoomReservation.h"

#include "models/Coding.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

// The stored fields of RoomReservation, in declaration order.
const auto roomReservationFields = [](auto& c, auto& m) {
    c.required("churchId", m.churchId)
        .required("roomId", m.roomId)
        .required("roomName", m.roomName)
        .required("title", m.title)
        .required("notes", m.notes)
        .required("startDate", m.startDate)
        .required("endDate", m.endDate)
        .required("reservedBy", m.reservedBy)
        .required("reservedByName", m.reservedByName)
        .required("status", m.status)
        .required("createdAt", m.createdAt)
        .optional("eventId", m.eventId)
        .optional("bookingGroupId", m.bookingGroupId);
};

} // namespace

QString RoomReservation::seriesKey() const
{
    // Only presence counts, so an empty eventId still gives "event:". The prefixes keep an event
    // and a booking with equal ids apart.
    if (eventId)
        return QStringLiteral("event:") + *eventId;
    if (bookingGroupId)
        return QStringLiteral("booking:") + *bookingGroupId;
    // Without an id this is plain "single:", so all such reservations share one series.
    return QStringLiteral("single:") + id.value_or(QString());
}

QList<RoomReservation> RoomReservation::grouped(const QList<RoomReservation>& reservations)
{
    const auto byCodePoint = [](const QString& a, const QString& b) {
        return docdb::compareCodePoints(a, b) < 0;
    };
    std::map<QString, QList<RoomReservation>> series;
    for (const RoomReservation& reservation : reservations)
        series[reservation.seriesKey()].push_back(reservation);

    QList<RoomReservation> result;
    result.reserve(qsizetype(series.size()));
    for (auto& [key, members] : series) {
        std::ranges::stable_sort(members, byCodePoint, [](const RoomReservation& r) {
            return r.id.value_or(QString());
        });
        std::set<QString, decltype(byCodePoint)> names(byCodePoint);
        for (const RoomReservation& member : members)
            names.insert(member.roomName);
        // front() exists because a series enters the map together with its first reservation.
        // Rooms "Saal", "Foyer", "Saal" become "Foyer, Saal".
        RoomReservation representative = members.front();
        representative.roomName = QStringList(names.begin(), names.end()).join(QStringLiteral(", "));
        result.push_back(std::move(representative));
    }
    // The stable sort leaves series with equal starts in key order, so "booking:" entries precede
    // "event:" ones. The start compared is the representative's, not the earliest of its series.
    std::ranges::stable_sort(result, {}, &RoomReservation::startDate);
    return result;
}

docdb::Map RoomReservation::toDocument() const
{
    return coding::write(*this, roomReservationFields);
}

std::optional<RoomReservation> RoomReservation::fromDocument(const QString& id,
                                                             const docdb::Map& fields,
                                                             QString* error)
{
    return coding::read(coding::withId<RoomReservation>(id), fields, roomReservationFields,
                        error);
}
