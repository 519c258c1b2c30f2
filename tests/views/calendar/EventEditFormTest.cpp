/*
 * Exercises the form for editing an event together with its room bookings. The form takes the
 * event, a callback that says whether a room is free, and a service from which loadRooms() fetches
 * rooms and bookings asynchronously; until that is done it cannot be saved. The second test puts
 * the sheet on top of the form and looks at the check boxes it builds from the loaded rooms.
 */
#include "views/calendar/CalendarEventEditSheet.h"

#include "../../viewmodels/ViewModelTestSupport.h"

#include <QCheckBox>
#include <QKeySequence>

using testing_support::waitUntil;

namespace {

// The eventId ties the booking to the fixture's event, and its times match the event's hour:
// 2'000'003'600 - 2'000'000'000 = 3600 seconds.
docdb::Map booking(const QString& roomId, const QString& roomName)
{
    return {{"churchId", "c1"},          {"roomId", roomId},
            {"roomName", roomName},      {"title", "Probe"},
            {"notes", ""},               {"startDate", docdb::Timestamp {2'000'000'000, 0}},
            {"endDate", docdb::Timestamp {2'000'003'600, 0}},
            {"reservedBy", "u1"},        {"reservedByName", "Ich"},
            {"status", "confirmed"},     {"createdAt", docdb::Timestamp {1, 0}},
            {"eventId", "e1"}};
}

} // namespace

class EventEditFormTest : public EngineFixture {
protected:
    void SetUp() override
    {
        putOwnProfile();
        put("churches/c1/rooms/saal", {{"churchId", "c1"}, {"name", "Saal"}, {"details", ""}, {"createdAt", docdb::Timestamp {1, 0}}});
        put("churches/c1/rooms/keller", {{"churchId", "c1"}, {"name", "Keller"}, {"details", ""}, {"createdAt", docdb::Timestamp {1, 0}}});
        put("churches/c1/roomReservations/b1", booking("saal", "Saal"));
        // There is no room document "alt", so this booking points to a room that has been deleted.
        put("churches/c1/roomReservations/b2", booking("alt", "Alter Raum"));
        event.id = "e1";
        event.churchId = "c1";
        event.title = "Probe";
        event.startDate = {2'000'000'000, 0};
        event.endDate = {2'000'003'600, 0};
    }
    Event event;
};

TEST_F(EventEditFormTest, PreselectsTheEventsRoomsAndKeepsADeletedRoomSwitchOffOnly)
{
    bool kellerFree = false;
    // The last argument names the event being edited, so that its own bookings do not make its
    // rooms look busy. The flag is captured by reference and can free the cellar later.
    EventEditForm form(event, [&](const QString& id, const QDateTime& s, const QDateTime& e, const std::optional<QString>& ex) {
        EXPECT_EQ(ex, QStringLiteral("e1"));
        return e > s && (id != "keller" || kellerFree);
    }, service);
    EXPECT_FALSE(form.canSave()); // rooms not loaded yet
    form.loadRooms();
    ASSERT_TRUE(waitUntil([&] { return form.roomsLoaded(); }));
    EXPECT_EQ(form.selectedRoomIds(), (QSet<QString> {"saal", "alt"}));
    const auto rows = form.roomRows();
    // Two existing rooms plus the deleted one, which comes last and takes its name from the
    // booking, the only place that still has it.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.last().roomId, "alt");
    EXPECT_EQ(rows.last().name, "Alter Raum");
    EXPECT_TRUE(rows.last().deleted);
    EXPECT_TRUE(form.canSave());

    // A busy room is refused silently: the selection stays as it was.
    form.setRoomSelected("keller", true); // busy
    EXPECT_FALSE(form.selectedRoomIds().contains("keller"));
    kellerFree = true;
    form.setRoomSelected("keller", true);
    EXPECT_TRUE(form.selectedRoomIds().contains("keller"));
    // Switching the deleted room off is final. Its row disappears as well, which takes the list
    // from three rows to two.
    form.setRoomSelected("alt", false);
    form.setRoomSelected("alt", true); // gone: cannot be switched on again
    EXPECT_FALSE(form.selectedRoomIds().contains("alt"));
    EXPECT_EQ(form.roomRows().size(), 2);

    form.edited.title = "  ";
    EXPECT_FALSE(form.canSave());
    form.edited.title = "Probe";
    // An event must end after it starts; equal times are not enough to save.
    form.edited.endDate = form.edited.startDate;
    EXPECT_FALSE(form.canSave());
}

TEST_F(EventEditFormTest, ARoomNameWithAmpersandShowsAsTyped)
{
    put("churches/c1/rooms/foyer", {{"churchId", "c1"}, {"name", "Saal & Foyer"}, {"details", ""},
                                    {"createdAt", docdb::Timestamp {1, 0}}});
    EventEditForm form(event, [](const QString&, const QDateTime&, const QDateTime&, const std::optional<QString>&) {
        return true;
    }, service);
    CalendarEventEditSheet sheet(form, [] {});
    sheet.show();
    form.loadRooms();
    QCheckBox* foyer = nullptr;
    // The check boxes appear only after the rooms have loaded, so the search is repeated until the
    // box turns up.
    ASSERT_TRUE(waitUntil([&] {
        for (QCheckBox* box : sheet.findChildren<QCheckBox*>())
            if (box->text().contains("Foyer"))
                foyer = box;
        return foyer != nullptr;
    }));
    // No Alt shortcut, and the "&" drawn as written.
    EXPECT_TRUE(QKeySequence::mnemonic(foyer->text()).isEmpty());
    // Qt reads a single "&" in a button text as a shortcut mark and draws "&&" as one character.
    // Undoing that doubling must give back the name as stored.
    EXPECT_EQ(QString(foyer->text()).replace("&&", "&"), "Saal & Foyer");
}
