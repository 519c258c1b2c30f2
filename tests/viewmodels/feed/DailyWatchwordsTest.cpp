/*
 * Tests the table of daily texts, which is loaded from a JSON file with one record per day, and
 * the reader that moves through it. The files are written to a temporary directory from a valid
 * 2026, often changed in one place. A failed load still returns a table, which then names the kind
 * of failure and holds no records. The reader takes its time from a clock the test supplies, so
 * tests move the clock first and then call dayChanged() or appActivated() to let it notice.
 */
#include "TestSupport.h"
#include "core/Settings.h"
#include "viewmodels/feed/DailyWatchwordReaderState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// One record for each of the 365 days of 2026. The texts carry the number of the day, so a lookup
// can be traced: index 59 comes after 31 + 28 days and is 1 March, with "Losung 60". The empty
// weekday and the additional key are there because loading has to tolerate both.
QJsonArray validYear()
{
    QJsonArray days;
    const QDate first(2026, 1, 1);
    for (int i = 0; i < 365; ++i) {
        const QDate d = first.addDays(i);
        days.append(QJsonObject{{"date", d.toString("yyyy-MM-dd")},
                                {"weekday", ""},
                                {"occasion", i == 59 ? "Okuli" : ""},
                                {"oldReference", QString("Psalm %1,1").arg(i + 1)},
                                {"oldText", QString("Losung %1").arg(i + 1)},
                                {"newReference", QString("Johannes %1,2").arg(i + 1)},
                                {"newText", QString("Lehrtext %1").arg(i + 1)},
                                {"extra", 7}});
    }
    return days;
}

// Uses the same file name each time, so a second call in one directory replaces the earlier
// content. The data is complete on disk when the function returns, as the file closes with it.
QString write(const testing_support::TempDir& dir, const QJsonArray& days)
{
    QFile f(dir.filePath("Watchwords2026.json"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QJsonDocument(days).toJson(QJsonDocument::Compact));
    return f.fileName();
}

// Returns a copy of the year with one field changed; the caller's array stays as it was. An
// undefined value removes the key, which tests a missing field as opposed to an empty one.
QJsonArray with(QJsonArray days, int index, const char* key, const QJsonValue& value)
{
    QJsonObject o = days[index].toObject();
    if (value.isUndefined())
        o.remove(key);
    else
        o[key] = value;
    // toObject() gave a copy, so the changed record has to be put back.
    days[index] = o;
    return days;
}

} // namespace

TEST(DailyWatchwordsTest, ValidationTable)
{
    using F = DailyWatchwordTable::Failure;
    testing_support::TempDir dir;
    QJsonArray shorter = validYear();
    shorter.removeLast();
    QJsonArray longer = validYear();
    longer.append(longer[0]);
    QJsonArray repeated = validYear();
    // Still 365 records, but 1 January appears twice and 2 January is missing, which a mere count
    // would not notice.
    repeated[1] = repeated[0];
    struct Case {
        const char* name;
        QJsonArray days;
        F expected;
    };
    // DecodeFailed stands for a missing key or a wrong type, CorruptFile for records that decode
    // but break a rule: number of days, unique dates, date format, filled texts. A single blank
    // counts as filled, an empty reference does not.
    const Case cases[] = {
        {"valid", validYear(), F::None},
        {"364 records", shorter, F::CorruptFile},
        {"366 records", longer, F::CorruptFile},
        {"a day twice", repeated, F::CorruptFile},
        {"no zero padding", with(validYear(), 4, "date", "2026-1-05"), F::CorruptFile},
        {"other order", with(validYear(), 4, "date", "05.01.2026"), F::CorruptFile},
        {"empty teaching reference", with(validYear(), 9, "newReference", ""), F::CorruptFile},
        {"blank text is filled", with(validYear(), 9, "oldText", " "), F::None},
        {"missing occasion", with(validYear(), 9, "occasion", QJsonValue::Undefined), F::DecodeFailed},
        {"number as date", with(validYear(), 9, "date", 20260110), F::DecodeFailed},
    };
    for (const auto& c : cases) {
        const auto table = DailyWatchwordTable::load(write(dir, c.days));
        EXPECT_EQ(table.failure(), c.expected) << c.name;
        EXPECT_EQ(table.records().isEmpty(), c.expected != F::None) << c.name;
    }
    EXPECT_EQ(DailyWatchwordTable::load(dir.filePath("fehlt.json")).failure(), F::NoSuchFile);
}

