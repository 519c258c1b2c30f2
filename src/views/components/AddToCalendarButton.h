#pragma once

#include "platform/os/SystemCalendar.h"
#include "viewmodels/components/AddToCalendarState.h"

#include <QAbstractButton>

// Shows the flow's outcomes over `parent` as window-modal alerts (success,
// error, the offer to save a file and its file dialog) while `shows` says so.
void presentAddToCalendarOutcomes(AddToCalendarState& flow, QWidget* parent, std::function<bool()> shows = {});

// Runs the flow for `entry` once over `parent` with its alerts; the flow ends
// with `parent` or when it is done.
AddToCalendarState* addToCalendar(const SystemCalendar::Entry& entry, QWidget* parent,
                                  SystemCalendar* calendar = nullptr);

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
