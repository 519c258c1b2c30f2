// The room and booking screens for the gallery: the new-booking form (free,
// taken and still-checking rooms, the red hints), the detail and edit sheets
// of a three-room booking, the room list with rooms and empty, and the room
// editor (new, editing, the clash alert); light and dark, on an in-process
// database with demo-like rooms and bookings.
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"
#include "views/components/Motion.h"
#include "views/rooms/AddEditRoomView.h"
#include "views/rooms/EditReservationSheet.h"
#include "views/rooms/NewRoomReservationView.h"
#include "views/rooms/ReservationDetailSheet.h"
#include "views/rooms/SimpleRoomManagementView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Used in the document paths and in the churchId of the rooms and bookings, which have to agree
// for the views to find them.
const QString kChurch = QStringLiteral("gallery-church");

void settle(int ms = 200)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Handles events until the condition holds or the time is up, then returns a final check. It is
// used where a query or a commit has to come back first; settle() alone would be a guess at how
// long that takes.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Kept apart from save(), because an alert is grabbed as it stands, without being resized or shown
// again.
bool saveGrab(QWidget& widget, const QDir& dir, const QString& name)
{
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Leaves the widget visible, so a form can be changed and saved a second time; the callers hide it
// when they are done.
bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size)
{
    widget.resize(size);
    widget.show();
    settle();
    return saveGrab(widget, dir, name);
}

// The alert that `sheet` opens after `trigger` is grabbed and closed.
bool saveAlert(QWidget& sheet, const QDir& dir, const QString& name, const std::function<void()>& trigger)
{
    // The trigger has to return while the alert is still open. One that blocked until the alert
    // was closed would keep this function from ever reaching the search below.
    trigger();
    QMessageBox* box = nullptr;
    // Only children of the sheet are searched, at any depth, so the alert must have the sheet as
    // an ancestor. Visibility is tested too, since the box exists slightly before it is on screen.
    waitFor([&] {
        box = sheet.findChild<QMessageBox*>();
        return box && box->isVisible();
    });
    if (!box) {
        std::printf("FAILED %s (no alert)\n", qPrintable(name));
        return false;
    }
    settle(100);
    const bool ok = saveGrab(*box, dir, name);
    // Closes the alert as if it had been dismissed, which frees the editor underneath. The box
    // isn't touched after this, and the short settle lets the closing finish before the caller
    // goes on.
    box->reject();
    settle(50);
    return ok;
}

ChurchRoom galleryRoom(const QString& id, const char* name, const char* details, std::optional<int64_t> capacity)
{
    ChurchRoom r;
    r.id = id;
    r.churchId = kChurch;
    r.name = QString::fromUtf8(name);
    r.details = QString::fromUtf8(details);
    r.capacity = capacity;
    r.createdAt = docdb::Timestamp::fromDateTime(QDateTime::currentDateTime().addDays(-60));
    return r;
}

// The room must have an id, as it is dereferenced without a check. The end follows from the
// length: a start at 14:00 with 180 minutes ends at 17:00. Bookings that share a group value
// belong together; without one a booking stands alone.
RoomReservation galleryBooking(const QString& id, const ChurchRoom& room, const char* title, const QDateTime& start,
                               int minutes, const char* by, const std::optional<QString>& group)
{
    RoomReservation r;
    r.id = id;
    r.churchId = kChurch;
    r.roomId = *room.id;
    r.roomName = room.name;
    r.title = QString::fromUtf8(title);
    r.notes = QStringLiteral("Kuchen bringt der Besuchsdienst mit. Bitte danach die Tische abwischen.");
    r.startDate = docdb::Timestamp::fromDateTime(start);
    r.endDate = docdb::Timestamp::fromDateTime(start.addSecs(60 * minutes));
    r.reservedBy = QStringLiteral("ruth");
    r.reservedByName = QString::fromUtf8(by);
    r.status = QStringLiteral("confirmed");
    r.createdAt = r.startDate;
    r.bookingGroupId = group;
    return r;
}

// Holds the database together with the same rooms and bookings as plain lists, because the views
// take the lists directly while their availability checks go through the service. The database is
// declared before the service that points to it and so is destroyed after it.
struct Fixture {
    std::shared_ptr<docdb::Engine> engine = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
    std::unique_ptr<docdb::Database> db;
    std::unique_ptr<DatabaseService> service;
    QList<ChurchRoom> rooms;
    QList<RoomReservation> bookings;
    QDateTime day;

