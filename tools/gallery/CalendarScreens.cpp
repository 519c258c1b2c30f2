// The calendar tab for the gallery: the event list of today (covers, date
// badges), an empty day, the room timeline with overlapping bookings and the
// calendar's sheets (the event forms with the live room availability), in
// the light and the dark appearance.
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"
#include "viewmodels/rooms/RoomAvailabilityStore.h"
#include "views/calendar/AddEventView.h"
#include "views/calendar/CalendarEventDetailSheet.h"
#include "views/calendar/CalendarEventEditSheet.h"
#include "views/calendar/CalendarView.h"
#include "views/calendar/EditICSUrlSheet.h"
#include "views/rooms/RoomAvailabilityLabel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>

namespace {

// Shows the widget at the given size, runs the event loop for a fixed time, then writes what it
// shows to name.png in dir. The return value tells only whether the image file could be written,
// not whether the widget had finished loading its data.
bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size)
{
    widget.resize(size);
    widget.show();
    QElapsedTimer timer;
    timer.start();
    // Listeners, timers and layout need a running event loop, which nothing else provides here.
    // processEvents returns at once when nothing is pending, so the elapsed time ends the wait and
    // not the number of rounds.
    while (timer.elapsed() < 600)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    // Hidden but not destroyed, so a caller can change the state behind the same widget and save
    // it again.
    widget.hide();
    return ok;
}

// The fixed "now" of these screens, in local time. It is handed to the states and the form as
// their clock and is the base of the demo dates, so the pictures do not depend on the day they are
// made.
QDateTime demoNow()
{
    return QDateTime(QDate(2026, 3, 16), QTime(9, 30));
}

// Builds an event that starts at a full hour, counted in days from demoNow(). With days 6, hour 17
// and hours 3 it runs on 22 March from 17:00 to 20:00. The title doubles as the id, so titles
// within one list must differ.
Event event(const QString& title, const QString& description, const QString& location, int days, int hour,
            int hours, const QString& image = {})
{
    Event e;
    e.id = title;
    e.churchId = QStringLiteral("c1");
    e.title = title;
    e.description = description;
    // An empty location or image leaves the field untouched instead of storing an empty string.
    if (!location.isEmpty())
        e.location = location;
    const QDateTime start = demoNow().addDays(days);
    e.startDate = docdb::Timestamp::fromDateTime(QDateTime(start.date(), QTime(hour, 0)));
    // The end is reached by adding elapsed seconds, so an event can run past midnight. The 50
    // hours from 28 March 16:00 end on 30 March at 18:00, or at 19:00 where the clocks go forward
    // on 29 March.
    e.endDate = docdb::Timestamp::fromDateTime(QDateTime(start.date(), QTime(hour, 0)).addSecs(3600 * hours));
    if (!image.isEmpty())
        e.imageUrl = image;
    return e;
}

// Builds a confirmed reservation on the day of demoNow(); hour 9, minute 30 and 90 minutes give
// 9:30 to 11:00. The room's name serves as its id too, so bookings belong to the same room only if
// the text is identical.
RoomReservation booking(const QString& id, const QString& title, const QString& room, int hour, int minute,
                        int minutes, const QString& by)
{
    RoomReservation r;
    r.id = id;
    r.churchId = QStringLiteral("c1");
    r.roomId = room;
    r.roomName = room;
    r.title = title;
    r.status = QStringLiteral("confirmed");
    r.reservedByName = by;
    const QDateTime start(demoNow().date(), QTime(hour, minute));
    r.startDate = docdb::Timestamp::fromDateTime(start);
    r.endDate = docdb::Timestamp::fromDateTime(start.addSecs(60 * minutes));
    return r;
}

