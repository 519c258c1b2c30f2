/*
 * Drives the calendar tab from its state object up to its dialogs. The state tests set
 * congregation, rights, mode and bookings and read back toolbar buttons, signals and timeline
 * hits. The address tests load the congregation document, save a typed calendar address, read the
 * document again and then feed import results into the same state object by hand. The last fixture
 * stores a room and a booking, waits until the screen has loaded both, and checks which dialog
 * each request creates. Saves and loads finish asynchronously, so the checks wait on a condition
 * or drain the event loop before they look.
 */
#include "views/calendar/CalendarView.h"
#include "views/calendar/CalendarWidgets.h"
#include "views/calendar/EditICSUrlSheet.h"

#include "../../viewmodels/ViewModelTestSupport.h"

#include <QAbstractButton>

using testing_support::waitUntil;

namespace {

// Handed to CalendarScreenState as its clock, so today and the day offsets counted from it come
// out the same on each run.
QDateTime fixedNow()
{
    return QDateTime(QDate(2026, 3, 16), QTime(9, 30));
}

// Starts on the full hour of the fixed day and computes the end from the length:
// booking("Andacht", 10, 30) runs from 10:00 to 10:30. The id doubles as the title. The booker,
// notes and creation time stay unset here; a test that stores the booking as a document fills them
// in itself.
RoomReservation booking(const QString& id, int hour, int minutes)
{
    RoomReservation r;
    r.id = id;
    r.churchId = "c1";
    r.roomId = "saal";
    r.roomName = "Saal";
    r.title = id;
    r.status = "confirmed";
    const QDateTime start(fixedNow().date(), QTime(hour, 0));
    r.startDate = docdb::Timestamp::fromDateTime(start);
    r.endDate = docdb::Timestamp::fromDateTime(start.addSecs(60 * minutes));
    return r;
}

} // namespace

TEST(CalendarViewTest, ToolbarNoticeAndSelections)
{
    CalendarScreenState state(fixedNow);
    CalendarView view(state);
    view.resize(900, 900);
    // Without a congregation and rights the toolbar has nothing to offer.
    EXPECT_TRUE(view.toolbarButtons().isEmpty());

    state.setChurchId("c1");
    state.setRights({true, true, false});
    // The same rights give two buttons here and none once the mode switches to reservations, so
    // the buttons depend on mode and rights together.
    EXPECT_EQ(view.toolbarButtons().size(), 2);
    int newEvents = 0;
    QObject::connect(&state, &CalendarScreenState::newEventRequested, [&] { ++newEvents; });
    view.toolbarButtons().first()->click();
    EXPECT_EQ(newEvents, 1);

    state.setMode(CalendarRules::CalendarViewMode::Reservations);
    EXPECT_TRUE(view.toolbarButtons().isEmpty());
    // Only the rights change, the mode stays: the toolbar has to be rebuilt for a change of either
    // one.
    state.setRights({true, false, true});
    ASSERT_EQ(view.toolbarButtons().size(), 1);
    // An optional tells "no signal" from "a signal with a day": while it is empty it compares
    // unequal to any date, so a missing signal fails the check below.
    std::optional<QDateTime> bookingDay;
    QObject::connect(&state, &CalendarScreenState::newReservationRequested, [&](const QDateTime& d) { bookingDay = d; });
    view.toolbarButtons().first()->click();
    EXPECT_EQ(bookingDay, state.selectedDate());

    // A tap on a timeline card selects its booking.
    state.setReservations({booking("Probe", 10, 60), booking("Andacht", 10, 30)});
    std::optional<RoomReservation> selected;
    QObject::connect(&state, &CalendarScreenState::reservationSelected, [&](const RoomReservation& r) { selected = r; });
    view.show();
    auto& grid = view.timeline().grid();
    // The grid gets its real width only when the shown view has been laid out by the event loop.
    // Hit testing needs that width, so nothing is probed before it.
    ASSERT_TRUE(waitUntil([&] { return grid.width() > 100; }));
    // The height is given in minutes since midnight: 10 * 60 + 5 = 605 stands for 10:05, a time
    // that both bookings cover. The x position lies 5 pixels inside the left edge of the cards.
    const auto hit = grid.reservationAt(QPointF(CalendarRules::CardsLeft + 5, 10 * 60 + 5));
    ASSERT_TRUE(hit);
    // Both start at 10:00; the tap at the left edge hits the first column's booking.
    const auto placements = state.dayPlacements();
    // Which of the two bookings gets the first column is left to the layout, so the expected id is
    // taken from the placements and not written down here.
    const auto first = std::find_if(placements.begin(), placements.end(), [](const auto& p) { return p.columnIndex == 0; });
    ASSERT_NE(first, placements.end());
    EXPECT_EQ(hit->id, first->reservation.id);
    // 12 * 60 is noon, and the longer booking ends at 11:00, so the same x position hits nothing.
    EXPECT_FALSE(grid.reservationAt(QPointF(CalendarRules::CardsLeft + 5, 12 * 60)));
}