    Fixture()
    {
        db = std::make_unique<docdb::Database>(std::make_shared<docdb::InProcessTransport>(engine),
                                               docdb::Database::Options{});
        db->setAuthUid(QStringLiteral("ruth"));
        service = std::make_unique<DatabaseService>(db.get());
        service->setCurrentUserIdProvider([] { return QStringLiteral("ruth"); });
        // Later code picks rooms by position: 0 is the hall, 1 the youth room and 2 the kitchen,
        // which has neither details nor a capacity. A new room should therefore go at the end, and
        // the room list's wait for three rows would have to follow.
        rooms = {galleryRoom(QStringLiteral("hall"), "Gemeindesaal", "Beamer, Klavier, Küche nebenan", 120),
                 galleryRoom(QStringLiteral("youth"), "Jugendraum", "Sofas, Kicker", 25),
                 galleryRoom(QStringLiteral("kitchen"), "Gemeindeküche", "", std::nullopt)};
        // Two days ahead at 14:00. The bookings and the times typed into the forms are offsets
        // from this value, so they keep their distance to each other on whatever day the run takes
        // place.
        day = QDateTime(QDate::currentDate().addDays(2), QTime(14, 0));
        const QString group = QStringLiteral("6F1C2A9E-0B7D-4C55-9E3A-1D2B3C4D5E6F");
        // The first three share the group and the hours from 14:00 to 17:00, one for each room.
        // The fourth is a single booking of the youth room on the next day: 14:00 plus 4 hours
        // gives 18:00, and 180 minutes later it ends at 21:00.
        bookings = {galleryBooking(QStringLiteral("b1"), rooms[0], "Seniorenkaffee", day, 180, "Ruth Becker", group),
                    galleryBooking(QStringLiteral("b2"), rooms[2], "Seniorenkaffee", day, 180, "Ruth Becker", group),
                    galleryBooking(QStringLiteral("b3"), rooms[1], "Seniorenkaffee", day, 180, "Ruth Becker", group),
                    galleryBooking(QStringLiteral("b4"), rooms[1], "Jugendabend", day.addDays(1).addSecs(4 * 3600),
                                   180, "Daniel Hoffmann", std::nullopt)};
        for (const ChurchRoom& r : rooms)
            put(QStringLiteral("churches/%1/rooms/%2").arg(kChurch, *r.id), r.toDocument());
        for (const RoomReservation& r : bookings)
            put(QStringLiteral("churches/%1/roomReservations/%2").arg(kChurch, *r.id), r.toDocument());
    }
    // Commits directly to the engine and waits until the change is applied, without going through
    // the client database. renderCommitError() uses this to bring back the room it has removed.
    void put(const QString& path, const docdb::Map& fields)
    {
        docdb::Mutation m;
        m.path = path;
        m.fields = fields;
        engine->applyCommitAndWait({m});
    }
    void remove(const QString& path)
    {
        docdb::Mutation m;
        m.kind = docdb::Mutation::Kind::Delete;
        m.path = path;
        engine->applyCommitAndWait({m});
    }
};

// Takes three pictures of the booking form from two views: one cut off from the server, and one
// whose times are moved from a free slot into a taken one. Nothing is reserved here, so the
// bookings stay as they were.
bool renderForms(Fixture& f, const QDir& dir, const QString& suffix)
{
    bool ok = true;
    const QSize size(560, 860);
    {
        // Before the server answered: every room is still being checked.
        f.db->setNetworkEnabled(false);
        NewRoomReservationView view(kChurch, f.rooms, *f.service);
        view.state().setTitle(QStringLiteral("Chorprobe"));
        ok &= save(view, dir, QStringLiteral("rooms-new-booking-checking") + suffix, size);
        view.hide();
        f.db->setNetworkEnabled(true);
    }
    {
        NewRoomReservationView view(kChurch, f.rooms, *f.service);
        NewRoomReservationState& state = view.state();
        view.resize(size);
        view.show();
        // From here on the rooms are checked against real bookings, so the free and taken marks in
        // the pictures come from the database.
        waitFor([&] { return state.availability().isVerified(); });
        state.setTitle(QStringLiteral("Chorprobe"));
        state.setNotes(QStringLiteral("Klavier wird gebraucht."));
        // The hall is free in the morning; the youth room is taken then.
        state.setStart(f.day.addSecs(-4 * 3600));
        state.setEnd(f.day.addSecs(-2 * 3600));
        state.toggleRoom(QStringLiteral("hall"));
        ok &= save(view, dir, QStringLiteral("rooms-new-booking-free") + suffix, size);
        // Moving into the seniors' afternoon: the picked hall is now taken.
        state.setStart(f.day.addSecs(3600));
        state.setEnd(f.day.addSecs(2 * 3600));
        ok &= save(view, dir, QStringLiteral("rooms-new-booking-taken") + suffix, size);
        view.hide();
    }
    return ok;
}

// Gets a genuine error out of the commit: the kitchen is picked while it exists and its document
// is removed just before reserve(). The chosen time, five days after the bookings' day, is free,
// so the missing room is the only obstacle.
bool renderCommitError(Fixture& f, const QDir& dir, const QString& suffix)
{
    NewRoomReservationView view(kChurch, f.rooms, *f.service);
    NewRoomReservationState& state = view.state();
    view.resize(560, 860);
    view.show();
    waitFor([&] { return state.availability().isVerified(); });
    state.setTitle(QStringLiteral("Mittagstisch"));
    state.setStart(f.day.addDays(5));
    state.setEnd(f.day.addDays(5).addSecs(3600));
    state.toggleRoom(QStringLiteral("kitchen"));
    // The list entry isn't affected by removing the document, so it can supply the same content
    // when the room is put back.
    const ChurchRoom kitchen = f.rooms[2];
    f.remove(QStringLiteral("churches/%1/rooms/kitchen").arg(kChurch));
    state.reserve();
    // The commit has to be over before the room returns, otherwise it might still find the room
    // and succeed.
    waitFor([&] { return !state.isSaving(); });
    // Restored before the picture is taken, as the room list rendered later waits for three rooms
    // and the dark pass needs them as well.
    f.put(QStringLiteral("churches/%1/rooms/kitchen").arg(kChurch), kitchen.toDocument());
    const bool ok = save(view, dir, QStringLiteral("rooms-new-booking-error") + suffix, QSize(560, 860));
    view.hide();
    return ok;
}

