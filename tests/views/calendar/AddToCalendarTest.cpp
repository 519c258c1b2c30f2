/*
 * Checks how an event gets from the app into the member's calendar: as iCalendar text, through the
 * desktop layer that writes a file and opens it, and through the flow behind the button.
 * FakeCalendar answers access requests and saves as its fields say, so each way a run can end has
 * its own row in a table. The flow first checks the period, then asks for access, then looks for a
 * default calendar and at last saves. Access answers arrive later, so the tests run the event loop
 * until a signal or a button state shows the end of the run.
 */
#include "platform/os/SystemCalendar.h"
#include "services/ICSParser.h"
#include "views/components/AddToCalendarButton.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A calendar whose answers the test sets; answers arrive through the event loop.
class FakeCalendar : public SystemCalendar {
public:
    // The defaults describe a calendar where everything works; a test changes the one field that
    // should go wrong.
    bool granted = true;
    std::optional<QString> accessError;
    bool hasDefault = true;
    std::optional<QString> saveError;
    QList<Entry> saved;
    int accessRequests = 0;

    void requestWriteOnlyAccess(std::function<void(bool, const std::optional<QString>&)> done) override
    {
        ++accessRequests;
        // Delivered later, so the caller stays in its loading state after the call returns. The
        // values are read at delivery, and the calendar has to live until then.
        QMetaObject::invokeMethod(qApp, [this, done] { done(granted, accessError); }, Qt::QueuedConnection);
    }
    bool hasDefaultCalendar() override { return hasDefault; }
    // An entry is recorded only when the save succeeds, so the size of saved equals the number of
    // entries really added.
    std::optional<QString> save(const Entry& entry) override
    {
        if (!saveError)
            saved << entry;
        return saveError;
    }
};

// The times are in UTC, which keeps the expected text the same in any local time zone. Zero
// minutes gives an entry whose end equals its start.
SystemCalendar::Entry entry(int minutes = 90)
{
    const QDateTime start(QDate(2026, 3, 15), QTime(10, 0), QTimeZone::utc());
    return {"Gottesdienst", start, start.addSecs(60 * minutes), std::nullopt, std::nullopt};
}

} // namespace

TEST(SystemCalendarTest, WritesFoldedEscapedTextThatReadsBack)
{
    SystemCalendar::Entry e = entry();
    e.title = QStringLiteral("Chor, Band; Gäste \\ Freunde");
    e.location = QStringLiteral("Gemeindehaus - Saal 1");
    // Each ü takes two bytes in UTF-8, so the 80 of them make 160 bytes. That forces several folds
    // in a place where a careless cut would split a character.
    e.notes = QStringLiteral("Zeile 1\nZeile 2 mit Ümläüten ") + QString(80, QChar(0x00FC));
    // Identifier and time stamp are passed in, so the lines built from them can be compared
    // exactly.
    const QByteArray ics = SystemCalendar::icsText(e, "uid-1@brisvaner", QDateTime(QDate(2026, 1, 1), QTime(), QTimeZone::utc()));

    // Splitting at the line feed leaves the carriage return on each line and an empty piece after
    // the last one.
    for (const QByteArray& line : ics.split('\n')) {
        if (line.isEmpty())
            continue;
        EXPECT_TRUE(line.endsWith('\r'));
        // The limit counts bytes, not characters, and leaves out the line ending; one byte is
        // taken off for the carriage return.
        EXPECT_LE(line.size() - 1, 75) << line.toStdString();
        // Each physical line is valid UTF-8 on its own: no split sequence.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)decoder.decode(line);
        EXPECT_FALSE(decoder.hasError()) << line.toStdString();
    }
    // Comma, semicolon and backslash have a meaning of their own in this format and need a
    // backslash in front.
    EXPECT_TRUE(ics.contains("SUMMARY:Chor\\, Band\\; Gäste \\\\ Freunde"));
    EXPECT_TRUE(ics.contains("DTSTART:20260315T100000Z\r\n"));
    EXPECT_TRUE(ics.contains("DTSTAMP:20260101T000000Z\r\n"));
    EXPECT_TRUE(ics.contains("UID:uid-1@brisvaner\r\n"));

    // Reading the text back shows that folding and escaping can be undone without loss, including
    // the line break inside the notes.
    const auto back = ICSParser::parseText(QString::fromUtf8(ics), "x", "c1", {});
    ASSERT_EQ(back.events.size(), 1);
    EXPECT_EQ(back.events[0].title, e.title);
    EXPECT_EQ(back.events[0].location, e.location);
    EXPECT_EQ(back.events[0].description, *e.notes);
    EXPECT_EQ(back.events[0].startDate.toDateTime(), e.start);
    EXPECT_EQ(back.events[0].endDate.toDateTime(), e.end);
}

