/*
 * Drives the form for booking rooms against an in-process engine and checks both the form's own
 * state and the records left in storage. SetUp stores three rooms, and openForm hands out a form
 * whose availability is verified and whose period is 10:00 to 11:00, since a pick is refused
 * before verification. A test then sets title and rooms, calls reserve() and waits for isSaving()
 * to fall before it reads the outcome. Tests of the widget build the view instead and reach the
 * same kind of state object through state().
 */
#include "RoomsTestSupport.h"
#include "views/rooms/NewRoomReservationView.h"
#include "views/rooms/RoomAvailabilityLabel.h"

#include <QLabel>

using namespace rooms_test;
using testing_support::waitUntil;

namespace {

// The error the losing form must show when another booking holds the room. It is compared in full,
// so a change of wording has to be made here as well.
const QString kTaken = QStringLiteral("Der Raum ist in diesem Zeitraum bereits reserviert.");

} // namespace

// m_rooms is both written to the engine and handed to the forms, so the ids a form offers match
// stored rooms until a test deletes one.
class NewRoomReservationTest : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        for (const ChurchRoom& r : m_rooms)
            putRoom(r);
    }

    // A form of `service` whose store has seen the server.
    std::unique_ptr<NewRoomReservationState> openForm(DatabaseService& service)
    {
        auto form = std::make_unique<NewRoomReservationState>(QStringLiteral("c1"), m_rooms, service);
        form->appear();
        // ASSERT_TRUE cannot be used in a function that returns a value. After a time-out the
        // failure is recorded, but the test goes on with an unverified form, and its later
        // failures follow from this one.
        EXPECT_TRUE(waitUntil([&] { return form->availability().isVerified(); }));
        // The bookings in the tests are laid out against this period, so moving it changes which
        // of them overlap.
        form->setStart(local("2026-03-10T10:00:00"));
        form->setEnd(local("2026-03-10T11:00:00"));
        return form;
    }

    QList<ChurchRoom> m_rooms = {room("r1", "Gemeindesaal", 120), room("r2", "Jugendraum"), room("r3", "Küche", 8)};
};

TEST_F(NewRoomReservationTest, ReserveIsEnabledOnlyWithRoomsFreeTitleAndPeriod)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    // Overlaps the form's period from 10:30 to 11:00, but in r2. The test picks r1, so this
    // booking must not disable the form.
    putBooking(booking("b1", "r2", "2026-03-10T10:30:00", "2026-03-10T12:00:00"));
    auto form = openForm(a);
    EXPECT_FALSE(form->canReserve()) << "no room, no title";
    form->setTitle(QStringLiteral("   "));
    // With a room picked and a valid period, the blank title is the one thing left that can keep
    // the button disabled.
    form->toggleRoom(QStringLiteral("r1"));
    EXPECT_FALSE(form->canReserve()) << "title of blanks";
    form->setTitle(QStringLiteral(" Chorprobe "));
    EXPECT_TRUE(form->canReserve());

    // Moving the period keeps the pick; a pick that is now taken disables.
    form->setEnd(local("2026-03-10T10:00:00"));
    // A period from 10:00 to 10:00 has no length and counts as invalid, yet it must not clear the
    // pick.
    EXPECT_FALSE(form->canReserve()) << "end equal to start";
    EXPECT_TRUE(form->isSelected(QStringLiteral("r1")));
    form->setEnd(local("2026-03-10T11:00:00"));
    // Covers the last quarter of an hour of the form's period, 10:45 to 11:00, which is enough to
    // make r1 taken.
    putBooking(booking("b2", "r1", "2026-03-10T10:45:00", "2026-03-10T11:15:00"));
    // The new booking reaches the form through its listener, so wait until b1 and b2 are both in
    // the list before judging the pick.
    ASSERT_TRUE(waitUntil([&] { return form->availability().reservations().size() == 2; }));
    EXPECT_TRUE(form->isSelected(QStringLiteral("r1")));
    EXPECT_FALSE(form->selectedRoomsAreAvailable());
    EXPECT_FALSE(form->canReserve());
}

