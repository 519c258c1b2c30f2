/*
 * Checks the watchword reader against a table written to a temporary file and a clock that stands
 * still. Stepping away from today must bring up the button that leads back, and a day outside the
 * table must show a notice instead of a text.
 */
#include "TestSupport.h"
#include "core/Settings.h"
#include "views/feed/DailyWatchwordView.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>

#include <gtest/gtest.h>

TEST(DailyWatchwordViewTest, CardTodayButtonAndCredit)
{
    testing_support::TempDir dir;
    QJsonArray days;
    // Covers 1 January (i = 0) to 31 December 2026 (i = 364), so the day before the first has no
    // entry.
    for (int i = 0; i < 365; ++i)
        days.append(QJsonObject{{"date", QDate(2026, 1, 1).addDays(i).toString("yyyy-MM-dd")}, {"weekday", ""},
                                {"occasion", ""}, {"oldReference", "Ps 1"}, {"oldText", "Losungstext"},
                                {"newReference", "Joh 1"}, {"newText", "Lehrtext"}});
    QFile f(dir.filePath("Watchwords2026.json"));
    f.open(QIODevice::WriteOnly);
    f.write(QJsonDocument(days).toJson());
    f.close();
    const auto table = DailyWatchwordTable::load(f.fileName());
    const QTimeZone zone(0);
    Settings::shared().remove("watchwordCreditText");
    // The clock is fixed on the table's first day, which makes "today" independent of the date of
    // the run.
    DailyWatchwordView view(new DailyWatchwordReaderState(
        &table, [&] { return QDateTime(QDate(2026, 1, 1), QTime(9, 0), zone); }, zone));
    EXPECT_TRUE(view.todayButton()->isHidden());
    EXPECT_TRUE(view.shownTexts().contains("Losungstext"));
    EXPECT_TRUE(view.shownTexts().contains("LEHRTEXT"));
    EXPECT_FALSE(DailyWatchwordView::hasCredit());
    // Leads to 31 December 2025, just outside the table.
    view.state().stepDay(-1);
    testing_support::drainEvents();
    EXPECT_FALSE(view.todayButton()->isHidden());
    EXPECT_TRUE(view.shownTexts().contains("Für diesen Tag liegt noch keine Losung vor."));
    view.todayButton()->click();
    testing_support::drainEvents();
    EXPECT_TRUE(view.todayButton()->isHidden());
}
