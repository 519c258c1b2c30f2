/*
 * The calendar's rules as free functions that keep no state of their own: which buttons show,
 * which events are listed, how dates read and how a day's bookings are laid out. Points in time
 * are converted to the given zone before their days are compared, so the same event can fall on
 * different days in different zones. For the day view, reservationsOfDay() picks the bookings,
 * calculateReservationColumns() puts overlapping ones side by side, and reservationCard() turns
 * each placement into a rectangle with one unit per minute.
 */
#include "viewmodels/calendar/CalendarRules.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <map>

namespace CalendarRules {

namespace {

// A fixed locale keeps month and day names German whatever the device is set to.
const QLocale& german()
{
    static const QLocale locale(QLocale::German, QLocale::Germany);
    return locale;
}

// Gives the first moment that exists on that day, which is later than 00:00 where a clock change
// skips midnight.
QDateTime startOfDay(const QDate& day, const QTimeZone& zone)
{
    return day.startOfDay(zone);
}

QDateTime inZone(const docdb::Timestamp& at, const QTimeZone& zone)
{
    return at.toDateTime().toTimeZone(zone);
}

// Minutes since the day's midnight on the wall clock: 0 before the day,
// 1440 after it.
double wallMinutes(const QDateTime& at, const QDate& day, const QTimeZone& zone)
{
    const QDateTime local = at.toTimeZone(zone);
    if (local.date() < day)
        return 0;
    if (local.date() > day)
        return 24 * 60;
    // The time of day, not the time elapsed: 09:30 is 570 even on a day when the clocks change.
    return local.time().msecsSinceStartOfDay() / 60000.0;
}

} // namespace

QString rawValue(CalendarViewMode mode)
{
    return mode == CalendarViewMode::Events ? QStringLiteral("Eventansicht") : QStringLiteral("Raumreservierungen");
}

// Exact counterpart of rawValue(); the strings in both must stay the same, or a mode no longer
// survives the way there and back.
std::optional<CalendarViewMode> modeFromRawValue(const QString& raw)
{
    if (raw == QLatin1String("Eventansicht"))
        return CalendarViewMode::Events;
    if (raw == QLatin1String("Raumreservierungen"))
        return CalendarViewMode::Reservations;
    return std::nullopt;
}

QString pickerLabel(CalendarViewMode mode)
{
    return mode == CalendarViewMode::Events ? QStringLiteral("Termine") : QStringLiteral("Reservierungen");
}

// Without a congregation the buttons keep their defaults. A new reservation needs both the
// calendar right and the room right; one alone is not enough.
ToolbarButtons toolbarButtons(const std::optional<QString>& churchId, CalendarViewMode mode, const Rights& rights)
{
    ToolbarButtons buttons;
    if (!churchId || churchId->isEmpty())
        return buttons;
    if (mode == CalendarViewMode::Events) {
        buttons.newEvent = rights.canEditCalendar;
        buttons.feedAddress = rights.canEditChurchDetails;
    } else {
        buttons.newReservation = rights.canEditCalendar && rights.canReserveRooms;
    }
    return buttons;
}

bool hasCalendarActions(const std::optional<QString>& churchId, CalendarViewMode mode, const Rights& rights)
{
    return toolbarButtons(churchId, mode, rights).any();
}

// The comparison is case-sensitive, and a missing role is no admin. The last literal is UTF-16
// because a Latin-1 view would read the two UTF-8 bytes of "ü" as two characters.
bool isAdmin(const std::optional<QString>& role)
{
    return role && (*role == QLatin1String("admin") || *role == QLatin1String("founder") || *role == QStringLiteral("gründer"));
}

// With today selected, the list holds everything that has not ended before today, later days
// included. Another day narrows that same list, so a past day shows only events that still reach
// into today: if today is the 10th, choosing the 8th finds an event from the 7th to the 10th, but
// not one that ended on the 9th.
QList<Event> filteredEvents(const QList<Event>& events, const QDateTime& selectedDate, const QDateTime& now,
                            const QTimeZone& zone)
{
    const QDate today = now.toTimeZone(zone).date();
    const docdb::Timestamp todayStart = docdb::Timestamp::fromDateTime(startOfDay(today, zone));
    QList<Event> upcoming;
    for (const Event& event : events) {
        if (event.endDate >= todayStart)
            upcoming.append(event);
    }
    const QDate day = selectedDate.toTimeZone(zone).date();
    if (day == today)
        return upcoming;
    const QDateTime dayStartTime = startOfDay(day, zone);
    const QDateTime dayEndTime = startOfDay(day.addDays(1), zone);
    if (!dayStartTime.isValid() || !dayEndTime.isValid())
        return {};
    const docdb::Timestamp dayStart = docdb::Timestamp::fromDateTime(dayStartTime);
    const docdb::Timestamp dayEnd = docdb::Timestamp::fromDateTime(dayEndTime);
    QList<Event> result;
    for (const Event& event : upcoming) {
        // An event starting exactly at the next midnight belongs to the next day, while one ending
        // exactly at this day's midnight still counts here.
        if (event.startDate < dayEnd && event.endDate >= dayStart)
            result.append(event);
    }
    return result;
}

QString monthYearString(const QDate& date)
{
    return german().toString(date, QStringLiteral("MMMM yyyy")).toUpper();
}

QString shortDayName(const QDate& date)
{
    return german().toString(date, QStringLiteral("ddd"));
}

QString badgeMonth(const QDate& date)
{
    return german().toString(date, QStringLiteral("MMM")).toUpper();
}

QString accessibleDayName(const QDate& date)
{
    return german().toString(date, QStringLiteral("dddd, d. MMMM"));
}

// Equal parts are written once. 10:00 to 12:00 on one day reads "03.05.2030 • 10:00 - 12:00"; two
// days with the same time read "03.05.2030 - 05.05.2030 • 10:00".
QString formatEventDateRange(const QDateTime& startUtc, const QDateTime& endUtc, const QTimeZone& zone)
{
    const QDateTime start = startUtc.toTimeZone(zone);
    const QDateTime end = endUtc.toTimeZone(zone);
    const QString startDate = start.toString(QStringLiteral("dd.MM.yyyy"));
    const QString endDate = end.toString(QStringLiteral("dd.MM.yyyy"));
    const QString startTime = start.toString(QStringLiteral("HH:mm"));
    const QString endTime = end.toString(QStringLiteral("HH:mm"));
    const bool sameDay = start.date() == end.date();
    const bool sameTime = startTime == endTime;
    const QString bullet = QStringLiteral(" \u2022 ");
    const QString dash = QStringLiteral(" - ");
    QString text = sameDay ? startDate : startDate + dash + endDate;
    text += bullet + startTime;
    if (!sameTime)
        text += dash + endTime;
    return text;
}

// Counts calendar days, not spans of 24 hours: from 23:50 to 00:10 the next day is 1. Earlier days
// give negative numbers.
int dayOffset(const QDateTime& now, const QDateTime& selected, const QTimeZone& zone)
{
    return int(now.toTimeZone(zone).date().daysTo(selected.toTimeZone(zone).date()));
}

// The key is the first of the month, so the map yields the sections in order of year and month. An
// event that runs over several months appears only in the month it starts in; events with the same
// start keep their incoming order.
QList<MonthSection> monthSections(const QList<Event>& events, const QTimeZone& zone)
{
    std::map<QDate, QList<Event>> byMonth;
    for (const Event& event : events) {
        const QDate start = inZone(event.startDate, zone).date();
        const QDate month(start.year(), start.month(), 1);
        if (month.isValid())
            byMonth[month].append(event);
    }
    QList<MonthSection> sections;
    for (auto& [month, list] : byMonth) {
        std::stable_sort(list.begin(), list.end(),
                         [](const Event& a, const Event& b) { return a.startDate < b.startDate; });
        sections.append({month, list});
    }
    return sections;
}

QList<RoomReservation> reservationsOfDay(const QList<RoomReservation>& reservations, const QDate& day,
                                         const QTimeZone& zone)
{
    const docdb::Timestamp dayStart = docdb::Timestamp::fromDateTime(startOfDay(day, zone));
    const docdb::Timestamp dayEnd = docdb::Timestamp::fromDateTime(startOfDay(day.addDays(1), zone));
    QList<RoomReservation> kept;
    for (const RoomReservation& r : RoomReservation::grouped(reservations)) {
        // Both ends are exclusive, unlike in filteredEvents(): a booking that ends exactly at
        // midnight does not show on the day that begins then.
        if (r.startDate < dayEnd && r.endDate > dayStart && r.status == QLatin1String("confirmed"))
            kept.append(r);
    }
    return kept;
}

// Sweeps the bookings by start time and gives each the lowest column not in use. 9-11, 10-12 and
// 11-13 get columns 0, 1 and 0 and form one group of two columns; a booking at 13-14 then opens a
// new group with a single column.
QList<ColumnPlacement> calculateReservationColumns(const QList<RoomReservation>& input)
{
    if (input.isEmpty())
        return {};
    QList<RoomReservation> sorted = input;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RoomReservation& a, const RoomReservation& b) { return a.startDate < b.startDate; });

    struct TempAssignment {
        qsizetype index;
        int columnIndex;
        int groupId;
    };
    QList<TempAssignment> assignments;
    QList<TempAssignment> active;
    int groupCounter = 0;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const RoomReservation& b = sorted[i];
        // A booking that ends exactly when the next one starts frees its column, so back-to-back
        // bookings can share it.
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [&](const TempAssignment& a) { return sorted[a.index].endDate <= b.startDate; }),
                     active.end());
        // All active entries belong to the same group, since a new one joins whatever is still
        // running; the first is therefore enough to ask.
        const int group = active.isEmpty() ? groupCounter++ : active.first().groupId;
        int column = 0;
        while (std::any_of(active.begin(), active.end(), [&](const TempAssignment& a) { return a.columnIndex == column; }))
            ++column;
        const TempAssignment assignment{i, column, group};
        assignments.append(assignment);
        active.append(assignment);
    }
    QHash<int, int> columnsOfGroup;
    // A group's width is known only once its last member is placed, hence the second pass: the
    // highest column index plus one, applied to every member.
    for (const TempAssignment& a : assignments)
        columnsOfGroup[a.groupId] = std::max(columnsOfGroup.value(a.groupId), a.columnIndex + 1);
    QList<ColumnPlacement> result;
    for (const TempAssignment& a : assignments)
        result.append({sorted[a.index], a.columnIndex, columnsOfGroup.value(a.groupId)});
    return result;
}

