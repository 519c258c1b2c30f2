#pragma once

#include "viewmodels/feed/DailyWatchwords.h"

#include <QObject>

#include <functional>

// State and actions of the watchword reader, without a window: the day
// shown and whether the reader follows the current day (at midnight and
// when the app becomes active again it moves to the new day then).
class DailyWatchwordReaderState : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // Without a table the app's; without a clock the device clock.
    explicit DailyWatchwordReaderState(const DailyWatchwordTable* table = nullptr, Clock clock = {},
                                       QTimeZone zone = QTimeZone::systemTimeZone(), QObject* parent = nullptr);

    const QDateTime& selectedDate() const { return m_selectedDate; }
    bool followingToday() const { return m_followingToday; }
    bool showCalendar() const { return m_showCalendar; }
    bool isShowingToday() const;
    std::optional<DailyWatchword> entry() const;
    bool loadFailed() const { return m_table->failed(); }
    QString emptyTitle() const;
    QString emptyMessage() const;
    // "Montag" and "2. März 2026".
    QString weekdayText() const;
    QString dateText() const;
    QString dayNumber() const;

    void stepDay(int offset);
    void backToToday();
    void openCalendar();
    // A pick in the calendar: the reader follows it at once.
    void pick(const QDate& date);
    void calendarDone();
    // The calendar closed without "Fertig".
    void calendarDismissed();
    // Back in the app: today again when following it, and the app's texts
    // when they were put in place meanwhile.
    void appActivated();
    void dayChanged();

signals:
    void changed();

private:
    void select(const QDateTime& date);
    QDateTime now() const;

    const DailyWatchwordTable* m_table;
    Clock m_clock;
    QTimeZone m_zone;
    QDateTime m_selectedDate;
    bool m_followingToday = true;
    bool m_showCalendar = false;
    bool m_usesSharedTable;
    bool m_failedBefore;
};
