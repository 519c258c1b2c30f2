/*
 * Checks how room reservations fall into series and how each series folds into one entry. The
 * helpers build reservations that differ only in the fields under test and reduce results to short
 * strings, so the tables can state input and outcome side by side. One test covers the series key
 * on its own, the next the folding, naming and ordering built on such series, and the last what
 * the surviving entry keeps.
 */
#include "Decode.h"
#include "Documents.h"

#include "models/RoomReservation.h"

#include <gtest/gtest.h>

using namespace docs;

namespace {

RoomReservation booking(std::optional<QString> id, const QString& roomName, int64_t startHour,
                        std::optional<QString> eventId = std::nullopt,
                        std::optional<QString> bookingGroupId = std::nullopt)
{
    // Starts from the decoded fixture, so fields not set below are equal in all bookings; the
    // dereference needs the decoding to succeed.
    RoomReservation r = *decodeAs<RoomReservation>(reservation());
    r.id = id;
    r.roomName = roomName;
    // Hours count from kT1: startHour 2 lies 7200 seconds after it.
    r.startDate = Timestamp { kT1.seconds + startHour * 3600, 0 };
    r.eventId = eventId;
    r.bookingGroupId = bookingGroupId;
    return r;
}

QStringList summary(const QList<RoomReservation>& list)
{
    // A missing id prints as "-", so two id-less bookings of rooms A and B give "-|A, B".
    QStringList lines;
    for (const RoomReservation& r : list)
        lines << r.id.value_or(QStringLiteral("-")) + QLatin1Char('|') + r.roomName;
    return lines;
}

} // namespace

TEST(RoomReservationSeries, KeyTestsPresenceInOrder)
{
    // QString() as event id is a present but empty value, unlike std::nullopt: it still selects
    // the "event:" key.
    const struct {
        const char* name;
        RoomReservation reservation;
        const char* key;
    } cases[] = {
        { "event", booking("r1", "Saal", 0, "e1", "b1"), "event:e1" },
        { "empty event id", booking("r1", "Saal", 0, QString()), "event:" },
        { "booking group", booking("r1", "Saal", 0, std::nullopt, "b1"), "booking:b1" },
        { "single", booking("r1", "Saal", 0), "single:r1" },
        { "single without id", booking(std::nullopt, "Saal", 0), "single:" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.reservation.seriesKey(), QString::fromLatin1(c.key));
    }
}

TEST(RoomReservationSeries, GroupsOneEntryPerSeries)
{
    // The smallest id represents its series, and its start places the entry: in the last row "a"
    // (hour 9) stands for "late", so "m" (hour 4) comes first although "z" starts at 0. Names sort
    // by code point: S (53), Z (5A), s (73), Ä (C4), in hex.
    const struct {
        const char* name;
        QList<RoomReservation> input;
        QStringList expected; // id|roomName, by start
    } cases[] = {
        { "empty", {}, {} },
        { "event rooms folded, names once and sorted",
          { booking("r3", "Saal", 2, "e1"), booking("r2", "Küche", 2, "e1"),
            booking("r5", "Saal", 2, "e1") },
          { "r2|Küche, Saal" } },
        { "booking group apart from a single booking",
          { booking("s1", "Foyer", 5), booking("b2", "Saal", 1, std::nullopt, "g"),
            booking("b1", "Küche", 1, std::nullopt, "g") },
          { "b1|Küche, Saal", "s1|Foyer" } },
        { "event wins over booking group",
          { booking("a", "Saal", 1, "e1", "g"), booking("b", "Foyer", 2, std::nullopt, "g"),
            booking("c", "Küche", 1, "e1") },
          { "a|Küche, Saal", "b|Foyer" } },
        { "present empty event ids share a series",
          { booking("x", "A", 1, QString()), booking("y", "B", 1, QString()) }, { "x|A, B" } },
        { "id-less singles share a series",
          { booking(std::nullopt, "A", 1), booking(std::nullopt, "B", 1) }, { "-|A, B" } },
        { "names by code point, capitals first",
          { booking("a", "saal", 1, "e"), booking("b", "Saal", 1, "e"), booking("c", "Zelt", 1, "e"),
            booking("d", "Ärmel", 1, "e") },
          { "a|Saal, Zelt, saal, Ärmel" } },
        { "ids by code point", { booking("b", "B", 1, "e"), booking("B", "A", 1, "e") },
          { "B|A, B" } },
        { "placed by the representative's start",
          { booking("z", "Saal", 0, "late"), booking("a", "Foyer", 9, "late"),
            booking("m", "Küche", 4) },
          { "m|Küche", "a|Foyer, Saal" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary(RoomReservation::grouped(c.input)), c.expected);
    }
}

TEST(RoomReservationSeries, RepresentativeKeepsItsOwnFields)
{
    RoomReservation first = booking("r1", "Saal", 3, "e1");
    first.title = QStringLiteral("Konzert");
    RoomReservation second = booking("r2", "Foyer", 1, "e1");
    second.title = QStringLiteral("Aufbau");
    // r1 comes second in the input and starts later, so only its smaller id can make it the
    // representative.
    const QList<RoomReservation> result = RoomReservation::grouped({ second, first });
    // Stops here on an empty result, where front() would be undefined.
    ASSERT_EQ(result.size(), 1);
    RoomReservation expected = first;
    expected.roomName = QStringLiteral("Foyer, Saal");
    EXPECT_EQ(result.front(), expected);
}
