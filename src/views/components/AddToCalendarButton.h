#pragma once

#include "platform/os/SystemCalendar.h"

#include <QAbstractButton>
#include <QObject>

// The flow of "Zu Kalender hinzufügen": checks the period, asks the system
// calendar for write access, adds one new entry and ends in success or an
// error text. Every successful run adds a new entry. Where no calendar takes
// entries but the calendar can hand out files (the desktop), the flow offers
// to save the entry as an iCalendar file instead.
class AddToCalendarState : public QObject {
    Q_OBJECT
public:
    explicit AddToCalendarState(SystemCalendar::Entry entry, SystemCalendar* calendar = nullptr,
                                QObject* parent = nullptr);

    void addToCalendarDirectly();
    // Saves the entry as an iCalendar file at `path` (after fileOffered()).
    void saveAsFile(const QString& path);

    static inline const QString fileOfferTitle = QStringLiteral("Keine Kalender-App gefunden");
    static inline const QString fileOfferText
        = QStringLiteral("Auf diesem Rechner ist kein Kalenderprogramm für Termine eingerichtet. Du kannst den "
                         "Termin als Datei (.ics) sichern und in dein Kalenderprogramm importieren.");
    // A file name for the entry's title.
    QString suggestedFileName() const;

    bool isLoading() const { return m_loading; }
    const QString& errorMessage() const { return m_errorMessage; }
    const SystemCalendar::Entry& entry() const { return m_entry; }

signals:
    void loadingChanged();
    void succeeded();                         // "Erfolg"
    void failed(const QString& errorMessage); // "Fehler"
    void fileOffered();                       // no calendar: save as a file?

private:
    void fail(const QString& message);
    SystemCalendar& calendar() { return m_calendar ? *m_calendar : SystemCalendar::shared(); }

    SystemCalendar::Entry m_entry;
    SystemCalendar* m_calendar;
    bool m_loading = false;
    QString m_errorMessage;
};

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
