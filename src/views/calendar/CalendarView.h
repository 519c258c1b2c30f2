#pragma once

#include "platform/docdb/Client.h"
#include "viewmodels/calendar/CalendarController.h"
#include "viewmodels/calendar/CalendarScreenState.h"

#include <QWidget>

class AuthService;
class CalendarViewModel;
class DatabaseService;
class DayStripView;
class EventListView;
class PermissionManager;
class QAbstractButton;
class QDateEdit;
class QHBoxLayout;
class QStackedWidget;
class RoomTimelineView;
class AnimatedSegmentedPicker;
class QDialog;

// The calendar tab: title "Kalender" with the toolbar of the member's rights,
// the mode picker, the "Heute" button and date picker, the day strip, and the
// event list or the room timeline of the selected day. Without a usable
// congregation a notice stands in its place. Sheets are opened by whoever
// listens to the state's requests.
class CalendarView : public QWidget {
    Q_OBJECT
public:
    explicit CalendarView(CalendarScreenState& state, QWidget* parent = nullptr);

    CalendarScreenState& state() { return m_state; }
    EventListView& eventList() { return *m_events; }
    RoomTimelineView& timeline() { return *m_timeline; }
    DayStripView& dayStrip() { return *m_strip; }
    // The visible toolbar buttons, in order (tests and the gallery read them).
    QList<QAbstractButton*> toolbarButtons() const;

private:
    void rebuildToolbar();
    void showMode();
    void showChurchOrNotice();

    CalendarScreenState& m_state;
    QStackedWidget* m_pages;
    QWidget* m_calendar;
    QWidget* m_notice;
    QHBoxLayout* m_toolbar;
    QAbstractButton* m_addEvent;
    QAbstractButton* m_feedAddress;
    QAbstractButton* m_addReservation;
    AnimatedSegmentedPicker* m_picker;
    QDateEdit* m_datePicker;
    DayStripView* m_strip;
    QStackedWidget* m_content;
    EventListView* m_events;
    RoomTimelineView* m_timeline;
};

// The calendar tab for one member and congregation: owns the screen state,
// the calendar view model, the live wiring and the view, and opens the
// screen's sheets (event detail and forms, feed address, booking form and
// booking detail). The signals tell observers what was asked for.
class CalendarScreen : public QWidget {
    Q_OBJECT
public:
    CalendarScreen(const QString& churchId, PermissionManager* permissions, AuthService* auth,
                   DatabaseService& service, QWidget* parent = nullptr);
    ~CalendarScreen() override;

    CalendarScreenState& state() { return m_state; }
    CalendarViewModel& viewModel() { return *m_viewModel; }
    CalendarView& view() { return *m_view; }

signals:
    void newBookingRequested(const QDateTime& date);
    void bookingSelected(const QString& reservationId, const RoomReservation& reservation);
    void eventSelected(const Event& event);
    void newEventRequested();
    void feedAddressRequested();
    // "Bearbeiten" in the detail sheet (which closes after a successful save).
    void editEventRequested(const Event& event, QDialog* detailSheet);

protected:
    // Each time the tab comes on screen again its listeners start afresh, so
    // the congregation's calendar feeds are read again.
    void showEvent(QShowEvent* event) override;

private:
    // Opens the event and booking forms on the state's requests.
    void connectForms(AuthService* auth, DatabaseService& service);

    CalendarScreenState m_state;
    CalendarViewModel* m_viewModel;
    CalendarController* m_controller;
    CalendarView* m_view;
    bool m_shown = false;
};