TEST_F(NewRoomReservationTest, TakenOrUncheckedRoomsCannotBePickedButAlwaysDropped)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    putBooking(booking("b1", "r2", "2026-03-10T10:30:00", "2026-03-10T12:00:00"));

    // appear() is left out on purpose here: the availability stays unverified, and toggleRoom()
    // has to ignore the pick even though r1 has no booking.
    NewRoomReservationState unchecked(QStringLiteral("c1"), m_rooms, a);
    unchecked.setStart(local("2026-03-10T10:00:00"));
    unchecked.setEnd(local("2026-03-10T11:00:00"));
    unchecked.toggleRoom(QStringLiteral("r1"));
    EXPECT_TRUE(unchecked.selectedRoomIds().isEmpty()) << "picked before the store was verified";

    auto form = openForm(a);
    form->toggleRoom(QStringLiteral("r2"));
    EXPECT_FALSE(form->isSelected(QStringLiteral("r2")));
    // An empty id belongs to no room and must not end up in the selection.
    form->toggleRoom(QString());
    EXPECT_TRUE(form->selectedRoomIds().isEmpty());

    // From 08:00 to 09:00 r2 is free, as b1 starts at 10:30. This is how the test gets a
    // legitimate pick that can become taken afterwards.
    form->setStart(local("2026-03-10T08:00:00"));
    form->setEnd(local("2026-03-10T09:00:00"));
    form->toggleRoom(QStringLiteral("r2"));
    ASSERT_TRUE(form->isSelected(QStringLiteral("r2")));
    form->setStart(local("2026-03-10T10:00:00"));
    form->setEnd(local("2026-03-10T11:00:00"));
    // The same call that refused to add r2 above must now remove it. Otherwise the user would be
    // stuck with a selection that cannot be reserved.
    form->toggleRoom(QStringLiteral("r2"));
    EXPECT_FALSE(form->isSelected(QStringLiteral("r2"))) << "a taken pick must always be removable";
}

TEST_F(NewRoomReservationTest, OneRoomGivesOneRecordWithoutGroup)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    auto form = openForm(a);
    form->setTitle(QStringLiteral("  Chorprobe \n"));
    form->setNotes(QStringLiteral("  Klavier stimmen  "));
    form->toggleRoom(QStringLiteral("r1"));
    bool reserved = false;
    // Connected before reserve(), so the signal cannot be missed however early it comes.
    QObject::connect(form.get(), &NewRoomReservationState::reserved, [&] { reserved = true; });
    form->reserve();
    // reserve() returns while the write is still under way. Error and storage are worth reading
    // only after isSaving() has fallen.
    EXPECT_TRUE(form->isSaving());
    ASSERT_TRUE(waitUntil([&] { return !form->isSaving(); }));
    EXPECT_TRUE(reserved);
    EXPECT_FALSE(form->error().has_value());

    const auto stored = storedBookings();
    ASSERT_EQ(stored.size(), 1u);
    // The id is a filler: fromDocument() needs one, and the test compares none.
    const auto r = RoomReservation::fromDocument(QStringLiteral("x"), stored[0].fields);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->title, QStringLiteral("Chorprobe"));
    // Unlike the title, which is trimmed, the notes are stored exactly as typed, outer blanks
    // included.
    EXPECT_EQ(r->notes, QStringLiteral("  Klavier stimmen  "));
    EXPECT_EQ(r->roomId, QStringLiteral("r1"));
    EXPECT_EQ(r->roomName, QStringLiteral("Gemeindesaal"));
    EXPECT_EQ(r->reservedBy, QStringLiteral("u1"));
    EXPECT_EQ(r->reservedByName, QStringLiteral("Mitglied")) << "no display name and no profile";
    EXPECT_EQ(r->status, QStringLiteral("confirmed"));
    EXPECT_EQ(r->startDate, at("2026-03-10T10:00:00"));
    EXPECT_EQ(r->endDate, at("2026-03-10T11:00:00"));
    // A group id ties several records together, so a booking of one room has none.
    EXPECT_FALSE(r->bookingGroupId.has_value());
    EXPECT_FALSE(r->eventId.has_value());
}