bool renderSheets(Fixture& f, const QDir& dir, const QString& suffix)
{
    bool ok = true;
    {
        // The sheet is opened on the kitchen, the second booking of the group, and is given the
        // full list of bookings, which contains the two others that share its group value.
        ReservationDetailSheet sheet(f.bookings[1], kChurch, f.rooms, f.bookings, QStringLiteral("ruth"), false,
                                     false, *f.service);
        ok &= save(sheet, dir, QStringLiteral("rooms-detail-group") + suffix, QSize(520, 640));
        sheet.hide();
    }
    {
        ReservationDetailSheet sheet(f.bookings[3], kChurch, f.rooms, f.bookings, QStringLiteral("ruth"), false,
                                     false, *f.service);
        ok &= save(sheet, dir, QStringLiteral("rooms-detail-readonly") + suffix, QSize(520, 640));
        sheet.hide();
    }
    {
        EditReservationSheet sheet(f.bookings[0], kChurch, f.rooms, f.bookings, *f.service);
        sheet.resize(560, 860);
        sheet.show();
        // The edit form checks availability as well, so the first picture waits for that answer
        // and doesn't show the checking state.
        waitFor([&] { return sheet.state().availability().isVerified(); });
        ok &= save(sheet, dir, QStringLiteral("rooms-edit-group") + suffix, QSize(560, 860));
        // Into the youth evening: the youth room is taken, the hint shows.
        sheet.state().setStartDate(f.day.addDays(1).addSecs(4 * 3600));
        sheet.state().setEndDate(f.day.addDays(1).addSecs(5 * 3600));
        ok &= save(sheet, dir, QStringLiteral("rooms-edit-taken") + suffix, QSize(560, 860));
        sheet.hide();
    }
    return ok;
}

// Relies on the three rooms being in the database, and therefore on renderCommitError() having put
// the kitchen back.
bool renderManagement(Fixture& f, const QDir& dir, const QString& suffix)
{
    bool ok = true;
    {
        SimpleRoomManagementView view(kChurch, *f.service);
        view.resize(560, 640);
        view.show();
        waitFor([&] { return view.model().rowCount() == 3; });
        ok &= save(view, dir, QStringLiteral("rooms-list") + suffix, QSize(560, 640));
        view.hide();
    }
    {
        // No rooms are stored under this id. An empty list gives no row count to wait for, so the
        // picture relies on the settling time in save().
        SimpleRoomManagementView view(QStringLiteral("empty-church"), *f.service);
        ok &= save(view, dir, QStringLiteral("rooms-list-empty") + suffix, QSize(560, 640));
        view.hide();
    }
    {
        AddEditRoomView editor(kChurch, std::nullopt, *f.service);
        ok &= save(editor, dir, QStringLiteral("rooms-editor-new") + suffix, QSize(520, 560));
        editor.hide();
    }
    {
        AddEditRoomView editor(kChurch, f.rooms[0], *f.service);
        ok &= save(editor, dir, QStringLiteral("rooms-editor-edit") + suffix, QSize(520, 560));
        // The hall is being edited and gets the name of the youth room in lower case, so the clash
        // alert also shows that the comparison ignores case.
        editor.state().setName(QStringLiteral("jugendraum"));
        // Saving is passed in as the trigger, so that the search for the alert begins right after
        // it. The room keeps its stored name, and the dark pass starts from the same data.
        ok &= saveAlert(editor, dir, QStringLiteral("rooms-editor-clash") + suffix,
                        [&] { editor.state().saveRoom(); });
        editor.hide();
    }
    return ok;
}

} // namespace

bool renderRoomScreens(const QDir& dir)
{
    // Switched on before the first view is built, so that pictures aren't taken in the middle of a
    // transition.
    Settings::shared().setValue(Motion::reduceMotionKey, true);
    // Shared by the light and the dark pass. The functions below may change documents for a moment
    // but have to restore them, or the second set of pictures would differ in more than its
    // colours.
    Fixture fixture;
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        QApplication::processEvents();
        const QString suffix = QStringLiteral("-") + appearance;
        ok &= renderForms(fixture, dir, suffix);
        ok &= renderCommitError(fixture, dir, suffix);
        ok &= renderSheets(fixture, dir, suffix);
        ok &= renderManagement(fixture, dir, suffix);
    }
    return ok;
}
