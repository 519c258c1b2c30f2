/*
 * Feeds small iCalendar texts to ICSParser and checks the events and room bookings that come back.
 * Most tests are tables: a helper wraps the event's lines in a calendar, read() parses the text
 * with one fixed feed address, church, time and fallback zone, and a loop compares each result
 * with its row. The date, id and name-distance functions are also called directly, so a failure
 * there points at the rule itself and not at the whole parse. The second half adds VTIMEZONE
 * blocks and feeds shaped like those of common calendar programs.
 */
#include "services/ICSParser.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

const QString Feed = QStringLiteral("https://example.org/kalender.ics");
// Passed to each parse in place of the clock, so a result that depends on the current time is the
// same on every run.
const QDateTime Now(QDate(2024, 1, 1), QTime(12, 0), QTimeZone::utc());
// The zone for times that name none. On 10 March 2024 it is still on winter time, so a bare 09:00
// means 08:00 UTC.
const QTimeZone Berlin("Europe/Berlin");

// The church id has to stay the "c1" that read() passes, as the expected reservation ids are built
// with it too.
ChurchRoom room(const QString& id, const QString& name)
{
    ChurchRoom r;
    r.id = id;
    r.churchId = QStringLiteral("c1");
    r.name = name;
    return r;
}

// The body comes without a final line break, since the wrapper adds one before END:VEVENT. Line
// ends are LF; a test that wants CRLF converts the finished text.
QString vevent(const QString& body)
{
    return QStringLiteral("BEGIN:VCALENDAR\nBEGIN:VEVENT\n") + body + QStringLiteral("\nEND:VEVENT\nEND:VCALENDAR\n");
}

ICSParser::Result read(const QString& text, const QList<ChurchRoom>& rooms = {})
{
    return ICSParser::parseText(text, Feed, QStringLiteral("c1"), rooms, Now, Berlin);
}

QDateTime utc(int y, int mo, int d, int h, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc());
}

} // namespace

TEST(ICSParserTest, ReadsFieldsAndDefaults)
{
    const auto result = read(vevent(QStringLiteral("SUMMARY:Gottesdienst\nDTSTART:20240310T090000Z\nDTEND:20240310T103000Z\n"
                                                   "LOCATION:Kirche\nDESCRIPTION:Mit Abendmahl")));
    ASSERT_EQ(result.events.size(), 1);
    const Event& e = result.events.first();
    EXPECT_EQ(e.title, QStringLiteral("Gottesdienst"));
    EXPECT_EQ(e.description, QStringLiteral("Mit Abendmahl"));
    EXPECT_EQ(e.location, QStringLiteral("Kirche"));
    EXPECT_EQ(e.startDate.toDateTime(), utc(2024, 3, 10, 9));
    EXPECT_EQ(e.endDate.toDateTime(), utc(2024, 3, 10, 10, 30));
    EXPECT_EQ(e.isImported, true);
    EXPECT_EQ(e.sourceURL, Feed);
    EXPECT_EQ(e.churchId, QStringLiteral("c1"));
    // Passes only if all four are unset or false.
    EXPECT_FALSE(e.channelId || e.imageUrl || e.createdBy || e.isReported);

    // With a start alone, the title falls back to a fixed text and the end is set one hour later:
    // 09:00 gives 10:00.
    const auto defaults = read(vevent(QStringLiteral("DTSTART:20240310T090000Z")));
    ASSERT_EQ(defaults.events.size(), 1);
    EXPECT_EQ(defaults.events[0].title, QStringLiteral("Importiertes Event"));
    EXPECT_EQ(defaults.events[0].endDate.toDateTime(), utc(2024, 3, 10, 10));
    EXPECT_FALSE(defaults.events[0].location.has_value());

    // The start is the one field an event can't do without: a title alone yields no event.
    EXPECT_TRUE(read(vevent(QStringLiteral("SUMMARY:Ohne Beginn"))).events.isEmpty());
}