TEST(CalendarViewTest, DayStripSelectsTheTappedDay)
{
    CalendarScreenState state(fixedNow);
    // The offset counts from the clock's day: 16 March plus 2 gives 18 March. The time of day,
    // 09:30, must survive the change of date.
    state.selectDayOffset(2);
    EXPECT_EQ(state.selectedDate().date(), QDate(2026, 3, 18));
    EXPECT_EQ(state.selectedDate().time(), fixedNow().time());
    EXPECT_EQ(state.selectedDayOffset(), 2);
    state.selectToday();
    EXPECT_EQ(state.selectedDayOffset(), 0);
}

// Stores a congregation that has a feed list but no single address. The one list entry is a
// marker: a save that rewrote the whole document or touched the list would lose it.
class EditICSUrlTest : public EngineFixture {
protected:
    void SetUp() override { put("churches/c1", {{"name", "G"}, {"founderId", "f1"}, {"website", ""}, {"address", ""}, {"phoneNumber", ""},
                            {"denomination", ""}, {"city", ""}, {"createdAt", docdb::Timestamp::fromDateTime(fixedNow())},
                            {"icsUrls", docdb::Array {"x"}}}); }
    // Reads the congregation back through the database, so the tests see what was stored and not
    // what the state object believes. The result is empty if no answer arrives in time.
    std::optional<docdb::Map> church()
    {
        // Shared with the callback: an answer after a failed wait must not
        // write into this frame.
        auto fields = std::make_shared<std::optional<docdb::Map>>();
        db->document("churches/c1").getDocument([fields](const docdb::DocumentSnapshot& s, const auto&) { *fields = s.data(); });
        waitUntil([&] { return fields->has_value(); });
        return *fields;
    }
};

TEST_F(EditICSUrlTest, StoresTheTrimmedTextOnlyWithTheRight)
{
    putOwnProfile("c1", {{"customPermissions", docdb::Map {{"canEditCalendar", true}}}});
    // The callback captures this flag by reference, so the right can be withdrawn later while the
    // same state object lives on.
    bool mayEdit = true;
    EditICSUrlState state("c1", service, [&] { return mayEdit; });
    EXPECT_FALSE(state.canSave()); // still loading
    state.loadCurrentUrl();
    ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
    EXPECT_EQ(state.icsUrlText(), QString());
    EXPECT_FALSE(state.errorMessage());

    int saved = 0;
    QObject::connect(&state, &EditICSUrlState::saved, [&] { ++saved; });
    // The cases cover surrounding blanks, tab and newline, a webcal address that is kept as typed,
    // and a text of blanks only, which is accepted and clears the address.
    for (const auto& [typed, stored] : QList<std::pair<QString, QString>>{
             {"  https://a.example/k.ics\t\n", "https://a.example/k.ics"},
             {"webcal://b.example/k.ics", "webcal://b.example/k.ics"},
             {"   ", ""}}) {
        state.setIcsUrlText(typed);
        // Counting from the value before the call makes each pass wait for its own save and not
        // for that of an earlier pass.
        const int before = saved;
        state.saveUrl();
        ASSERT_TRUE(waitUntil([&] { return saved == before + 1; }));
        // Trimming applies to the stored value only; the text in the field stays as the user typed
        // it.
        EXPECT_EQ(state.icsUrlText(), typed);
        const auto fields = church();
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->at("icsUrl").toString(), stored);
        EXPECT_EQ(fields->at("icsUrls").asStringList(), QStringList {"x"});
    }

    mayEdit = false;
    state.setIcsUrlText("https://c.example/k.ics");
    state.saveUrl();
    EXPECT_FALSE(state.isSaving());
    // A write that was started in spite of the missing right would arrive later, so pending events
    // run before the document is read.
    testing_support::drainEvents();
    EXPECT_EQ(church()->at("icsUrl").toString(), QString());
}