TEST_F(NewRoomReservationTest, ThreeRoomsShareOneGroupAndTheDisplayNameIsUsed)
{
    // The host takes the booker's name only as the profile gives it.
    docdb::Map named = fields(QStringLiteral("profiles/u1"));
    // Starts from the stored profile rather than from a new map, so that its other fields are
    // written back along with the name.
    named["fullName"] = QStringLiteral("Anna Berg");
    put(QStringLiteral("profiles/u1"), named);
    DatabaseService& a = client(QStringLiteral("u1"));
    auto form = openForm(a);
    form->setAccountProvider([] { return BookingAccount{QStringLiteral("u1"), QStringLiteral("Anna Berg")}; });
    form->setTitle(QStringLiteral("Gemeindefest"));
    for (const char* id : {"r1", "r2", "r3"})
        form->toggleRoom(QString::fromLatin1(id));
    form->reserve();
    ASSERT_TRUE(waitUntil([&] { return !form->isSaving(); }));
    // The streamed part is evaluated only when the assertion fails, which is when there is an
    // error to dereference.
    ASSERT_FALSE(form->error().has_value()) << form->error()->toStdString();

    const auto stored = storedBookings();
    ASSERT_EQ(stored.size(), 3u);
    // A set folds equal ids: three records with one shared group id leave a single entry, and a
    // separate id per room would leave three.
    std::set<QString> groups;
    QStringList rooms;
    for (const auto& doc : stored) {
        const auto r = RoomReservation::fromDocument(QStringLiteral("x"), doc.fields);
        ASSERT_TRUE(r.has_value());
        ASSERT_TRUE(r->bookingGroupId.has_value());
        groups.insert(*r->bookingGroupId);
        rooms.append(r->roomId);
        EXPECT_EQ(r->reservedByName, QStringLiteral("Anna Berg"));
        EXPECT_EQ(r->title, QStringLiteral("Gemeindefest"));
    }
    EXPECT_EQ(groups.size(), 1u);
    // Sorted first, so that the check does not depend on the order in which the records are read
    // back.
    rooms.sort();
    EXPECT_EQ(rooms, (QStringList{"r1", "r2", "r3"}));
}

TEST_F(NewRoomReservationTest, WithoutAccountNothingIsWritten)
{
    // The form opened while signed in; the account has gone since.
    DatabaseService& a = client(QStringLiteral("u1"));
    auto form = openForm(a);
    // Has to come after openForm(), which needs a signed-in client to get its availability
    // verified.
    signIn(a, QString());
    form->setTitle(QStringLiteral("Probe"));
    form->toggleRoom(QStringLiteral("r1"));
    form->reserve();
    EXPECT_FALSE(form->isSaving());
    // Gives a write that was queued by mistake the chance to arrive before the storage is checked.
    // Without this the test could pass too early.
    testing_support::drainEvents();
    EXPECT_TRUE(storedBookings().empty());
}

TEST_F(NewRoomReservationTest, CommitErrorShowsInRedAndTheFormStaysOpen)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    NewRoomReservationView view(QStringLiteral("c1"), m_rooms, a);
    // The state belongs to the view, so this reference must not be used once the view is gone.
    NewRoomReservationState& form = view.state();
    view.show();
    // The test does not call appear() itself. Once shown, the view has to bring the availability
    // to verified on its own.
    ASSERT_TRUE(waitUntil([&] { return form.availability().isVerified(); }));
    form.setStart(local("2026-03-10T10:00:00"));
    form.setEnd(local("2026-03-10T11:00:00"));
    form.setTitle(QStringLiteral("Probe"));
    form.toggleRoom(QStringLiteral("r3"));
    // The room goes away after it was picked.
    docdb::Mutation gone;
    gone.kind = docdb::Mutation::Kind::Delete;
    gone.path = QStringLiteral("churches/c1/rooms/r3");
    // Deletes the room straight in the engine, past the form. The form still lists r3 and lets
    // reserve() go ahead, so the refusal comes from the commit.
    ASSERT_FALSE(m_engine->applyCommitAndWait({gone}).error.has_value());
    form.reserve();
    // QWidget::close() returns false when the widget refuses the close event. This must be asked
    // before events are processed, while the save is still running.
    EXPECT_FALSE(view.close()) << "a saving sheet must not close";
    ASSERT_TRUE(waitUntil([&] { return !form.isSaving(); }));
    const QString expected =
        QStringLiteral("Ein ausgewählter Raum wurde entfernt. Termin und Reservierungen wurden nicht gespeichert.");
    EXPECT_EQ(form.error(), expected);
    EXPECT_TRUE(view.isVisible());
    bool shown = false;
    // Looks through the labels by text instead of by name, so the layout may change freely.
    // isVisible() also requires the parents to be shown.
    for (QLabel* label : view.findChildren<QLabel*>())
        shown |= label->isVisible() && label->text() == expected;
    EXPECT_TRUE(shown);
    EXPECT_TRUE(storedBookings().empty());
}

