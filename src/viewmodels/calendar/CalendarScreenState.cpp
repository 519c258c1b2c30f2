/*
 * Holds the calendar screen's inputs, with setters here that emit a signal. Nothing derived is
 * stored: buttons, event list, month sections and booking columns are worked out from the inputs
 * through CalendarRules at the time of the call, so a view has to ask again after a signal.
 */
#include "viewmodels/calendar/CalendarScreenState.h"

// The clock member is declared before the selected date and so is initialised first; the date's
// initialiser already calls it.
CalendarScreenState::CalendarScreenState(Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
    , m_selectedDate(m_clock())
{
}

void CalendarScreenState::setSelectedDate(const QDateTime& date)
{
    // Instants are compared, not days: going from 09:00 to 10:00 on the same day is still
    // announced.
    if (!date.isValid() || date == m_selectedDate)
        return;
    m_selectedDate = date;
    emit selectedDateChanged();
}

void CalendarScreenState::selectToday()
{
    m_selectedDate = QDateTime(); // always announce, so the strip re-centres
    setSelectedDate(now());
}

void CalendarScreenState::selectDayOffset(int offset)
{
    const QDateTime date = now().addDays(offset);
    // An offset that leads out of the valid date range falls back to today.
    setSelectedDate(date.isValid() ? date : now());
}

int CalendarScreenState::selectedDayOffset() const
{
    return CalendarRules::dayOffset(now(), m_selectedDate);
}

void CalendarScreenState::setMode(CalendarRules::CalendarViewMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    emit modeChanged();
}

void CalendarScreenState::setChurchId(const std::optional<QString>& churchId)
{
    if (churchId == m_churchId)
        return;
    m_churchId = churchId;
    emit churchChanged();
}

void CalendarScreenState::setRights(const CalendarRules::Rights& rights)
{
    m_rights = rights;
    emit rightsChanged();
}

CalendarRules::ToolbarButtons CalendarScreenState::toolbarButtons() const
{
    return CalendarRules::toolbarButtons(m_churchId, m_mode, m_rights);
}

void CalendarScreenState::setEvents(const QList<Event>& events)
{
    m_events = events;
    emit eventsChanged();
}

QList<Event> CalendarScreenState::filteredEvents() const
{
    return CalendarRules::filteredEvents(m_events, m_selectedDate, now());
}

QList<CalendarRules::MonthSection> CalendarScreenState::monthSections() const
{
    return CalendarRules::monthSections(filteredEvents());
}

void CalendarScreenState::setRooms(const QList<ChurchRoom>& rooms)
{
    m_rooms = rooms;
    emit roomsChanged();
}

void CalendarScreenState::setReservations(const QList<RoomReservation>& reservations)
{
    m_reservations = reservations;
    emit reservationsChanged();
}

QList<CalendarRules::ColumnPlacement> CalendarScreenState::dayPlacements() const
{
    // Same zone as the default of reservationsOfDay; with a different one, an instant near
    // midnight could pick the neighbouring day.
    const QDate day = m_selectedDate.toTimeZone(QTimeZone::systemTimeZone()).date();
    return CalendarRules::calculateReservationColumns(CalendarRules::reservationsOfDay(m_reservations, day));
}
