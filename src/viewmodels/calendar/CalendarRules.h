#pragma once

#include "models/Event.h"
#include "models/RoomReservation.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

// The calendar screen's rules, free of widgets: which events a day shows,
// which toolbar buttons a member gets, the German texts of dates and periods,
// the month sections of the event list and the column layout and card
// geometry of the room timeline. Day arithmetic uses the given zone (the
// device's by default).
namespace CalendarRules {

enum class CalendarViewMode { Events, Reservations };
QString rawValue(CalendarViewMode mode); // "Eventansicht", "Raumreservierungen"
std::optional<CalendarViewMode> modeFromRawValue(const QString& raw);
QString pickerLabel(CalendarViewMode mode); // "Termine", "Reservierungen"

struct Rights {
    bool canEditCalendar = false;
    bool canEditChurchDetails = false;
    bool canReserveRooms = false;
};

struct ToolbarButtons {
    bool newEvent = false;
    bool feedAddress = false;
    bool newReservation = false;
    bool any() const { return newEvent || feedAddress || newReservation; }
    bool operator==(const ToolbarButtons&) const = default;
};

// The buttons of the current mode; none without a usable congregation id.
ToolbarButtons toolbarButtons(const std::optional<QString>& churchId, CalendarViewMode mode, const Rights& rights);
bool hasCalendarActions(const std::optional<QString>& churchId, CalendarViewMode mode, const Rights& rights);
// "admin", "founder" or "gründer", exactly as written.
bool isAdmin(const std::optional<QString>& role);

// The events of the selected day in the given order: with today selected
// every event not ended before today; else those overlapping that day and
// not ended before today.
QList<Event> filteredEvents(const QList<Event>& events, const QDateTime& selectedDate, const QDateTime& now,
                            const QTimeZone& zone = QTimeZone::systemTimeZone());

QString monthYearString(const QDate& date);   // "MÄRZ 2026"
QString shortDayName(const QDate& date);      // "Mo."
QString badgeMonth(const QDate& date);        // abbreviated month, upper-cased
QString accessibleDayName(const QDate& date); // "Montag, 16. März"
// "15.03.2026 • 10:00 - 12:00" and its three other forms.
QString formatEventDateRange(const QDateTime& start, const QDateTime& end,
                             const QTimeZone& zone = QTimeZone::systemTimeZone());
// Whole days from today's start to the selected day's start.
int dayOffset(const QDateTime& now, const QDateTime& selected, const QTimeZone& zone = QTimeZone::systemTimeZone());

struct MonthSection {
    QDate month; // first day of the month
    QList<Event> events;
};
// Sections by the month an event starts in, ascending; within one, stable by start.
QList<MonthSection> monthSections(const QList<Event>& events, const QTimeZone& zone = QTimeZone::systemTimeZone());

// --- Room timeline --------------------------------------------------------------

constexpr int HourHeight = 60;
constexpr int GridHeight = 24 * HourHeight;
constexpr int LabelWidth = 50;
constexpr int CardsLeft = 58;
constexpr int ReservedWidth = 50 + 16;
constexpr int CardGap = 4;
constexpr int MinCardHeight = 30;
// What a booking's card holds by its height: the title always; from an
// hour's card (less its rounding) the rooms on one line and the times; from
// 78 the rooms wrapped and the reserver as well.
constexpr int RoomsFromHeight = 54;
constexpr int TimesFromHeight = 54;
constexpr int ReserverFromHeight = 78;

struct ColumnPlacement {
    RoomReservation reservation;
    int columnIndex = 0;
    int totalColumns = 1;
};

// Confirmed booking groups overlapping the day (strictly), one per group.
QList<RoomReservation> reservationsOfDay(const QList<RoomReservation>& reservations, const QDate& day,
                                         const QTimeZone& zone = QTimeZone::systemTimeZone());
// Overlapping bookings side by side: each gets the lowest free column; every
// card of an overlap group shares the group's column count.
QList<ColumnPlacement> calculateReservationColumns(const QList<RoomReservation>& reservations);

struct CardGeometry {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool showsRooms = false;
    bool showsReserver = false; // and the rooms on as many lines as they take
    bool showsTimes = false;
};
// Placed by wall-clock minutes of the day, so cards meet their hour labels
// also on days that change to or from daylight-saving time.
CardGeometry reservationCard(const RoomReservation& reservation, const QDate& day, int columnIndex, int totalColumns,
                             double availableWidth, const QTimeZone& zone = QTimeZone::systemTimeZone());
QString bookingCountText(int count); // "1 Buchung", "0 Buchungen"
QString timeText(const docdb::Timestamp& at, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace CalendarRules
