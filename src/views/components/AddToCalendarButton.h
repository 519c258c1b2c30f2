#pragma once

#include "platform/os/SystemCalendar.h"

#include <QAbstractButton>
#include <QObject>

// The flow of "Zu Kalender hinzufügen": checks the period, asks the system
// calendar for write access, adds one new entry and ends in success or an
// error text. Every successful run adds a new entry.
class AddToCalendarState : public QObject {
    Q_OBJECT
public:
    explicit AddToCalendarState(SystemCalendar::Entry entry, SystemCalendar* calendar = nullptr,
                                QObject* parent = nullptr);

    void addToCalendarDirectly();

    bool isLoading() const { return m_loading; }
    const QString& errorMessage() const { return m_errorMessage; }
    const SystemCalendar::Entry& entry() const { return m_entry; }

signals:
    void loadingChanged();
    void succeeded();                         // "Erfolg"
    void failed(const QString& errorMessage); // "Fehler"

private:
    void fail(const QString& message);
    SystemCalendar& calendar() { return m_calendar ? *m_calendar : SystemCalendar::shared(); }

    SystemCalendar::Entry m_entry;
    SystemCalendar* m_calendar;
    bool m_loading = false;
    QString m_errorMessage;
};

// The full-width accent button that copies one event into the system
// calendar and reports the outcome in an alert.
class AddToCalendarButton : public QAbstractButton {
    Q_OBJECT
public:
    AddToCalendarButton(const QString& title, const QDateTime& startDate, const QDateTime& endDate,
                        const std::optional<QString>& location, const std::optional<QString>& notes,
                        QWidget* parent = nullptr, SystemCalendar* calendar = nullptr);

    AddToCalendarState& flow() { return m_state; }
    // Alerts are shown unless a test turns them off.
    void setShowsAlerts(bool shows) { m_showsAlerts = shows; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AddToCalendarState m_state;
    bool m_showsAlerts = true;
};
