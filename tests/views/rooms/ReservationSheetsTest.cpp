/*
 * Covers the two sheets for an existing booking: one shows it and can delete it, the other changes
 * its rooms and period. The fixture stores three bookings of one group and a single booking beside
 * them, and passes the same records to the sheets as the known reservations. Edit tests wait for
 * verified availability, change the selection or period, call saveChanges() and wait for
 * isSaving() to fall before they read the storage. Where an edit is meant to be stored, a profile
 * with the matching right is written first.
 */
#include "RoomsTestSupport.h"
#include "views/rooms/EditReservationSheet.h"
#include "views/rooms/ReservationDetailSheet.h"

using namespace rooms_test;
using testing_support::waitUntil;

namespace {

// Works on its own copy, so the booking passed in stays without a group.
RoomReservation grouped(RoomReservation r, const QString& groupId)
{
    r.bookingGroupId = groupId;
    return r;
}

RoomReservation ofEvent(RoomReservation r, const QString& eventId)
{
    r.eventId = eventId;
    return r;
}

} // namespace

// Hours are not folded into days and seconds are cut off, not rounded. 10:00 on one day to 11:00
// on the next gives 25h 0min, and 10:00:00 to 10:59:59 gives 0h 59min.
TEST(ReservationDetailDuration, WholeHoursAndMinutes)
{
    const struct {
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        {"2026-03-10T10:00:00", "2026-03-10T11:30:00", "Dauer: 1h 30min"},
        {"2026-03-10T10:00:00", "2026-03-10T10:45:00", "Dauer: 0h 45min"},
        {"2026-03-10T10:00:00", "2026-03-11T11:00:00", "Dauer: 25h 0min"},
        {"2026-03-10T10:00:00", "2026-03-10T10:59:59", "Dauer: 0h 59min"},
        {"2026-03-10T22:00:00", "2026-03-11T01:00:00", "Dauer: 3h 0min"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReservationDetailState::durationText(at(c.from), at(c.to)), QString::fromUtf8(c.expected))
            << c.from << " " << c.to;
}

// The bookings made by booking() belong to u9. Tests that need an owner sign in as u9, and u1
// stands for another member.
class ReservationSheetsTest : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        for (const ChurchRoom& r : m_rooms)
            putRoom(r);
        for (const RoomReservation& r : m_group)
            putBooking(r);
        putBooking(m_other);
    }

    // The list a sheet searches for the other bookings of a group. It holds the fixture's records
    // alone; a booking added by a test has to be appended.
    QList<RoomReservation> all() const { return m_group + QList<RoomReservation>{m_other}; }

    QList<ChurchRoom> m_rooms = {room("r1", "Saal"), room("r2", "Jugendraum"), room("r3", "Küche")};
    // One group over three rooms with the same period. The rooms are deliberately not in order, so
    // a result that merely kept the booking order would be noticed.
    QList<RoomReservation> m_group = {
        grouped(booking("g1", "r2", "2026-03-10T10:00:00", "2026-03-10T12:00:00"), "G"),
        grouped(booking("g2", "r1", "2026-03-10T10:00:00", "2026-03-10T12:00:00"), "G"),
        grouped(booking("g3", "r3", "2026-03-10T10:00:00", "2026-03-10T12:00:00"), "G"),
    };
    // Uses r1 like g2 but has no group id, and it starts two hours after the group ends. Whatever
    // happens to the group must leave it alone.
    RoomReservation m_other = booking("o1", "r1", "2026-03-10T14:00:00", "2026-03-10T15:00:00");
};

TEST_F(ReservationSheetsTest, DetailShowsTheGroupsRoomNamesWhicheverWasTapped)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    // Each member of the group is opened in turn and must give the same text. The names come out
    // sorted: booking order would put Saal before Raum r3.
    for (const RoomReservation& tapped : m_group) {
        ReservationDetailState state(tapped, QStringLiteral("c1"), m_rooms, all(), QStringLiteral("u1"), false,
                                     false, a);
        // The stored names of the group's bookings, not the live room list.
        EXPECT_EQ(state.roomNames(), QStringLiteral("Raum r2, Raum r3, Saal"));
    }
    // The list passed here is m_group, which does not contain the booking shown, so the state has
    // to fall back on that booking itself.
    ReservationDetailState alone(m_other, QStringLiteral("c1"), m_rooms, m_group, QStringLiteral("u1"), false, false,
                                 a);
    EXPECT_EQ(alone.roomNames(), QStringLiteral("Saal")) << "not among allReservations: its own room";
    // German date and times, the end without its date.
    EXPECT_EQ(alone.periodText(), QStringLiteral("10. März 2026, 14:00 – 15:00"));
}