TEST(SystemCalendarTest, DesktopLayerWritesAFileAndOpensIt)
{
    testing_support::TempDir dir;
    QStringList opened;
    // The second argument opens a file and reports success, the third names the calendar program.
    // An empty name means there is none, yet save still writes and opens a file.
    DesktopSystemCalendar calendar(dir.path(), [&](const QString& path) { opened << path; return true; },
                                   [] { return QString(); });
    EXPECT_FALSE(calendar.hasDefaultCalendar());
    EXPECT_FALSE(calendar.save(entry()).has_value());
    EXPECT_FALSE(calendar.save(entry()).has_value());
    ASSERT_EQ(opened.size(), 2);
    // The same entry saved twice gets two files, so the second does not overwrite one that a
    // program may still be reading.
    EXPECT_NE(opened[0], opened[1]);
    QFile file(opened[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("BEGIN:VCALENDAR\r\n"));

    // Here the file can be written but not opened, and save has to report that as an error.
    DesktopSystemCalendar failing(dir.path(), [](const QString&) { return false; }, [] { return QStringLiteral("x.desktop"); });
    EXPECT_TRUE(failing.hasDefaultCalendar());
    EXPECT_TRUE(failing.save(entry()).has_value());
}

TEST(AddToCalendarTest, OutcomesAndTheirMessages)
{
    struct Case {
        const char* name;
        int minutes;
        std::function<void(FakeCalendar&)> setup;
        // No value means that the run has to succeed; otherwise this is the exact message.
        std::optional<QString> error;
        int accessRequests;
    };
    // The second row expects no access request, because a wrong period is refused before the
    // calendar is asked. With this calendar a missing default ends in a message, while the desktop
    // layer further down leads to an offered file.
    const QList<Case> cases = {
        {"success", 90, [](FakeCalendar&) {}, std::nullopt, 1},
        {"end equals start", 0, [](FakeCalendar&) {}, "Das Ende des Termins muss nach dem Beginn liegen.", 0},
        {"access error", 90, [](FakeCalendar& c) { c.accessError = "kaputt"; }, "Fehler: kaputt", 1},
        {"denied", 90, [](FakeCalendar& c) { c.granted = false; }, "Bitte erlaube den Kalender-Zugriff in den Einstellungen.", 1},
        {"no calendar", 90, [](FakeCalendar& c) { c.hasDefault = false; },
         "Es ist kein beschreibbarer Kalender eingerichtet. Bitte lege zuerst einen Kalender in der Kalender-App an.", 1},
        {"save fails", 90, [](FakeCalendar& c) { c.saveError = "voll"; }, "Fehler beim Speichern: voll", 1},
    };
    for (const Case& c : cases) {
        FakeCalendar calendar;
        c.setup(calendar);
        AddToCalendarState flow(entry(c.minutes), &calendar);
        bool succeeded = false;
        std::optional<QString> failure;
        QObject::connect(&flow, &AddToCalendarState::succeeded, [&] { succeeded = true; });
        QObject::connect(&flow, &AddToCalendarState::failed, [&](const QString& m) { failure = m; });
        flow.addToCalendarDirectly();
        // Also works for a refusal given within the call itself, as the signals were connected
        // before it.
        ASSERT_TRUE(testing_support::waitUntil([&] { return succeeded || failure; })) << c.name;
        EXPECT_EQ(failure, c.error) << c.name;
        EXPECT_EQ(succeeded, !c.error) << c.name;
        EXPECT_FALSE(flow.isLoading()) << c.name;
        EXPECT_EQ(calendar.accessRequests, c.accessRequests) << c.name;
        EXPECT_EQ(calendar.saved.size(), c.error ? 0 : 1) << c.name;
    }
}

TEST(AddToCalendarTest, ButtonLocksWhileRunningAndAddsOnEveryTap)
{
    FakeCalendar calendar;
    AddToCalendarButton button("Gottesdienst", entry().start, entry().end, std::nullopt, std::nullopt, nullptr, &calendar);
    button.setShowsAlerts(false);
    button.click();
    // The access answer is still waiting in the event loop, so the flow is certain to be loading
    // here.
    EXPECT_TRUE(button.flow().isLoading());
    EXPECT_FALSE(button.isEnabled());
    button.click(); // ignored while running
    ASSERT_TRUE(testing_support::waitUntil([&] { return button.isEnabled(); }));
    button.click();
    // Waits for the button as well as for the entry, so the run is really over before the counters
    // are read.
    ASSERT_TRUE(testing_support::waitUntil([&] { return calendar.saved.size() == 2 && button.isEnabled(); }));
    // Three clicks but two requests: the one in the middle did nothing.
    EXPECT_EQ(calendar.accessRequests, 2);
    EXPECT_FALSE(calendar.saved[0].location.has_value());
    EXPECT_FALSE(calendar.saved[0].notes.has_value());
}

TEST(SystemCalendarTest, DesktopLooksUpItsProgramOffTheMainThreadAndClearsItsFiles)
{
    testing_support::TempDir dir;
    QStringList opened;
    // Written by the lookup on its own thread and read here only after the access answer has
    // arrived.
    Qt::HANDLE lookupThread = nullptr;
    DesktopSystemCalendar calendar(dir.path(), [&](const QString& path) { opened << path; return true; },
                                   [&] {
                                       lookupThread = QThread::currentThreadId();
                                       return QStringLiteral("org.example.Calendar.desktop");
                                   });
    bool granted = false;
    calendar.requestWriteOnlyAccess([&](bool ok, const std::optional<QString>&) { granted = ok; });
    ASSERT_TRUE(testing_support::waitUntil([&] { return granted; }));
    EXPECT_NE(lookupThread, QThread::currentThreadId());
    // Answered from the lookup that the access request has already made.
    EXPECT_TRUE(calendar.hasDefaultCalendar());
    ASSERT_FALSE(calendar.save(entry()).has_value());
    ASSERT_EQ(opened.size(), 1);
    // Files handed out long ago go at the next save; all go with the layer.
    QFile old(opened[0]);
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    // Twice the keeping time puts the file beyond the limit whatever the constant is set to.
    old.setFileTime(QDateTime::currentDateTime().addSecs(-2 * DesktopSystemCalendar::keepExportsSeconds),
                    QFileDevice::FileModificationTime);
    // Closed first, so the next save can remove the file even where an open file cannot be
    // deleted.
    old.close();
    ASSERT_FALSE(calendar.save(entry()).has_value());
    EXPECT_FALSE(QFile::exists(opened[0]));
    EXPECT_TRUE(QFile::exists(opened[1]));
    calendar.removeExports();
    EXPECT_FALSE(QFile::exists(opened[1]));
}

TEST(AddToCalendarTest, WithoutACalendarProgramTheEntryCanBeSavedAsAFile)
{
    testing_support::TempDir dir;
    QStringList opened;
    // Exports go to a folder of their own, apart from the path the member picks below.
    DesktopSystemCalendar calendar(dir.filePath("export"), [&](const QString& path) { opened << path; return true; },
                                   [] { return QString(); });
    SystemCalendar::Entry e = entry();
    e.title = QStringLiteral("Chor & Band: Probe");
    AddToCalendarState flow(e, &calendar);
    bool offered = false;
    std::optional<QString> failure;
    bool succeeded = false;
    std::optional<QString> savedAt;
    QObject::connect(&flow, &AddToCalendarState::fileOffered, [&] { offered = true; });
    QObject::connect(&flow, &AddToCalendarState::failed, [&](const QString& m) { failure = m; });
    QObject::connect(&flow, &AddToCalendarState::succeeded, [&] { succeeded = true; });
    QObject::connect(&flow, &AddToCalendarState::fileSaved, [&](const QString& p) { savedAt = p; });
    flow.addToCalendarDirectly();
    // Ends on a failure too, so a wrong outcome shows up in the checks below and not as a timeout.
    ASSERT_TRUE(testing_support::waitUntil([&] { return offered || failure; }));
    EXPECT_TRUE(offered);
    EXPECT_FALSE(failure.has_value());
    EXPECT_FALSE(flow.isLoading());
    // Offering a file must not write and open an export behind the member's back.
    EXPECT_TRUE(opened.isEmpty());
    // Each run of spaces and signs becomes one hyphen: " & " and ": " both turn into "-".
    EXPECT_EQ(flow.suggestedFileName(), QStringLiteral("Chor-Band-Probe.ics"));

    const QString path = dir.filePath(flow.suggestedFileName());
    // Saving answers within the call, so the signals can be checked without waiting.
    flow.saveAsFile(path);
    // A saved file is not a calendar entry: the member is told so.
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(savedAt, path);
    EXPECT_EQ(AddToCalendarState::fileSavedText(path),
              QStringLiteral("Der Termin wurde als Datei „Chor-Band-Probe.ics“ gesichert. Öffne sie mit deinem "
                             "Kalenderprogramm, um ihn in deinen Kalender zu übernehmen."));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Neither the ampersand nor the colon is escaped in the text, unlike comma and semicolon.
    EXPECT_TRUE(file.readAll().contains("SUMMARY:Chor & Band: Probe"));

    // The parent folder does not exist, so the write fails; failure was still empty up to here.
    flow.saveAsFile(dir.filePath("fehlt/gibt-es-nicht/termin.ics"));
    EXPECT_EQ(failure, QStringLiteral("Fehler beim Speichern: Die Kalenderdatei konnte nicht geschrieben werden."));
}