TEST(DailyWatchwordsTest, ShuffledFileAndLocalDayLookup)
{
    testing_support::TempDir dir;
    QJsonArray days = validYear();
    std::vector<QJsonValue> shuffled(days.begin(), days.end());
    // The fixed seed gives the same order on each run.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    QJsonArray mixed;
    for (const auto& v : shuffled)
        mixed.append(v);
    const auto table = DailyWatchwordTable::load(write(dir, mixed));
    ASSERT_FALSE(table.failed());
    // UTC-12, UTC and UTC+14. The day is the one on the local calendar: 23:30 on 1 March at UTC-12
    // is already 2 March in UTC, yet 1 March is expected.
    for (const int offset : {-12 * 3600, 0, 14 * 3600}) {
        const QTimeZone zone(offset);
        const QDateTime lateEvening(QDate(2026, 3, 1), QTime(23, 30), zone);
        const auto entry = table.entry(lateEvening, zone);
        ASSERT_TRUE(entry.has_value()) << offset;
        EXPECT_EQ(entry->date, "2026-03-01") << offset;
        // The last minute before the year and the first one after it have no entry.
        EXPECT_FALSE(table.entry(QDateTime(QDate(2025, 12, 31), QTime(23, 59), zone), zone).has_value());
        EXPECT_FALSE(table.entry(QDateTime(QDate(2027, 1, 1), QTime(0, 0), zone), zone).has_value());
    }
    EXPECT_EQ(table.entry(QDateTime(QDate(2026, 12, 31), QTime(12, 0), QTimeZone(0)), QTimeZone(0))->oldText,
              "Losung 365");
}

TEST(DailyWatchwordsTest, ReaderFollowsTodayAcrossMidnightAndActivation)
{
    testing_support::TempDir dir;
    const auto table = DailyWatchwordTable::load(write(dir, validYear()));
    const QTimeZone zone = QTimeZone(0);
    QDateTime clock(QDate(2026, 3, 1), QTime(23, 50), zone);
    // The clock is captured by reference, so assigning to the variable above moves the reader's
    // time.
    DailyWatchwordReaderState reader(&table, [&] { return clock; }, zone);
    EXPECT_TRUE(reader.followingToday());
    EXPECT_EQ(reader.entry()->occasion, "Okuli");
    EXPECT_TRUE(reader.isShowingToday());

    clock = QDateTime(QDate(2026, 3, 2), QTime(0, 0, 1), zone);
    reader.dayChanged();
    EXPECT_EQ(reader.entry()->date, "2026-03-02");

    reader.stepDay(-1);
    EXPECT_FALSE(reader.followingToday());
    clock = QDateTime(QDate(2026, 3, 3), QTime(0, 0, 1), zone);
    reader.dayChanged();
    reader.appActivated();
    // Stepping away from today ended the following, so neither call moves the reader although
    // today is now 3 March.
    EXPECT_EQ(reader.entry()->date, "2026-03-01") << "another day stays";

    // Two days on from 1 March is 3 March, the current day, and reaching it resumes the following.
    reader.stepDay(2); // onto today again
    EXPECT_TRUE(reader.followingToday());
    reader.pick(QDate(2026, 1, 5));
    // Closing the calendar on another day keeps that day; only backToToday() returns to following
    // here.
    reader.calendarDone();
    EXPECT_FALSE(reader.followingToday());
    reader.backToToday();
    EXPECT_TRUE(reader.followingToday());
    clock = clock.addDays(1);
    // Activation alone is enough to move a following reader to the new day, without dayChanged().
    reader.appActivated();
    EXPECT_EQ(reader.entry()->date, "2026-03-04");
}