TEST_F(ReservationSheetsTest, WhoMayManage)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    RoomReservation anonymous = m_other;
    anonymous.reservedBy = QString();
    // Being the booker, being an admin or holding the right is each enough alone. Ids are compared
    // with case, so U9 is not u9, and an empty user must not match an empty booker.
    const struct {
        RoomReservation reservation;
        const char* user;
        bool admin;
        bool right;
        bool expected;
    } cases[] = {
        {m_other, "u1", false, false, false},
        {m_other, "u9", false, false, true},
        {m_other, "u1", true, false, true},
        {m_other, "u1", false, true, true},
        {m_other, "U9", false, false, false},
        {anonymous, "", false, false, false}, // nobody signed in owns nothing
    };
    for (const auto& c : cases) {
        ReservationDetailState state(c.reservation, QStringLiteral("c1"), m_rooms, all(), QString::fromLatin1(c.user),
                                     c.admin, c.right, a);
        EXPECT_EQ(state.canManage(), c.expected) << c.user << " admin=" << c.admin << " right=" << c.right;
    }
    // The table asks the state; this asks the sheet once, to make sure the answer also governs its
    // buttons.
    ReservationDetailSheet sheet(m_other, QStringLiteral("c1"), m_rooms, all(), QStringLiteral("u1"), false, false,
                                 a);
    EXPECT_FALSE(sheet.showsManageButtons());
}

TEST_F(ReservationSheetsTest, DeleteRemovesTheWholeGroup)
{
    DatabaseService& a = client(QStringLiteral("u9"));
    // Opens g2, the middle record, so that the deletion has to find members on both sides of it in
    // the list.
    ReservationDetailSheet sheet(m_group[1], QStringLiteral("c1"), m_rooms, all(), QStringLiteral("u9"), false, false,
                                 a);
    ASSERT_TRUE(sheet.showsManageButtons());
    sheet.show();
    bool deleted = false;
    QObject::connect(&sheet.state(), &ReservationDetailState::deleted, [&] { deleted = true; });
    sheet.state().deleteReservation();
    // Waits for the signal instead of polling the storage, because the sheet is expected to be
    // closed by the time the signal has arrived.
    ASSERT_TRUE(waitUntil([&] { return deleted; }));
    EXPECT_FALSE(sheet.isVisible());
    const auto stored = storedBookings();
    // Four bookings less the group of three leaves o1, although it is in the same room as the
    // deleted g2.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].path.endsWith(QStringLiteral("/o1")));
}

TEST_F(ReservationSheetsTest, EditPreselectsTheGroupAndSavesUnchanged)
{
    // Who booked the rooms still holds the right to book them.
    put(QStringLiteral("profiles/u9"), {{"churchId", "c1"}, {"role", "member"},
                                        {"customPermissions", docdb::Map{{"canReserveRooms", true}}}});
    DatabaseService& a = client(QStringLiteral("u9"));
    // Only g1 is passed in. The other two rooms and ids must be found through the shared group id
    // in the list.
    EditReservationState edit(m_group[0], QStringLiteral("c1"), m_rooms, all(), a);
    EXPECT_EQ(edit.selectedRoomIds(), (QSet<QString>{"r1", "r2", "r3"}));
    // These ids are left out of the availability check. Otherwise the group's own bookings from
    // 10:00 to 12:00 would make its rooms look taken.
    EXPECT_EQ(edit.excludedIds(), (QSet<QString>{"g1", "g2", "g3"}));
    EXPECT_FALSE(edit.canSave()) << "not verified yet";
    edit.appear();
    ASSERT_TRUE(waitUntil([&] { return edit.availability().isVerified(); }));
    EXPECT_TRUE(edit.canSave()) << "the group's own bookings must not block it";

    bool saved = false;
    QObject::connect(&edit, &EditReservationState::saved, [&] { saved = true; });
    edit.saveChanges();
    ASSERT_TRUE(waitUntil([&] { return !edit.isSaving(); }));
    ASSERT_FALSE(edit.saveError().has_value()) << edit.saveError()->toStdString();
    EXPECT_TRUE(saved);
    for (const char* id : {"g1", "g2", "g3"})
        EXPECT_TRUE(exists(QStringLiteral("churches/c1/roomReservations/") + QLatin1String(id))) << id;
    // Three group records and o1, as before. Together with the ids checked above this shows that
    // saving kept the records and did not add new ones.
    EXPECT_EQ(storedBookings().size(), 4u);
}