// Puts events and reservations straight into the state, so the calendar screens need no database.
void fill(CalendarScreenState& state)
{
    state.setChurchId(QStringLiteral("c1"));
    state.setRights({true, true, true});
    // The events fall on 16, 22 and 28 March and on 5 April, which is Easter Sunday in 2026. They
    // cover a cover image, a title too long for a short line, a missing description and a missing
    // location. A host under .invalid never resolves, so no download can alter the picture.
    state.setEvents({
        event(QStringLiteral("Gebetsabend"), QStringLiteral("Wir beten für die Gemeinde und die Stadt."),
              QStringLiteral("Gemeindesaal"), 0, 19, 1),
        event(QStringLiteral("Chorkonzert"), QStringLiteral("Der Gemeindechor singt Werke von Bach und Mendelssohn."),
              QStringLiteral("Gemeindehaus - Gemeindesaal"), 6, 17, 3, QStringLiteral("https://bilder.invalid/konzert.jpg")),
        event(QStringLiteral("Gemeindefreizeit am Edersee mit Familien, Kindern und allen Generationen"),
              QString(), QStringLiteral("Jugendherberge Waldeck"), 12, 16, 50),
        event(QStringLiteral("Osterfrühstück"), QStringLiteral("Bitte etwas zum Buffet mitbringen."), QString(), 20, 8, 2),
    });
    RoomReservation groupA = booking(QStringLiteral("g1"), QStringLiteral("Gemeindefest Aufbau"),
                                     QStringLiteral("Gemeindesaal"), 8, 0, 180, QStringLiteral("Thomas Keller"));
    // Set before the copy below, so both reservations carry the same eventId and count as one
    // event held in two rooms.
    groupA.eventId = QStringLiteral("fest");
    RoomReservation groupB = groupA;
    groupB.id = QStringLiteral("g2");
    // Id and name change together, because booking() gave both the same text.
    groupB.roomId = groupB.roomName = QStringLiteral("Küche");
    // Between 10:00 and 10:20 four bookings run at once: hall and kitchen from 8:00 to 11:00, the
    // youth room from 9:30 to 11:00 and the office. Those at 12:00 and 14:00 stand alone, so the
    // timeline shows both cases.
    state.setReservations({
        groupA,
        groupB,
        booking(QStringLiteral("a"), QStringLiteral("Chorprobe"), QStringLiteral("Jugendraum"), 9, 30, 90,
                QStringLiteral("Miriam Schulz")),
        booking(QStringLiteral("b"), QStringLiteral("Seelsorge"), QStringLiteral("Büro"), 10, 0, 20,
                QStringLiteral("Ruth Becker")),
        booking(QStringLiteral("c"), QStringLiteral("Teenkreis"), QStringLiteral("Jugendraum"), 12, 0, 45,
                QStringLiteral("Daniel Hoffmann")),
        booking(QStringLiteral("d"), QStringLiteral("Bibelstunde"), QStringLiteral("Gemeindesaal"), 14, 0, 60,
                QStringLiteral("Ruth Becker")),
    });
}

