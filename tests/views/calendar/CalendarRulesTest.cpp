/*
 * Checks the calendar's rules as plain functions, without a window, database or event loop: which
 * events a day shows, which buttons a member gets, how dates read in German and where reservations
 * sit in the day view. The small builders make events and bookings from Berlin wall-clock times
 * and use the id as title, so results can be compared by name. Most tests run a table of cases
 * through one function. The functions that depend on a time zone are given it, and the day filter
 * is also given the current time, so results do not hang on the machine or the date of the run.
 */
#include "viewmodels/calendar/CalendarRules.h"

#include <gtest/gtest.h>

using namespace CalendarRules;

namespace {

// Has daylight saving time, which the card test needs for its day with a missing hour.
const QTimeZone Berlin("Europe/Berlin");

// Hour and minute default to midnight, so at(2026, 3, 18) is the very start of that day. Several
// cases depend on this border.
QDateTime at(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Berlin);
}

Event event(const QString& id, const QDateTime& start, const QDateTime& end)
{
    Event e;
    e.id = id;
    e.title = id;
    e.startDate = docdb::Timestamp::fromDateTime(start);
    e.endDate = docdb::Timestamp::fromDateTime(end);
    return e;
}

// Confirmed by default, since other bookings are left out of the day view. No event id is set, so
// a booking stands alone until a test gives it one.
RoomReservation booking(const QString& id, const QDateTime& start, const QDateTime& end,
                        const QString& status = "confirmed")
{
    RoomReservation r;
    r.id = id;
    r.title = id;
    r.roomName = "Saal";
    r.startDate = docdb::Timestamp::fromDateTime(start);
    r.endDate = docdb::Timestamp::fromDateTime(end);
    r.status = status;
    return r;
}

// Reads the id without a check, so it is meant for events made by the builder above, which sets
// one.
QStringList ids(const QList<Event>& events)
{
    QStringList out;
    for (const Event& e : events)
        out << *e.id;
    return out;
}

} // namespace

