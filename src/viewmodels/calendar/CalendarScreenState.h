#pragma once

#include "models/ChurchRoom.h"
#include "models/Event.h"
#include "models/RoomReservation.h"
#include "viewmodels/calendar/CalendarRules.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The calendar screen's state without widgets: the selected day and mode,
// the member's congregation and rights, the published events and the live
// rooms and bookings, with what the lists derive from them and the requests
// the screen hands on (sheets the screen opens). Belongs to the main thread.
class CalendarScreenState : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit CalendarScreenState(Clock clock = {}, QObject* parent = nullptr);

    QDateTime now() const { return m_clock(); }

    // The selected day is the calendar day holding this instant.
    QDateTime selectedDate() const { return m_selectedDate; }
    void setSelectedDate(const QDateTime& date);
    void selectToday();
    // The day of the strip cell `offset` days from today, at the present time of day.
    void selectDayOffset(int offset);
    int selectedDayOffset() const;

    CalendarRules::CalendarViewMode mode() const { return m_mode; }
    void setMode(CalendarRules::CalendarViewMode mode);

    // The profile's congregation id; the calendar shows only when usable.
    std::optional<QString> churchId() const { return m_churchId; }
    void setChurchId(const std::optional<QString>& churchId);
    bool hasChurch() const { return m_churchId && !m_churchId->isEmpty(); }
    std::optional<QString> role() const { return m_role; }
    void setRole(const std::optional<QString>& role) { m_role = role; }
    bool isAdmin() const { return CalendarRules::isAdmin(m_role); }

    CalendarRules::Rights rights() const { return m_rights; }
    void setRights(const CalendarRules::Rights& rights);
    CalendarRules::ToolbarButtons toolbarButtons() const;
    bool hasCalendarActions() const { return toolbarButtons().any(); }

    QList<Event> events() const { return m_events; }
    void setEvents(const QList<Event>& events);
    QList<Event> filteredEvents() const;
    QList<CalendarRules::MonthSection> monthSections() const;

    QList<ChurchRoom> rooms() const { return m_rooms; }
    void setRooms(const QList<ChurchRoom>& rooms);
    QList<RoomReservation> reservations() const { return m_reservations; }
    void setReservations(const QList<RoomReservation>& reservations);
    QList<CalendarRules::ColumnPlacement> dayPlacements() const;

    // Taps that open sheets.
    void requestNewEvent() { emit newEventRequested(); }
    void requestFeedAddress() { emit feedAddressRequested(); }
    void requestNewReservation() { emit newReservationRequested(m_selectedDate); }
    void selectEvent(const Event& event) { emit eventSelected(event); }
    void selectReservation(const RoomReservation& reservation) { emit reservationSelected(reservation); }

signals:
    void selectedDateChanged();
    void modeChanged();
    void churchChanged();
    void rightsChanged();
    void eventsChanged();
    void roomsChanged();
    void reservationsChanged();

    void newEventRequested();
    void feedAddressRequested();
    void newReservationRequested(const QDateTime& date);
    void eventSelected(const Event& event);
    void reservationSelected(const RoomReservation& reservation);

private:
    Clock m_clock;
    QDateTime m_selectedDate;
    CalendarRules::CalendarViewMode m_mode = CalendarRules::CalendarViewMode::Events;
    std::optional<QString> m_churchId;
    std::optional<QString> m_role;
    CalendarRules::Rights m_rights;
    QList<Event> m_events;
    QList<ChurchRoom> m_rooms;
    QList<RoomReservation> m_reservations;
};