TEST_F(ReservationSheetsTest, EditOfAnEventsGroupMayDropAllRooms)
{
    DatabaseService& a = client(QStringLiteral("u9"));
    // Tied to an event but without a group id, so the edit covers this single record.
    const RoomReservation mine = ofEvent(booking("e1r1", "r2", "2026-03-12T10:00:00", "2026-03-12T11:00:00"), "ev1");
    putBooking(mine);
    // The event exists in both places; its bookings are changed by whoever edits the calendar.
    for (const char* path : {"events/ev1", "churches/c1/events/ev1"})
        put(QString::fromLatin1(path), {{"churchId", "c1"}, {"title", "Probe"}, {"roomIds", QStringList{"r2"}}});
    put(QStringLiteral("profiles/u9"), {{"churchId", "c1"}, {"role", "member"},
                                        {"customPermissions", docdb::Map{{"canEditCalendar", true}}}});
    EditReservationState edit(mine, QStringLiteral("c1"), m_rooms, all() + QList<RoomReservation>{mine}, a);
    edit.appear();
    ASSERT_TRUE(waitUntil([&] { return edit.availability().isVerified(); }));
    edit.setRoomSelected(QStringLiteral("r2"), false);
    EXPECT_TRUE(edit.selectedRoomIds().isEmpty());
    // An event can go on without a room, so an empty selection is valid here and saving it deletes
    // the booking.
    EXPECT_TRUE(edit.canSave());
    edit.saveChanges();
    ASSERT_TRUE(waitUntil([&] { return !edit.isSaving(); }));
    ASSERT_FALSE(edit.saveError().has_value()) << edit.saveError()->toStdString();
    EXPECT_FALSE(exists(QStringLiteral("churches/c1/roomReservations/e1r1")));

    // A plain group without rooms cannot be saved.
    EditReservationState plain(m_group[0], QStringLiteral("c1"), m_rooms, all(), a);
    plain.appear();
    // Verified first, so that the missing rooms are what blocks saving below, not an unchecked
    // availability.
    ASSERT_TRUE(waitUntil([&] { return plain.availability().isVerified(); }));
    for (const char* id : {"r1", "r2", "r3"})
        plain.setRoomSelected(QString::fromLatin1(id), false);
    EXPECT_FALSE(plain.canSave());
}

TEST_F(ReservationSheetsTest, ConflictingEditShowsTheErrorAndKeepsTheGroup)
{
    DatabaseService& a = client(QStringLiteral("u9"));
    EditReservationSheet sheet(m_group[0], QStringLiteral("c1"), m_rooms, all(), a);
    EditReservationState& edit = sheet.state();
    sheet.show();
    ASSERT_TRUE(waitUntil([&] { return edit.availability().isVerified(); }));
    // Extends the group from 12:00 to 13:00. The added hour is free in the three rooms so far, so
    // the edit can be saved at this point.
    edit.setEndDate(local("2026-03-10T13:00:00"));
    ASSERT_TRUE(edit.canSave());
    // Someone books the kitchen for the new hour before the store hears of it.
    putBooking(booking("x1", "r3", "2026-03-10T12:30:00", "2026-03-10T13:30:00"));
    // Called before any events are processed, so the sheet's own check still passes. The clash in
    // r3 from 12:30 to 13:00 is found by the commit.
    edit.saveChanges();
    ASSERT_TRUE(waitUntil([&] { return !edit.isSaving(); }));
    ASSERT_TRUE(edit.saveError().has_value());
    EXPECT_EQ(*edit.saveError(), QStringLiteral("Der Raum ist in diesem Zeitraum bereits reserviert."));
    EXPECT_EQ(edit.endDate(), local("2026-03-10T13:00:00")) << "the user's edit stays";
    // The conflict concerns r3 alone, but none of the three records may have moved to 13:00: the
    // group is changed as a whole or not at all.
    for (const RoomReservation& r : m_group) {
        const auto stored = RoomReservation::fromDocument(*r.id, fields(QStringLiteral("churches/c1/roomReservations/")
                                                                         + *r.id));
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->endDate, r.endDate);
    }
    // The kitchen is now taken for the new period; the hint shows.
    ASSERT_TRUE(waitUntil([&] { return !edit.selectedRoomsAreAvailable(); }));
    EXPECT_FALSE(edit.canSave());
    edit.clearSaveError();
    sheet.hide();
}

TEST_F(ReservationSheetsTest, RoomOfTheGroupMissingFromTheListGetsASwitchableRow)
{
    DatabaseService& a = client(QStringLiteral("u9"));
    const QList<ChurchRoom> withoutKitchen = {m_rooms[0], m_rooms[1]};
    EditReservationState edit(m_group[0], QStringLiteral("c1"), withoutKitchen, all(), a);
    // Two rooms from the list plus one row made for r3. Without that row the user could not see or
    // drop a room that the booking still holds.
    ASSERT_EQ(edit.roomRows().size(), 3u);
    const auto& missing = edit.roomRows().back();
    EXPECT_EQ(missing.id, QStringLiteral("r3"));
    // The room list cannot supply a name, so the row shows the one stored in the booking.
    EXPECT_EQ(missing.name, QStringLiteral("Raum r3"));
    EXPECT_TRUE(missing.missing);
    EXPECT_TRUE(edit.selectedRoomIds().contains(QStringLiteral("r3")));
    edit.setRoomSelected(QStringLiteral("r3"), false);
    EXPECT_FALSE(edit.selectedRoomIds().contains(QStringLiteral("r3")));
}