TEST(CalendarRulesTest, FilteredEventsOfADay)
{
    // Today is the 16th, and the choice of day behaves differently for it than for other days.
    const QDateTime now = at(2026, 3, 16, 12); // a Monday
    const QList<Event> events = {
        event("yesterdayMorning", at(2026, 3, 15, 9), at(2026, 3, 15, 10)),
        event("acrossToday", at(2026, 3, 15, 9), at(2026, 3, 17, 10)),
        event("endsAtWedMidnight", at(2026, 3, 17, 20), at(2026, 3, 18)),
        event("startsThuMidnight", at(2026, 3, 19), at(2026, 3, 19, 2)),
        event("nextMonth", at(2026, 4, 2, 9), at(2026, 4, 2, 10)),
        event("monToWed", at(2026, 3, 23, 9), at(2026, 3, 25, 10)),
    };
    struct Case {
        QDateTime selected;
        QStringList expected;
    };
    // Today lists what is running or still to come, in input order: nextMonth stays ahead of
    // monToWed. Another day lists just the events that touch it, and yesterdayMorning is missing
    // even on its own day because it is over. An end at midnight still counts for the day it falls
    // on, so endsAtWedMidnight shows on the 18th. The hour chosen plays no part: at 23:00 on the
    // 25th monToWed is listed although it ended at 10:00.
    const QList<Case> cases = {
        {at(2026, 3, 16, 8), {"acrossToday", "endsAtWedMidnight", "startsThuMidnight", "nextMonth", "monToWed"}},
        {at(2026, 3, 15, 8), {"acrossToday"}},
        {at(2026, 3, 18, 8), {"endsAtWedMidnight"}},
        {at(2026, 3, 23, 8), {"monToWed"}},
        {at(2026, 3, 24, 8), {"monToWed"}},
        {at(2026, 3, 25, 23), {"monToWed"}},
        {at(2026, 3, 26, 8), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(filteredEvents(events, c.selected, now, Berlin)), c.expected) << c.selected.toString().toStdString();
}

TEST(CalendarRulesTest, ToolbarFollowsRightsAndMode)
{
    const auto E = CalendarViewMode::Events;
    const auto R = CalendarViewMode::Reservations;
    struct Case {
        std::optional<QString> church;
        CalendarViewMode mode;
        Rights rights;
        ToolbarButtons expected;
    };
    // In the events view the first two rights each bring their own button, and the third has no
    // effect. In the reservations view the third button needs the first and the third right
    // together; one of them gives nothing. Without a church even all three rights give no button.
    const QList<Case> cases = {
        {"c1", E, {false, true, false}, {false, true, false}},
        {"c1", E, {true, true, true}, {true, true, false}},
        {"c1", R, {false, false, true}, {}},
        {"c1", R, {true, false, false}, {}},
        {"c1", R, {true, false, true}, {false, false, true}},
        {"", E, {true, true, true}, {}},
        {std::nullopt, E, {true, true, true}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toolbarButtons(c.church, c.mode, c.rights), c.expected);
        // Must agree with the buttons in each case, or the view would show an empty menu or hide a
        // filled one.
        EXPECT_EQ(hasCalendarActions(c.church, c.mode, c.rights), c.expected.any());
    }
    // Roles are compared exactly, so a capital letter is enough to lose the rights, and a missing
    // role has none.
    for (const auto& [role, admin] : QList<std::pair<std::optional<QString>, bool>>{
             {"admin", true}, {"founder", true}, {"gründer", true}, {"Admin", false}, {"Gründer", false},
             {"staff", false}, {std::nullopt, false}})
        EXPECT_EQ(isAdmin(role), admin);
    EXPECT_EQ(modeFromRawValue("Eventansicht"), E);
    EXPECT_EQ(modeFromRawValue("Raumreservierungen"), R);
    // An unknown text gives no mode and does not fall back to one of the two.
    EXPECT_EQ(modeFromRawValue("Termine"), std::nullopt);
}

TEST(CalendarRulesTest, GermanTexts)
{
    // The whole month name is in capitals, the umlaut included.
    EXPECT_EQ(monthYearString(QDate(2026, 3, 1)), QStringLiteral("MÄRZ 2026"));
    EXPECT_EQ(monthYearString(QDate(2026, 5, 1)), QStringLiteral("MAI 2026"));
    EXPECT_EQ(shortDayName(QDate(2026, 3, 16)), QStringLiteral("Mo."));
    // Zero takes the plural; the singular is for one alone.
    EXPECT_EQ(bookingCountText(0), "0 Buchungen");
    EXPECT_EQ(bookingCountText(1), "1 Buchung");
    EXPECT_EQ(bookingCountText(3), "3 Buchungen");

    struct Case {
        QDateTime start, end;
        QString text;
    };
    // The second date appears when the days differ, and the second time when the clock times
    // differ, each on its own. From the 15th at 10:00 to the 17th at 10:00 there are two dates but
    // one time. In the last case an end at midnight names the 16th, the day that begins there.
    const QList<Case> cases = {
        {at(2026, 3, 15, 10), at(2026, 3, 15, 10), "15.03.2026 • 10:00"},
        {at(2026, 3, 15, 10), at(2026, 3, 15, 12), "15.03.2026 • 10:00 - 12:00"},
        {at(2026, 3, 15, 10), at(2026, 3, 17, 10), "15.03.2026 - 17.03.2026 • 10:00"},
        {at(2026, 3, 15, 10), at(2026, 3, 17, 12), "15.03.2026 - 17.03.2026 • 10:00 - 12:00"},
        {at(2026, 3, 15), at(2026, 3, 16), "15.03.2026 - 16.03.2026 • 00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatEventDateRange(c.start, c.end, Berlin), c.text);
}

TEST(CalendarRulesTest, MonthSectionsInOrder)
{
    // The input starts with May to show that months are sorted. marchLate runs into April but is
    // listed once, under the month of its start. marchB and marchA start together and are not
    // sorted by name.
    const auto sections = monthSections({event("may", at(2026, 5, 3, 9), at(2026, 5, 3, 10)),
                                         event("marchLate", at(2026, 3, 31, 22), at(2026, 4, 1, 2)),
                                         event("marchB", at(2026, 3, 10, 9), at(2026, 3, 10, 10)),
                                         event("marchA", at(2026, 3, 10, 9), at(2026, 3, 10, 11))},
                                        Berlin);
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(monthYearString(sections[0].month), "MÄRZ 2026");
    EXPECT_EQ(ids(sections[0].events), (QStringList {"marchB", "marchA", "marchLate"}));
    EXPECT_EQ(ids(sections[1].events), QStringList {"may"});
    EXPECT_TRUE(monthSections({}, Berlin).isEmpty());
}

TEST(CalendarRulesTest, ReservationColumns)
{
    auto h = [](int hour, int minute = 0) { return at(2026, 3, 16, hour, minute); };
    struct Case {
        const char* name;
        QList<RoomReservation> input;
        // The id, the column counted from 0, and the number of columns the group shares.
        QList<std::tuple<QString, int, int>> expected;
    };
    // A booking takes the first column that is free at its start, and bookings linked by overlaps
    // share one column count. In "chain", A ends at 10:00, so C takes column 0 at 10:15; all three
    // count two columns because B overlaps both. In "touching", an end at 11:00 and a start at
    // 11:00 do not overlap, so one column is enough. Equal starts keep the input order.
    const QList<Case> cases = {
        {"touching", {booking("a", h(10), h(11)), booking("b", h(11), h(12))}, {{"a", 0, 1}, {"b", 0, 1}}},
        {"reuse column", {booking("A", h(10), h(12)), booking("B", h(10, 30), h(11)), booking("C", h(11, 30), h(13))},
         {{"A", 0, 2}, {"B", 1, 2}, {"C", 1, 2}}},
        {"chain", {booking("C", h(10, 15), h(11)), booking("A", h(9), h(10)), booking("B", h(9, 30), h(10, 30))},
         {{"A", 0, 2}, {"B", 1, 2}, {"C", 0, 2}}},
        {"same start", {booking("x", h(9), h(10)), booking("y", h(9), h(11)), booking("z", h(9), h(9, 30))},
         {{"x", 0, 3}, {"y", 1, 3}, {"z", 2, 3}}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        const auto placed = calculateReservationColumns(c.input);
        // Stops here on a wrong size, as the loop uses one index for both lists.
        ASSERT_EQ(placed.size(), c.expected.size()) << c.name;
        for (qsizetype i = 0; i < placed.size(); ++i) {
            EXPECT_EQ(*placed[i].reservation.id, std::get<0>(c.expected[i])) << c.name;
            EXPECT_EQ(placed[i].columnIndex, std::get<1>(c.expected[i])) << c.name;
            EXPECT_EQ(placed[i].totalColumns, std::get<2>(c.expected[i])) << c.name;
        }
    }
}

TEST(CalendarRulesTest, CardGeometryAndDayFilter)
{
    const QDate day(2026, 3, 16);
    struct Case {
        const char* name;
        QDateTime start, end;
        double y, height;
        bool rooms, reserver, times;
    };
    // One minute is one unit of height, counted from midnight, so 10:00 is at 600; ten minutes are
    // raised to the minimum of 30. Parts outside the day are cut off: 22:00 to 02:00 starts at 0
    // and keeps 120. The texts follow the visible height, so the two hours from 23:00 to 01:00
    // leave 60 and hide the reserver just like a booking of one hour.
    const QList<Case> cases = {
        {"10 minutes", at(2026, 3, 16, 10), at(2026, 3, 16, 10, 10), 600, 30, false, false, false},
        {"40 minutes", at(2026, 3, 16, 10), at(2026, 3, 16, 10, 40), 600, 40, false, false, false},
        {"60 minutes", at(2026, 3, 16, 10), at(2026, 3, 16, 11), 600, 60, true, false, true},
        {"78 minutes", at(2026, 3, 16, 10), at(2026, 3, 16, 11, 18), 600, 78, true, true, true},
        {"from previous day", at(2026, 3, 15, 22), at(2026, 3, 16, 2), 0, 120, true, true, true},
        {"into next day", at(2026, 3, 16, 23), at(2026, 3, 17, 1), 1380, 60, true, false, true},
    };
    for (const Case& c : cases) {
        const auto card = reservationCard(booking("x", c.start, c.end), day, 1, 2, 466, Berlin);
        EXPECT_DOUBLE_EQ(card.y, c.y) << c.name;
        EXPECT_DOUBLE_EQ(card.height, c.height) << c.name;
        EXPECT_EQ(card.showsRooms, c.rooms) << c.name;
        EXPECT_EQ(card.showsReserver, c.reserver) << c.name;
        EXPECT_EQ(card.showsTimes, c.times) << c.name;
        // The card is in the second of two columns: one column of 200 to the right of an offset of
        // 58, and 4 narrower than its column.
        EXPECT_DOUBLE_EQ(card.x, 200 + 58) << c.name;
        EXPECT_DOUBLE_EQ(card.width, 196) << c.name;
    }
    // The clock goes forward at 02:00 on 29 March: 01:00-04:00 meets the 01:00 and 04:00 labels.
    const auto dst = reservationCard(booking("d", at(2026, 3, 29, 1), at(2026, 3, 29, 4)), QDate(2026, 3, 29), 0, 1,
                                     400, Berlin);
    EXPECT_DOUBLE_EQ(dst.y, 60);
    // Just two hours really pass, but the card spans three hour labels, so height follows the
    // clock and not the elapsed time.
    EXPECT_DOUBLE_EQ(dst.height, 180);
    // There is hardly room for three columns in 40, and the width stops at 1 so that it cannot
    // reach zero or go negative.
    const auto narrow = reservationCard(booking("n", at(2026, 3, 16, 10), at(2026, 3, 16, 11)), day, 2, 3, 40, Berlin);
    EXPECT_DOUBLE_EQ(narrow.width, 1);

    RoomReservation groupA = booking("g1", at(2026, 3, 16, 9), at(2026, 3, 16, 10));
    groupA.eventId = "ev";
    groupA.roomName = "Saal B";
    // Copied after the event id is set, so both bookings have the same event and the same time and
    // count as one group.
    RoomReservation groupB = groupA;
    groupB.id = "g2";
    groupB.roomName = "Saal A";
    // Unlike in the event list, a booking that ends at midnight does not belong to the day that
    // begins then. One that starts at the next midnight is out as well, and so is the pending one.
    const QList<RoomReservation> all = {
        groupA, groupB,
        booking("endsAtMidnight", at(2026, 3, 15, 22), at(2026, 3, 16)),
        booking("startsNextMidnight", at(2026, 3, 17), at(2026, 3, 17, 1)),
        booking("pending", at(2026, 3, 16, 9), at(2026, 3, 16, 10), "pending"),
        booking("kept", at(2026, 3, 16, 11), at(2026, 3, 16, 12)),
    };
    const auto kept = reservationsOfDay(all, day, Berlin);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].id, "g1");
    // The group becomes one entry with the first booking's id and the room names in sorted order,
    // although "Saal B" came first.
    EXPECT_EQ(kept[0].roomName, "Saal A, Saal B");
    EXPECT_EQ(kept[1].id, "kept");
}