TEST(ICSParserTest, UnfoldsAndUnescapes)
{
    struct Case {
        const char* name;
        QString text;
        QString title;
        QString description;
        QString location;
    };
    // Unfolding drops the line break and exactly one space or tab, so "Zei", break, " le" gives
    // "Zeile". A line without a colon is joined to the one before with nothing in between. In the
    // CRLF row the first replace doubles the CR of breaks that already had one, and the second
    // takes the extra CR out again. Escapes are read once from left to right: the feed's C:\\new
    // becomes C:\new, whereas replacing \n first would break the line before "ew".
    const QList<Case> cases = {
        {"folded description LF", vevent("DTSTART:20240310T090000Z\nDESCRIPTION:Erste Zei\n le"), "Importiertes Event",
         "Erste Zeile", ""},
        {"folded with tab CRLF",
         vevent("DTSTART:20240310T090000Z\r\nDESCRIPTION:Erste Zei\r\n\tle\r\nSUMMARY:A\r\n B").replace("\n", "\r\n").replace("\r\r", "\r"),
         "AB", "Erste Zeile", ""},
        {"escaped newline and comma", vevent("DTSTART:20240310T090000Z\nDESCRIPTION:Zeile 1\\nZeile 2\\, mit Komma"),
         "Importiertes Event", "Zeile 1\nZeile 2, mit Komma", ""},
        {"summary escapes", vevent("DTSTART:20240310T090000Z\nSUMMARY:Probe\\, Chor\\; Band \\\\ Gäste\\N2"),
         "Probe, Chor; Band \\ Gäste\n2", "", ""},
        {"one pass: escaped backslash before n", vevent("DTSTART:20240310T090000Z\nSUMMARY:C:\\\\new"), "C:\\new", "", ""},
        {"location escapes", vevent("DTSTART:20240310T090000Z\nLOCATION:Haus\\, Saal"), "Importiertes Event", "",
         "Haus, Saal"},
        {"unknown escape stays", vevent("DTSTART:20240310T090000Z\nSUMMARY:a\\tb"), "a\\tb", "", ""},
        {"continuation without colon", vevent("DTSTART:20240310T090000Z\nDESCRIPTION:Teil 1\nTeil 2"), "Importiertes Event",
         "Teil 1Teil 2", ""},
        {"description with parameters", vevent("DTSTART:20240310T090000Z\nDESCRIPTION;LANGUAGE=de:Hallo"),
         "Importiertes Event", "Hallo", ""},
        {"summary with parameters", vevent("DTSTART:20240310T090000Z\nSUMMARY;LANGUAGE=de:Hallo"), "Hallo", "", ""},
    };
    for (const Case& c : cases) {
        const auto result = read(c.text);
        // A wrong count ends the whole test here, because the lines below index events[0]. The
        // streamed name tells which row failed.
        ASSERT_EQ(result.events.size(), 1) << c.name;
        EXPECT_EQ(result.events[0].title, c.title) << c.name;
        EXPECT_EQ(result.events[0].description, c.description) << c.name;
        // An absent location and an empty one compare equal here, so rows write "" for none.
        EXPECT_EQ(result.events[0].location.value_or(QString()), c.location) << c.name;
    }
}

TEST(ICSParserTest, CrlfReadsLikeLf)
{
    const QString lf = vevent("SUMMARY:Chor\nDTSTART:20240310T090000Z\nDESCRIPTION:lang\n e Zeile\nLOCATION:Saal 1");
    QString crlf = lf;
    crlf.replace("\n", "\r\n");
    const auto a = read(lf, {room("r1", "Saal 1")});
    const auto b = read(crlf, {room("r1", "Saal 1")});
    ASSERT_EQ(a.events.size(), 1);
    ASSERT_EQ(b.events.size(), 1);
    // The id is a hash over the title among other things, so a carriage return left at the end of
    // SUMMARY would already make the two differ.
    EXPECT_EQ(a.events[0].id, b.events[0].id);
    EXPECT_EQ(a.events[0].description, b.events[0].description);
    EXPECT_EQ(a.reservations, b.reservations);
}