TEST(DailyWatchwordsTest, EmptyStateTexts)
{
    testing_support::TempDir dir;
    const auto table = DailyWatchwordTable::load(write(dir, validYear()));
    const QTimeZone zone = QTimeZone(0);
    DailyWatchwordReaderState reader(&table, [&] { return QDateTime(QDate(2026, 1, 1), QTime(8, 0), zone); }, zone);
    // Leads to 31 December 2025, outside the table: the load was fine, so the text speaks of this
    // day only.
    reader.stepDay(-1);
    EXPECT_FALSE(reader.entry().has_value());
    EXPECT_EQ(reader.emptyTitle(), "Für diesen Tag liegt noch keine Losung vor.");
    reader.stepDay(1);
    EXPECT_TRUE(reader.entry().has_value());

    // The texts are not shipped: a missing file says where it goes, a
    // damaged one what is wrong with it; neither advises reinstalling the app.
    const auto missing = DailyWatchwordTable::load(dir.filePath("fehlt.json"));
    // The reader is given a pointer to the table, so the table is declared first and outlives it.
    DailyWatchwordReaderState absent(&missing, [&] { return QDateTime(QDate(2026, 1, 1), QTime(8, 0), zone); }, zone);
    EXPECT_FALSE(absent.entry().has_value());
    EXPECT_EQ(absent.emptyTitle(), "Die Losungstexte sind nicht installiert.");
    EXPECT_TRUE(absent.emptyMessage().contains("„fehlt.json“")) << absent.emptyMessage().toStdString();
    EXPECT_TRUE(absent.emptyMessage().contains(QDir::toNativeSeparators(QFileInfo(dir.filePath("fehlt.json")).absolutePath())));
    EXPECT_TRUE(absent.emptyMessage().contains("watchwordsFolder"));

    QFile damagedFile(dir.filePath("kaputt.json"));
    ASSERT_TRUE(damagedFile.open(QIODevice::WriteOnly));
    // The file exists but is not valid JSON, which leads to a different title than a missing file.
    damagedFile.write("{ nicht json");
    damagedFile.close();
    const auto damaged = DailyWatchwordTable::load(damagedFile.fileName());
    DailyWatchwordReaderState failed(&damaged, [&] { return QDateTime(QDate(2026, 1, 1), QTime(8, 0), zone); }, zone);
    EXPECT_EQ(failed.emptyTitle(), "Die Losungen konnten nicht geladen werden.");
    EXPECT_TRUE(failed.emptyMessage().startsWith("Die lokale Ausgabe ist unvollständig"));
    EXPECT_TRUE(failed.emptyMessage().contains("„kaputt.json“"));
    for (const DailyWatchwordReaderState* reader : {&absent, &failed})
        EXPECT_FALSE(reader->emptyMessage().contains("App-Version")) << reader->emptyMessage().toStdString();
}

// The texts are put where the reader says while the app runs: an open reader
// finds them when the member comes back to the app, a reader opened anew at
// once; no restart is needed.
TEST(DailyWatchwordsTest, TextsPutInPlaceWhileRunningAreFoundAtTheNextLook)
{
    testing_support::TempDir dir;
    Settings::shared().setValue(DailyWatchwordTable::folderKey, dir.path());
    const auto clock = [] { return QDateTime(QDate(2026, 3, 1), QTime(9, 0)); };
    // Without a table of its own the reader loads from the folder in the settings, which is still
    // empty here.
    DailyWatchwordReaderState open(nullptr, clock);
    ASSERT_TRUE(open.loadFailed());
    EXPECT_EQ(open.emptyTitle(), QStringLiteral("Die Losungstexte sind nicht installiert."));
    EXPECT_TRUE(open.emptyMessage().contains(QDir::toNativeSeparators(dir.path())));

    write(dir, validYear());
    int changes = 0;
    QObject::connect(&open, &DailyWatchwordReaderState::changed, [&] { ++changes; });
    // Returning to the app repeats the failed load. At least one change signal is required; the
    // exact number is left open.
    open.appActivated();
    EXPECT_GE(changes, 1);
    EXPECT_FALSE(open.loadFailed());
    ASSERT_TRUE(open.entry().has_value());
    EXPECT_EQ(open.entry()->oldText, QStringLiteral("Losung 60"));
    EXPECT_FALSE(DailyWatchwordReaderState(nullptr, clock).loadFailed());
    // The settings are shared by the whole process, so the entry is removed to keep the temporary
    // folder out of later tests.
    Settings::shared().remove(DailyWatchwordTable::folderKey);
}