TEST_F(EditICSUrlTest, AnAddressThatIsNoWebAddressIsRefusedAndTheImportIsReported)
{
    putOwnProfile("c1", {{"customPermissions", docdb::Map {{"canEditCalendar", true}}}});
    EditICSUrlState state("c1", service, [] { return true; });
    state.loadCurrentUrl();
    ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
    int saved = 0;
    QObject::connect(&state, &EditICSUrlState::saved, [&] { ++saved; });
    // One address has no scheme, one has a scheme that is not accepted, one has no host and one is
    // a script. Each is refused within saveUrl() itself, so the error is there and isSaving() is
    // false without any wait.
    for (const char* typed : {"kalender.ics", "ftp://a.example/k.ics", "https://", "javascript:alert(1)"}) {
        SCOPED_TRACE(typed);
        state.setIcsUrlText(QString::fromUtf8(typed));
        state.saveUrl();
        EXPECT_FALSE(state.isSaving());
        ASSERT_TRUE(state.errorMessage());
        EXPECT_TRUE(state.errorMessage()->startsWith("Das ist keine gültige Kalender-Adresse."));
    }
    testing_support::drainEvents();
    EXPECT_EQ(saved, 0);
    // The fixture's document has no such field, so its absence shows that none of the refused
    // texts was written.
    EXPECT_FALSE(church()->count("icsUrl"));

    // A saved address waits for the calendar's import and says its outcome.
    state.setIcsUrlText(" https://a.example/k.ics ");
    state.saveUrl();
    ASSERT_TRUE(waitUntil([&] { return saved == 1; }));
    state.awaitImport();
    EXPECT_TRUE(state.isWaitingForImport());
    // The arguments are address, number of events and error text. Reports are matched by address,
    // so one for a different feed must not end the wait.
    state.feedRead("https://other.example/x.ics", 3, {}); // another feed of the run
    EXPECT_TRUE(state.isWaitingForImport());
    // The address was typed with blanks around it, yet the report carries it trimmed, so the
    // comparison has to use the trimmed form.
    state.feedRead("https://a.example/k.ics", 0, "Der Server antwortet nicht.");
    EXPECT_TRUE(state.importFailed());
    EXPECT_EQ(*state.importStatus(),
              "Gespeichert, aber der Kalender konnte nicht geladen werden: Der Server antwortet nicht.");
    // Waiting again starts a fresh round: the success that follows must replace the earlier
    // failure.
    state.awaitImport();
    state.feedRead("https://a.example/k.ics", 12, {});
    EXPECT_FALSE(state.importFailed());
    EXPECT_EQ(*state.importStatus(), "Gespeichert. 12 Termine wurden aus dem Kalender übernommen.");
}

// A congregation reading a list of feeds hears of each address as its check
// completes, not only once the whole run is over.
TEST_F(EditICSUrlTest, EachListedFeedReportsAsItsCheckCompletes)
{
    // Replaces the fixture's document. The first entry has a blank and a newline around it and the
    // second holds blanks only, so three stored entries give two listed feeds.
    put("churches/c1", {{"name", "G"}, {"founderId", "f1"}, {"website", ""}, {"address", ""}, {"phoneNumber", ""},
                        {"denomination", ""}, {"city", ""}, {"createdAt", docdb::Timestamp::fromDateTime(fixedNow())},
                        {"icsUrls", docdb::Array {" https://a.example/1.ics\n", "  ", "https://b.example/2.ics"}}});
    putOwnProfile("c1", {{"customPermissions", docdb::Map {{"canEditCalendar", true}}}});
    EditICSUrlState state("c1", service, [] { return true; });
    state.loadCurrentUrl();
    ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
    EXPECT_EQ(state.listedFeeds(), (QStringList {"https://a.example/1.ics", "https://b.example/2.ics"}));
    int saved = 0;
    QObject::connect(&state, &EditICSUrlState::saved, [&] { ++saved; });
    state.setIcsUrlText("https://c.example/3.ics");
    state.saveUrl();
    ASSERT_TRUE(waitUntil([&] { return saved == 1; }));
    state.awaitImport();
    // The address saved just now is not among the lines: once the congregation has a list, its
    // entries are the ones being waited for.
    EXPECT_EQ(state.feedCheckLines(), (QStringList {"• https://a.example/1.ics: wird geprüft …",
                                                    "• https://b.example/2.ics: wird geprüft …"}));

    // Connected only now, so that the flag can be set by the report below and not by the earlier
    // load or save.
    bool told = false;
    QObject::connect(&state, &EditICSUrlState::changed, [&] { told = true; });
    // The second feed answers first. Its line changes in place, the order stays that of the list,
    // and the failure shows while the first feed is still open.
    state.feedRead("https://b.example/2.ics", 0, "Der Server antwortet nicht.");
    EXPECT_TRUE(told);
    EXPECT_TRUE(state.importFailed());
    EXPECT_TRUE(state.isWaitingForImport());
    EXPECT_EQ(state.feedCheckLines(),
              (QStringList {"• https://a.example/1.ics: wird geprüft …",
                            "• https://b.example/2.ics: konnte nicht geladen werden: Der Server antwortet nicht."}));

    state.feedRead("https://a.example/1.ics", 1, {});
    EXPECT_FALSE(state.isWaitingForImport());
    // The last open report ends the wait, but its success does not wipe out the failure of the
    // other feed.
    EXPECT_TRUE(state.importFailed());
    EXPECT_EQ(*state.importStatus(), "Gespeichert. Der Kalender liest die Adressen aus der Liste der Gemeinde:");
    // A count of 1 uses the singular "Termin"; the 12 in the test above uses "Termine".
    EXPECT_EQ(state.feedCheckLines().first(), "• https://a.example/1.ics: 1 Termin übernommen");
}