TEST_F(NewRoomReservationTest, ClosedFormLeavesNoListener)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    NewRoomReservationView view(QStringLiteral("c1"), m_rooms, a);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.state().availability().isVerified(); }));
    // Proves that a listener was there, so that the later check shows it was removed and not that
    // it was missing from the start.
    EXPECT_TRUE(view.state().availability().isWatching());
    view.reject();
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(view.state().availability().isWatching());
}

TEST_F(NewRoomReservationTest, TwoMembersBookingOneRoomAtOnceGetExactlyOneBooking)
{
    // Both may book rooms, so only the race decides who gets the room.
    put(QStringLiteral("profiles/u2"), {{"churchId", "c1"}, {"role", "member"},
                                        {"customPermissions", docdb::Map{{"canReserveRooms", true}}}});
    DatabaseService& a = client(QStringLiteral("u1"));
    DatabaseService& b = client(QStringLiteral("u2"));
    auto formA = openForm(a);
    auto formB = openForm(b);
    // Period B, 10:30 to 11:30, shares half an hour with period A, 10:00 to 11:00. Overlap is
    // enough for a conflict; the periods need not be equal.
    formB->setStart(local("2026-03-10T10:30:00"));
    formB->setEnd(local("2026-03-10T11:30:00"));
    for (auto* form : {formA.get(), formB.get()}) {
        form->setTitle(QStringLiteral("Probe"));
        form->toggleRoom(QStringLiteral("r1"));
        // Both forms must still see r1 as free here. If one already knew of a booking, the test
        // would not reach the race at commit time.
        ASSERT_TRUE(form->canReserve());
    }
    int reserved = 0;
    QObject::connect(formA.get(), &NewRoomReservationState::reserved, [&] { ++reserved; });
    QObject::connect(formB.get(), &NewRoomReservationState::reserved, [&] { ++reserved; });
    // No events are processed between the two calls, so neither form can learn of the other's
    // booking before it sends its own.
    formA->reserve();
    formB->reserve();
    ASSERT_TRUE(waitUntil([&] { return !formA->isSaving() && !formB->isSaving(); }, 15000));

    EXPECT_EQ(storedBookings().size(), 1u);
    EXPECT_EQ(reserved, 1);
    // Either form may win. The one with an error is taken as the loser, and the checks below hold
    // whichever it is.
    NewRoomReservationState* loser = formA->error() ? formA.get() : formB.get();
    ASSERT_TRUE(loser->error().has_value());
    EXPECT_EQ(*loser->error(), kTaken);
    EXPECT_FALSE((formA->error().has_value()) && (formB->error().has_value()));

    // Built on the loser's own availability store. The winner's booking reaches it through the
    // listener, possibly after the error, hence the wait below.
    RoomAvailabilityLabel label(loser->availability(), QStringLiteral("r1"));
    label.setPeriod(loser->start(), loser->end());
    ASSERT_TRUE(waitUntil([&] {
        return loser->availability().isVerified()
            && label.verdict().row == RoomAvailabilityVerdict::Row::Taken;
    }));
    EXPECT_EQ(label.verdict().text, QStringLiteral("Im gewählten Zeitraum belegt"));
}
