#pragma once

#include "viewmodels/feed/DailyWatchwordReaderState.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The reader of the daily watchword: the day row (back, the date that opens
// a calendar, forward), the card with watchword and teaching text or an
// empty state, and "Zur heutigen Losung" on other days. Follows the current
// day at midnight and when the app becomes active again.
class DailyWatchwordView : public QWidget {
    Q_OBJECT
public:
    explicit DailyWatchwordView(QWidget* parent = nullptr);
    // With a prepared state (tests and the gallery).
    explicit DailyWatchwordView(DailyWatchwordReaderState* state, QWidget* parent = nullptr);

    DailyWatchwordReaderState& state() { return *m_state; }
    // The credit line and its two addresses come from the settings
    // "watchwordCreditText", "watchwordPublisherUrl" and "watchwordInfoUrl";
    // without them the card shows no credit column.
    static bool hasCredit();
    QStringList shownTexts() const;
    QPushButton* todayButton() const { return m_today; }
    QWidget* openCalendar();

signals:
    void doneRequested();

private:
    void build();
    void refresh();
    void scheduleMidnight();

    DailyWatchwordReaderState* m_state;
    QVBoxLayout* m_content = nullptr;
    QPushButton* m_dateButton = nullptr;
    QLabel* m_weekday = nullptr;
    QLabel* m_date = nullptr;
    QPushButton* m_today = nullptr;
    QTimer m_midnight;
};