// Renders each screen once in the appearance that is currently set; suffix keeps the file names of
// the two passes apart. A failed picture turns the result false, but the remaining ones are still
// made.
bool renderAppearance(const QDir& dir, const QString& suffix)
{
    bool ok = true;
    const QSize window(900, 900);
    {
        CalendarScreenState state(demoNow);
        fill(state);
        // The view works on the state by reference, so the state is declared first and destroyed
        // last.
        CalendarView view(state);
        ok &= save(view, dir, QStringLiteral("calendar-events") + suffix, window);
        // 19 March lies between the events of 16 and 22 March, so the day has nothing to list.
        state.setSelectedDate(demoNow().addDays(3));
        ok &= save(view, dir, QStringLiteral("calendar-empty-day") + suffix, window);
        // All reservations from fill() are on 16 March, so the timeline would be empty without
        // going back to that day.
        state.setSelectedDate(demoNow());
        state.setMode(CalendarRules::CalendarViewMode::Reservations);
        ok &= save(view, dir, QStringLiteral("calendar-timeline") + suffix, window);
    }
    {
        // This state is left without fill(), so no church id is ever set.
        CalendarScreenState state(demoNow);
        CalendarView view(state);
        ok &= save(view, dir, QStringLiteral("calendar-no-congregation") + suffix, window);
    }

    // Sheets, on a database of their own.
    auto engine = std::make_shared<docdb::Engine>(docdb::Engine::Options {});
    // The engine runs inside this process, so no server is needed. The service keeps to db through
    // a pointer, and the sheets use the service, hence the order of declaration: db, service, then
    // the sheets in inner blocks.
    docdb::Database db(std::make_shared<docdb::InProcessTransport>(engine), docdb::Database::Options {});
    DatabaseService service(&db);
    {
        Event concert = event(QStringLiteral("Chorkonzert"),
                              QStringLiteral("Der Gemeindechor singt Werke von Bach und Mendelssohn.\nEintritt frei, "
                                             "Spenden für die Orgel sind willkommen."),
                              QStringLiteral("Gemeindehaus - Gemeindesaal"), 6, 17, 3);
        CalendarEventDetailSheet sheet(concert, true, service);
        ok &= save(sheet, dir, QStringLiteral("calendar-event-detail") + suffix, QSize(620, 720));
    }
    {
        EditICSUrlSheet sheet(QStringLiteral("c1"), {}, nullptr, service);
        sheet.state().setIcsUrlText(QStringLiteral("https://outlook.office365.com/owa/calendar/gemeinde/calendar.ics"));
        ok &= save(sheet, dir, QStringLiteral("calendar-feed-editor") + suffix, QSize(560, 520));
    }
    {
        ICSGuideSheet guide;
        ok &= save(guide, dir, QStringLiteral("calendar-feed-guide") + suffix, QSize(560, 900));
    }
    // The congregation's rooms and bookings, as the forms read them live.
    const auto at = [](int hour, int minute = 0) {
        return docdb::Timestamp::fromDateTime(QDateTime(demoNow().date(), QTime(hour, minute)));
    };
    // Writes a room document directly; its id appears only in the path, not among the fields.
    const auto room = [&](const QString& id, const QString& name, const QString& details, std::optional<int> capacity) {
        docdb::Map fields{{"churchId", "c1"}, {"name", name}, {"details", details}, {"createdAt", at(8)}};
        // Without a capacity the key is left out altogether, as for the office.
        if (capacity)
            fields.insert({"capacity", *capacity});
        db.document("churches/c1/rooms/" + id).setData(fields);
    };
    // Three rooms are written here, and the wait for the new event form counts up to three. Change
    // both together.
    room(QStringLiteral("buero"), QStringLiteral("Büro"), QString(), std::nullopt);
    room(QStringLiteral("saal"), QStringLiteral("Gemeindesaal"), QStringLiteral("Beamer, Klavier, Küche nebenan"), 120);
    room(QStringLiteral("jugend"), QStringLiteral("Jugendraum"), QStringLiteral("Sofas, Kicker"), 25);
    // From here on this lambda hides the booking() function above: it writes to the database and
    // takes finished timestamps, and the room's id and name are separate.
    const auto booking = [&](const QString& id, const QString& roomId, const QString& roomName, const QString& title,
                             docdb::Timestamp start, docdb::Timestamp end, const QString& eventId) {
        docdb::Map fields{{"churchId", "c1"}, {"roomId", roomId}, {"roomName", roomName}, {"title", title},
                          {"notes", ""}, {"startDate", start}, {"endDate", end}, {"status", "confirmed"},
                          {"reservedBy", "u2"}, {"reservedByName", "Miriam Schulz"}, {"createdAt", at(8)}};
        if (!eventId.isEmpty())
            fields.insert({"eventId", eventId});
        db.document("churches/c1/roomReservations/" + id).setData(fields);
    };
    // Runs from 9:00 to 11:00, so it covers the 9:30 at which the form's clock stands.
    booking(QStringLiteral("probe"), QStringLiteral("jugend"), QStringLiteral("Jugendraum"), QStringLiteral("Chorprobe"),
            at(9), at(11), QString());
    // Unlike the concert of the detail sheet, this one is on the day of demoNow(), from 17:00 to
    // 20:00, where the bookings are too.
    const Event concert = event(QStringLiteral("Chorkonzert"), QStringLiteral("Der Gemeindechor singt Werke von Bach."),
                                QStringLiteral("Gemeindesaal"), 0, 17, 3);
    // Same times as the concert and its id as eventId, which makes this the concert's own booking.
    booking(QStringLiteral("konzert-saal"), QStringLiteral("saal"), QStringLiteral("Gemeindesaal"),
            QStringLiteral("Chorkonzert"), concert.startDate, concert.endDate, *concert.id);
    // Has no eventId and overlaps the concert from 18:00 to 20:00, so the youth room is taken for
    // it by someone else.
    booking(QStringLiteral("teenkreis"), QStringLiteral("jugend"), QStringLiteral("Jugendraum"),
            QStringLiteral("Teenkreis"), at(18), at(21), QString());
    // Runs the event loop until the store reports verified data, for at most five seconds. A
    // timeout is not reported; the picture is then taken with whatever has arrived.
    const auto verified = [](RoomAvailabilityStore& store) {
        QElapsedTimer timer;
        timer.start();
        while (!store.isVerified() && timer.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    {
        // "Termin hinzufügen" at 9:30: the hall is free, the youth room is taken by the choir.
        RoomAvailabilityStore store(&db);
        store.watch(QStringLiteral("c1"));
        // The check holds a reference to the store, so the store must outlive the form; declaring
        // it first ensures that.
        AddEventForm::Availability availability {[&store](const QString& id, const QDateTime& s, const QDateTime& e) {
            return store.canSelect(id, s, e);
        }};
        AddEventForm::Services services;
        services.database = &service;
        services.clock = demoNow;
        AddEventForm form(QStringLiteral("c1"), std::nullopt, availability, services);
        // Connects changes in the store to the form's changed, so a booking that arrives later
        // also reaches the form.
        QObject::connect(&store, &RoomAvailabilityStore::changed, &form, &AddEventForm::changed);
        verified(store);
        docdb::ListenerRegistration rooms =
            service.listenToChurchRooms(QStringLiteral("c1"), [&form](const QList<ChurchRoom>& list) {
                form.setAvailableRooms(list);
            });
        QElapsedTimer timer;
        timer.start();
        // The hall can only be selected once the room list has arrived; before that the loop below
        // would find nothing to toggle.
        while (form.availableRooms().size() < 3 && timer.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        form.title = QStringLiteral("Gemeindeabend");
        for (const ChurchRoom& r : form.availableRooms()) {
            if (r.id == QStringLiteral("saal"))
                form.toggleRoom(r);
        }
        AddEventView view(form, [&store](const ChurchRoom& r, const QDateTime& s, const QDateTime& e) -> QWidget* {
            auto* line = new RoomAvailabilityLabel(store, r.id.value_or(QString()));
            line->setPeriod(s, e);
            return line;
        });
        ok &= save(view, dir, QStringLiteral("calendar-new-event") + suffix, QSize(640, 760));
        // The callback refers to form, so the listener is ended before form goes out of scope.
        rooms.remove();
    }
    {
        // "Termin bearbeiten" of the concert: its own booking of the hall counts as free.
        RoomAvailabilityStore store(&db);
        store.watch(QStringLiteral("c1"));
        // The check takes a fourth argument, the exclusion, and passes it on to the store, so that
        // the event does not block itself.
        EventEditForm form(
            concert,
            [&store](const QString& roomId, const QDateTime& s, const QDateTime& e, const std::optional<QString>& ex) {
                return store.canSelect(roomId, s, e, ex);
            },
            service);
        QObject::connect(&store, &RoomAvailabilityStore::changed, &form, &EventEditForm::changed);
        verified(store);
        CalendarEventEditSheet sheet(form, {}, [&store](const QString& roomId, const QDateTime& s, const QDateTime& e,
                                                        const std::optional<QString>& ex) -> QWidget* {
            auto* line = new RoomAvailabilityLabel(store, roomId);
            // The label gets the same exclusion as the form's check, so both judge the room alike.
            line->setExclusions(ex, {});
            line->setPeriod(s, e);
            return line;
        });
        sheet.resize(640, 820);
        sheet.show();
        QElapsedTimer timer;
        timer.start();
        // No rooms are handed to this form from here, so the sheet is shown first and the loop
        // waits for the form to report them loaded. save() then adds its own settling time.
        while (!form.roomsLoaded() && timer.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ok &= save(sheet, dir, QStringLiteral("calendar-edit-event") + suffix, QSize(640, 820));
    }
    return ok;
}

} // namespace

// Runs all screens in light and then in dark, and returns false if any image could not be written.
// The stored appearance is left at dark.
bool renderCalendarScreens(const QDir& dir)
{
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        // Lets the application react to the new appearance before the first widget is built.
        QApplication::processEvents();
        ok &= renderAppearance(dir, QLatin1Char('-') + appearance);
    }
    return ok;
}