TEST(ICSParserTest, DatesAndZones)
{
    // An expected nullopt means that parseDate must refuse the line.
    struct Case {
        const char* line;
        std::optional<QDateTime> expected;
    };
    // A date without a time starts at midnight in the fallback zone, which is 23:00 UTC on 9
    // March.
    const QDateTime berlinMidnight(QDate(2024, 3, 10), QTime(0, 0), Berlin);
    // New York went over to daylight time on this very day at 02:00, so 09:00 there is 13:00 UTC
    // and not 14:00. The zone may be quoted or carry its Windows name; an unknown one falls back
    // to Berlin, and a trailing Z wins over any TZID. Month 13, 30 February, hour 25, dashes and
    // missing seconds are refused, not rounded or repaired.
    const QList<Case> cases = {
        {"DTSTART;VALUE=DATE:20240310", berlinMidnight},
        {"DTSTART:20240310T090000Z", utc(2024, 3, 10, 9)},
        {"DTSTART:20240310T090000", QDateTime(QDate(2024, 3, 10), QTime(9, 0), Berlin)},
        {"DTSTART;TZID=America/New_York:20240310T090000", utc(2024, 3, 10, 13)},
        {"DTSTART;TZID=\"America/New_York\":20240310T090000", utc(2024, 3, 10, 13)},
        {"DTSTART;TZID=Eastern Standard Time:20240310T090000", utc(2024, 3, 10, 13)},
        {"DTSTART;TZID=Mars/Olympus:20240310T090000", QDateTime(QDate(2024, 3, 10), QTime(9, 0), Berlin)},
        {"DTSTART;TZID=America/New_York:20240310T090000Z", utc(2024, 3, 10, 9)},
        {"DTSTART:20241310T090000Z", std::nullopt},
        {"DTSTART:20240230", std::nullopt},
        {"DTSTART:20240310T250000", std::nullopt},
        {"DTSTART:", std::nullopt},
        {"DTSTART:abcdefgh", std::nullopt},
        {"DTSTART20240310", std::nullopt},
        {"DTSTART:2024-03-10", std::nullopt},
        {"DTSTART:20240310T0900", std::nullopt},
    };
    for (const Case& c : cases) {
        // parseDate takes the whole property line, name and parameters included, since the zone
        // stands in front of the colon.
        const auto date = ICSParser::parseDate(QString::fromUtf8(c.line), Berlin);
        ASSERT_EQ(date.has_value(), c.expected.has_value()) << c.line;
        if (date) {
            // Compares the instants, so it doesn't matter which zone the returned value carries.
            EXPECT_EQ(date->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch()) << c.line;
        }
    }
}

TEST(ICSParserTest, IdsFollowHashAndBookingRules)
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(3600 * 1000, QTimeZone::utc());
    // Whole seconds keep a ".0" and large values are written out without an exponent. The text
    // goes into the event id, so another number format would change the ids.
    EXPECT_EQ(ICSParser::secondsText(start), QStringLiteral("3600.0"));
    EXPECT_EQ(ICSParser::secondsText(QDateTime::fromMSecsSinceEpoch(1500, QTimeZone::utc())), QStringLiteral("1.5"));
    EXPECT_EQ(ICSParser::secondsText(utc(2024, 3, 10, 9)), QStringLiteral("1710061200.0"));

    // Builds the hash by hand from feed address, title and start seconds joined with "|". Any
    // change to the order, the separator or the number format gives the same event a new id, and
    // this line catches it.
    const QByteArray hash = QCryptographicHash::hash((Feed + "|Chor|3600.0").toUtf8(), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(ICSParser::eventId(Feed, "Chor", start), "ics_" + QString::fromLatin1(hash));
    EXPECT_NE(ICSParser::eventId(Feed, "Chor!", start), ICSParser::eventId(Feed, "Chor", start));
    // The booking id cuts the start to whole seconds, 3600999 ms to 3600, and keeps only the
    // title's letters and digits in lower case. Letters outside ASCII stay, as the ä shows.
    EXPECT_EQ(ICSParser::reservationId("c1", "r1", QDateTime::fromMSecsSinceEpoch(3600999, QTimeZone::utc()),
                                       "Chor-Probe 2, Ä!"),
              QStringLiteral("ics_c1_r1_3600_chorprobe2ä"));
}