// Clips the booking to the day: 22:00 to 02:00 runs from 1320 to 1440 on the first day and from 0
// to 120 on the second. The minimum height is applied afterwards, so a short card can reach below
// its real end.
CardGeometry reservationCard(const RoomReservation& reservation, const QDate& day, int columnIndex, int totalColumns,
                             double availableWidth, const QTimeZone& zone)
{
    CardGeometry card;
    const double top = wallMinutes(reservation.startDate.toDateTime(), day, zone);
    const double bottom = wallMinutes(reservation.endDate.toDateTime(), day, zone);
    card.y = top;
    card.height = std::max(bottom - top, double(MinCardHeight));
    // The lower bounds keep the width positive in a very narrow view and prevent a division by
    // zero columns.
    const double columnWidth = std::max(availableWidth - LabelWidth - 16, 1.0) / std::max(totalColumns, 1);
    card.x = columnIndex * columnWidth + CardsLeft;
    card.width = std::max(columnWidth - CardGap, 1.0);
    // The details depend on the height after the minimum was applied, not on the booking's real
    // length.
    card.showsRooms = card.height >= RoomsFromHeight;
    card.showsReserver = card.height >= ReserverFromHeight;
    card.showsTimes = card.height >= TimesFromHeight;
    return card;
}

// Only exactly 1 takes the singular, so 0 reads "0 Buchungen".
QString bookingCountText(int count)
{
    return count == 1 ? QStringLiteral("1 Buchung") : QStringLiteral("%1 Buchungen").arg(count);
}

QString timeText(const docdb::Timestamp& at, const QTimeZone& zone)
{
    return at.toDateTime().toTimeZone(zone).toString(QStringLiteral("HH:mm"));
}

} // namespace CalendarRules
