#pragma once

#include "platform/os/SystemCalendar.h"

#include <QObject>
#include <QString>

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
    // Saves the entry as an iCalendar file at `path` (after fileOffered());
    // ends in fileSaved() or failed().
    void saveAsFile(const QString& path);

    static inline const QString fileOfferTitle = QStringLiteral("Keine Kalender-App gefunden");
    static inline const QString fileOfferText
        = QStringLiteral("Auf diesem Rechner ist kein Kalenderprogramm für Termine eingerichtet. Du kannst den "
                         "Termin als Datei (.ics) sichern und in dein Kalenderprogramm importieren.");
    // After a file was saved: nothing is in a calendar yet, the member
    // imports the file.
    static inline const QString fileSavedTitle = QStringLiteral("Datei gesichert");
    static QString fileSavedText(const QString& path);
    // A file name for the entry's title.
    QString suggestedFileName() const;

    bool isLoading() const { return m_loading; }
    const QString& errorMessage() const { return m_errorMessage; }
    const SystemCalendar::Entry& entry() const { return m_entry; }

signals:
    void loadingChanged();
    void succeeded();                         // "Erfolg": in the calendar
    void fileSaved(const QString& path);      // written as a file, not added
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