TEST(ICSParserTest, MatchesRooms)
{
    // Without a roomId the row expects no booking. roomName is the wording taken from the
    // location, not the name of the matched room: "Saal 2" booked on "Saal 1" stays "Saal 2".
    struct Case {
        const char* name;
        QString location;
        QList<ChurchRoom> rooms;
        std::optional<QString> roomId;
        QString roomName;
    };
    // An exact name wins even when a room listed earlier contains the text, as "Saal 10" contains
    // "Saal 1". Next comes the first room in list order that contains it, then similarity.
    // "Gemeindesaal" and "Gemeindehaus" differ by 3 edits in 12 letters, which gives 0.75 and is
    // enough; "Kirche" and "Kirchsaal" differ by 4 in 9, about 0.56, which is not.
    const QList<Case> cases = {
        {"exact beats containment", "Gemeindehaus - Saal 1", {room("r10", "Saal 10"), room("r1", "Saal 1")}, "r1", "Saal 1"},
        {"first contained room wins", "Saal", {room("g", "Großer Saal"), room("s1", "Saal 1")}, "g", "Saal"},
        {"not similar", "Kirche", {room("k", "Kirchsaal"), room("j", "Jugendraum")}, std::nullopt, ""},
        {"similar by distance", "Saal 2", {room("s1", "Saal 1")}, "s1", "Saal 2"},
        {"similar 0.75", "Gemeindesaal", {room("gh", "Gemeindehaus")}, "gh", "Gemeindesaal"},
        {"dash without space", "Saal-2", {room("x", "2")}, "x", "2"},
        {"spaces only", "   ", {room("s1", "Saal 1")}, std::nullopt, ""},
        {"no rooms", "Saal 1", {}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto result = read(vevent("SUMMARY:Probe\nDTSTART:20240310T090000Z\nLOCATION:" + c.location), c.rooms);
        ASSERT_EQ(result.events.size(), 1) << c.name;
        // A location that fits no room costs only the booking; the event itself has been counted
        // above.
        if (!c.roomId) {
            EXPECT_TRUE(result.reservations.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(result.reservations.size(), 1) << c.name;
        const RoomReservation& r = result.reservations[0];
        EXPECT_EQ(r.roomId, *c.roomId) << c.name;
        EXPECT_EQ(r.roomName, c.roomName) << c.name;
        EXPECT_EQ(r.status, "confirmed");
        EXPECT_EQ(r.reservedBy, "ics_import");
        EXPECT_EQ(r.reservedByName, "ICS Import");
        EXPECT_FALSE(r.eventId || r.bookingGroupId);
        // The id is made with the matched room's id, not with the location's text, so different
        // spellings of one room lead to the same booking.
        EXPECT_EQ(r.id, ICSParser::reservationId("c1", *c.roomId, utc(2024, 3, 10, 9), "Probe"));
    }
    EXPECT_EQ(ICSParser::levenshteinDistance("kirche", "kirchsaal"), 4);
    EXPECT_EQ(ICSParser::levenshteinDistance("", "abc"), 3);
    // Two empty names have distance 0 but still don't count as similar.
    EXPECT_FALSE(ICSParser::isSimilarRoomName("", ""));
}

TEST(ICSParserTest, DuplicateEventBooksOnce)
{
    const QString one = "BEGIN:VEVENT\nSUMMARY:Probe\nDTSTART:20240310T090000Z\nLOCATION:Saal 1\nEND:VEVENT\n";
    const auto result = read("BEGIN:VCALENDAR\n" + one + one + "END:VCALENDAR\n", {room("r1", "Saal 1")});
    // Both copies stay in the event list. They share room, start and title and hence the
    // reservation id, so only one booking is made.
    EXPECT_EQ(result.events.size(), 2);
    EXPECT_EQ(result.reservations.size(), 1);
}

TEST(ICSParserTest, HostileInputGivesADefinedResult)
{
    QString manyFolds = vevent("DTSTART:20240310T090000Z\nDESCRIPTION:a");
    // 13 is the length of "DESCRIPTION:a", so the folds go in right behind the value's first
    // letter.
    manyFolds.insert(manyFolds.indexOf("DESCRIPTION:a") + 13, QString("\n x").repeated(20000));
    // Each "b" has no colon and so continues the description, 20,000 times over.
    QString manyContinuations = vevent("DTSTART:20240310T090000Z\nDESCRIPTION:a\n" + QString("b\n").repeated(20000));
    QList<ChurchRoom> manyRooms;
    for (int i = 0; i < 500; ++i)
        manyRooms << room(QString::number(i), QStringLiteral("Raum %1").arg(i));
    // The bytes FF and FE never occur in UTF-8, so fromUtf8 has put replacement characters there
    // before the parser sees the text. The last line also has no line break, and END:VEVENT must
    // count all the same.
    QString invalidUtf8 = QString::fromUtf8(QByteArray("BEGIN:VEVENT\nSUMMARY:\xff\xfe\nDTSTART:20240310T090000Z\nEND:VEVENT"));

    struct Case {
        const char* name;
        QString text;
        QList<ChurchRoom> rooms;
        int events;
    };
    // An event comes into being only at END:VEVENT. A second BEGIN:VEVENT discards what was read,
    // so the nested row loses its DTSTART and yields nothing. The NUL is added as a QChar because
    // a string literal would end there. In the last big row 200,000 letters meet 500 names of up
    // to 8 letters; a full distance table would take about 1.6 million steps for each such name.
    const QList<Case> cases = {
        {"multi-megabyte line", vevent("DTSTART:20240310T090000Z\nSUMMARY:" + QString(3'000'000, 'x')), {}, 1},
        {"begin without end", "BEGIN:VEVENT\nDTSTART:20240310T090000Z\nSUMMARY:x", {}, 0},
        {"end without begin", "END:VEVENT\nEND:VEVENT\n", {}, 0},
        {"stray end after event", vevent("DTSTART:20240310T090000Z") + "END:VEVENT\n", {}, 1},
        {"nested begin drops half-read", "BEGIN:VEVENT\nDTSTART:20240310T090000Z\nBEGIN:VEVENT\nSUMMARY:b\nEND:VEVENT\n", {}, 0},
        {"only folds", QString("\n ").repeated(10000), {}, 0},
        {"bad dates", vevent("DTSTART:20241310T090000Z") + vevent("DTSTART:20240230") + vevent("DTSTART:20240310T250000")
                          + vevent("DTSTART:") + vevent("DTSTART:abc") + vevent("DTSTART"), {}, 0},
        {"NUL", vevent(QString("SUMMARY:a") + QChar(0) + "b\nDTSTART:20240310T090000Z"), {}, 1},
        {"lone CR line ends", "BEGIN:VEVENT\rDTSTART:20240310T090000Z\rEND:VEVENT\r", {}, 1},
        {"BOM", QChar(0xFEFF) + vevent("DTSTART:20240310T090000Z"), {}, 1},
        {"invalid UTF-8 replaced", invalidUtf8, {}, 1},
        {"thousands of folds", manyFolds, {}, 1},
        {"thousands of continuation lines", manyContinuations, {}, 1},
        {"huge location against many rooms",
         vevent("DTSTART:20240310T090000Z\nLOCATION:Haus - " + QString(200'000, 'q')), manyRooms, 1},
        {"empty", "", {}, 0},
    };
    for (const Case& c : cases) {
        const auto result = read(c.text, c.rooms);
        EXPECT_EQ(result.events.size(), c.events) << c.name;
        EXPECT_TRUE(result.reservations.isEmpty()) << c.name;
    }
}

namespace {

// Holds a colon and commas, so as a TZID parameter it has to be quoted, and the colon inside the
// quotes must not be taken for the start of the value.
const QString OutlookZone = QStringLiteral("(UTC+01:00) Amsterdam, Berlin, Bern, Rom, Stockholm, Wien");

QString vtimezone(const QString& tzid, const QString& standard, const QString& daylight)
{
    QString text = "BEGIN:VTIMEZONE\nTZID:" + tzid + "\nBEGIN:STANDARD\n" + standard + "\nEND:STANDARD\n";
    // With no daylight part the zone keeps one offset all year.
    if (!daylight.isEmpty())
        text += "BEGIN:DAYLIGHT\n" + daylight + "\nEND:DAYLIGHT\n";
    return text + "END:VTIMEZONE\n";
}

// Must stay below OutlookZone, as constants in a file are initialised from top to bottom. The
// rules begin in 1601 and have to be carried forward to 2026; -1SU is the month's last Sunday.
const QString CentralEurope = vtimezone(
    OutlookZone,
    "DTSTART:16010101T030000\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10",
    "DTSTART:16010101T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3");
// A zone only this feed knows, five hours behind UTC with daylight saving
// from the second Sunday of March to the first of November.
const QString OwnZone = vtimezone(
    "Gemeindezeit Ost",
    "DTSTART:20071104T020000\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU",
    "DTSTART:20070311T020000\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU");

// Zones end with a line break or are empty, the event has none at its end. Both must use plain LF,
// as the replace turns each LF into CRLF and would double an existing CR.
QString calendar(const QString& zones, const QString& event)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + QString(zones + "BEGIN:VEVENT\n" + event + "\nEND:VEVENT\nEND:VCALENDAR\n")
                                                           .replace("\n", "\r\n");
}

} // namespace

TEST(ICSParserTest, FeedsOfRealCalendarPrograms)
{
    struct Case {
        const char* name;
        QString text;
        QString title;
        QDateTime start;
        QString description = {};
        QString location = {};
    };
    // The offsets can be checked by hand: 10:00 in Outlook's zone is 09:00 UTC in December and
    // 08:00 in July; in the feed's own zone it is 15:00 and 14:00. A zone may be defined after the
    // event that uses it, so it can't be looked up from the lines read so far. Alarm blocks have
    // their own SUMMARY, DESCRIPTION and LOCATION, which must not overwrite the event's, and the
    // event goes on after them.
    const QList<Case> cases = {
        {"Outlook: quoted TZID with colon and commas",
         calendar(CentralEurope, "SUMMARY;LANGUAGE=de-DE:Adventskonzert\nDTSTART;TZID=\"" + OutlookZone
                                     + "\":20261220T100000\nDTEND;TZID=\"" + OutlookZone + "\":20261220T120000"),
         "Adventskonzert", utc(2026, 12, 20, 9)},
        {"Outlook zone in summer time",
         calendar(CentralEurope, "SUMMARY:Sommerfest\nDTSTART;TZID=\"" + OutlookZone + "\":20260705T100000"),
         "Sommerfest", utc(2026, 7, 5, 8)},
        {"Google: alarms keep the event's title and description",
         calendar({}, "DTSTART:20261220T090000Z\nSUMMARY:Gottesdienst\nDESCRIPTION:Mit Chor\nBEGIN:VALARM\n"
                      "ACTION:DISPLAY\nDESCRIPTION:This is an event reminder\nTRIGGER:-P0DT0H30M0S\nEND:VALARM\n"
                      "BEGIN:VALARM\nACTION:EMAIL\nSUMMARY:Alarm notification\nDESCRIPTION:This is an event reminder\n"
                      "LOCATION:Anderswo\nTRIGGER:-P0DT0H30M0S\nEND:VALARM\nLOCATION:Kirche"),
         "Gottesdienst", utc(2026, 12, 20, 9), "Mit Chor", "Kirche"},
        {"parameters on summary and location",
         calendar({}, "SUMMARY;LANGUAGE=de-DE:Chorprobe\nLOCATION;ALTREP=\"https://example.org/saal?a=1;b=2:x\":"
                      "Gemeindehaus - Saal 1\nDTSTART;VALUE=DATE-TIME:20261215T190000Z"),
         "Chorprobe", utc(2026, 12, 15, 19), "", "Gemeindehaus - Saal 1"},
        {"own VTIMEZONE, daylight time",
         calendar(OwnZone, "SUMMARY:Sommerlager\nDTSTART;TZID=Gemeindezeit Ost:20260710T100000"), "Sommerlager",
         utc(2026, 7, 10, 14)},
        {"own VTIMEZONE, standard time",
         calendar(OwnZone, "SUMMARY:Krippenspiel\nDTSTART;TZID=Gemeindezeit Ost:20261220T100000"), "Krippenspiel",
         utc(2026, 12, 20, 15)},
        {"own VTIMEZONE defined after the event",
         "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:Später\nDTSTART;TZID=Gemeindezeit Ost:20261220T100000\nEND:VEVENT\n"
             + OwnZone + "END:VCALENDAR\n",
         "Später", utc(2026, 12, 20, 15)},
        {"legacy zone name", calendar({}, "SUMMARY:Partnergemeinde\nDTSTART;TZID=US/Eastern:20260710T100000"),
         "Partnergemeinde", utc(2026, 7, 10, 14)},
        {"quoted parameter with semicolon and comma",
         calendar(vtimezone("Zone; mit, Zeichen", "DTSTART:19700101T000000\nTZOFFSETFROM:+0300\nTZOFFSETTO:+0300", {}),
                  "SUMMARY:Fest\nDTSTART;TZID=\"Zone; mit, Zeichen\":20261220T100000"),
         "Fest", utc(2026, 12, 20, 7)},
    };
    for (const Case& c : cases) {
        const auto result = read(c.text, {room("r1", "Saal 1")});
        ASSERT_EQ(result.events.size(), 1) << c.name;
        const Event& e = result.events[0];
        EXPECT_EQ(e.title, c.title) << c.name;
        EXPECT_EQ(e.startDate.toDateTime(), c.start) << c.name;
        EXPECT_EQ(e.description, c.description) << c.name;
        EXPECT_EQ(e.location.value_or(QString()), c.location) << c.name;
    }
    // Picks the row with parameters on summary and location by its position, so a row inserted
    // above it shifts the index.
    const auto booked = read(cases[3].text, {room("r1", "Saal 1")});
    ASSERT_EQ(booked.reservations.size(), 1);
    EXPECT_EQ(booked.reservations[0].title, QStringLiteral("Chorprobe"));
}