TEST(ICSGuideTest, ThreeSectionsInOrder)
{
    const auto sections = ICSGuideSheet::sections();
    ASSERT_EQ(sections.size(), 3);
    EXPECT_TRUE(sections[0].title.startsWith("Outlook ("));
    EXPECT_EQ(sections[1].title, "Google Kalender");
    EXPECT_EQ(sections[2].title, "Apple Kalender (iCloud)");
    // The step counts are fixed here, so adding or dropping a step in the guide means changing
    // this test as well.
    EXPECT_EQ(sections[0].steps.size(), 7);
    EXPECT_EQ(sections[1].steps.size(), 6);
    EXPECT_EQ(sections[2].steps.size(), 5);
    EXPECT_EQ(sections[2].steps.last(), QStringLiteral("Ändere am Anfang „webcal://“ zu „https://“, falls nötig."));
}

#include "views/calendar/AddEventView.h"
#include "views/calendar/CalendarEventEditSheet.h"
#include "views/rooms/NewRoomReservationView.h"
#include "views/rooms/ReservationDetailSheet.h"

// Stores one room and one booking that the screen loads by itself. The booking is made by u2, not
// by the signed-in user, which decides what the detail sheet may offer.
class CalendarScreenFormsTest : public EngineFixture {
protected:
    void SetUp() override
    {
        putOwnProfile();
        ChurchRoom room;
        room.churchId = "c1";
        room.name = "Saal";
        room.details = "";
        room.createdAt = docdb::Timestamp::fromDateTime(fixedNow());
        put("churches/c1/rooms/saal", room.toDocument());
        RoomReservation r = booking("r1", 10, 60);
        r.reservedBy = "u2";
        r.reservedByName = "Ruth";
        r.notes = "";
        r.createdAt = r.startDate;
        put("churches/c1/roomReservations/r1", r.toDocument());
    }
    // Gives nullptr both when no sheet of the type exists and when there are several, so a request
    // that opens its form twice fails like one that opens none.
    template<typename Sheet> Sheet* onlySheet(QWidget& screen)
    {
        const auto sheets = screen.findChildren<Sheet*>();
        return sheets.size() == 1 ? sheets.first() : nullptr;
    }
};

// Every request of the tab opens its form, built with the congregation, its
// rooms and bookings as the tab holds them.
TEST_F(CalendarScreenFormsTest, RequestsOpenTheirForms)
{
    CalendarScreen screen("c1", nullptr, nullptr, service);
    auto& state = screen.state();
    // The forms receive the rooms and bookings the tab holds at the moment of the request, so both
    // lists must have arrived first.
    ASSERT_TRUE(waitUntil([&] { return state.rooms().size() == 1 && state.reservations().size() == 1; }));

    state.requestNewReservation();
    // From here on this local pointer hides the helper function booking().
    auto* booking = onlySheet<NewRoomReservationView>(screen);
    ASSERT_TRUE(booking);
    EXPECT_EQ(booking->state().churchId(), "c1");
    EXPECT_EQ(booking->state().rooms().size(), 1);
    booking->close();

    state.selectReservation(state.reservations().first());
    auto* detail = onlySheet<ReservationDetailSheet>(screen);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->state().reservation().id, QStringLiteral("r1"));
    EXPECT_FALSE(detail->showsManageButtons()); // someone else's booking, no booking right
    detail->close();

    state.requestNewEvent();
    auto* add = onlySheet<AddEventView>(screen);
    ASSERT_TRUE(add);
    EXPECT_EQ(add->form().availableRooms().size(), 1);
    add->close();

    Event event;
    event.id = "e1";
    event.title = "Gottesdienst";
    event.churchId = "c1";
    event.startDate = docdb::Timestamp::fromDateTime(fixedNow());
    event.endDate = docdb::Timestamp::fromDateTime(fixedNow().addSecs(3600));
    // The edit request is raised directly as the screen's signal, without going through a detail
    // sheet first.
    emit screen.editEventRequested(event, nullptr);
    EXPECT_TRUE(onlySheet<CalendarEventEditSheet>(screen));

    // Without a congregation nothing opens.
    CalendarScreen none("", nullptr, nullptr, service);
    none.state().requestNewReservation();
    none.state().requestNewEvent();
    EXPECT_TRUE(none.findChildren<QDialog*>().isEmpty());
}
