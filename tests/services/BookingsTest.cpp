/*
 * Books rooms through DatabaseService and checks both the error handed back and the documents left
 * in the docdb engine. SetUp stores three rooms and two members who may book, then the tests send
 * requests as one or several clients and read the reservations collection directly. A lock
 * document per room ties the tests together: its revision rises with a stored booking, so it shows
 * which requests were committed and is what competing bookings of one room collide on. The later
 * tests move and delete a series, compare room names and remove a listener.
 */
#include "ServiceTestSupport.h"

#include <QPointer>

using namespace service_test;
using testing_support::waitUntil;

namespace {

// Holds the room locks as well as the bookings. The lock ids start with _bookingLock_, and code
// that counts bookings has to leave them out.
const QString kReservations = "churches/c1/roomReservations";

// Builds a confirmed booking on one fixed day. The times are appended to the date as text, so they
// must be in the form "10:00:00" and a period cannot run past midnight. The id stays empty for a
// new booking and is given when a stored one is edited.
RoomReservation reservation(const QString& roomId, const QString& from, const QString& to,
                            std::optional<QString> id = std::nullopt)
{
    RoomReservation r;
    r.id = id;
    r.churchId = "c1";
    r.roomId = roomId;
    r.roomName = roomId.toUpper();
    r.title = "Probe";
    r.notes = "";
    r.startDate = at("2026-03-12T" + from);
    r.endDate = at("2026-03-12T" + to);
    r.reservedBy = "u";
    // Differs from the names in the profiles on purpose: SeriesIdNamesAndEventFields expects the
    // stored booking to carry the profile's name instead of this one.
    r.reservedByName = "Mitglied";
    r.status = "confirmed";
    r.createdAt = at("2026-03-01T09:00:00");
    return r;
}

// Bumps the booking lock of one room whenever a booking queries that room's
// reservations, i.e. between a commit's pre-check and its transaction.
class LockBumpingRules : public docdb::Rules {
public:
    LockBumpingRules(docdb::Engine* engine, QString room, int bumps)
        : m_engine(engine)
        , m_room(std::move(room))
        , m_bumps(bumps)
    {
    }
    std::optional<docdb::Error> checkRead(const QString&, const QString&, const docdb::QuerySpec* query) override
    {
        // Reads that carry no query, or query another collection, do not use up a bump.
        if (query && query->collectionPath == kReservations && m_bumps > 0) {
            --m_bumps;
            ++bumped;
            docdb::Mutation m;
            m.path = kReservations + "/_bookingLock_" + m_room;
            // Starts at 1001, far above the small revisions that the bookings in these tests
            // produce, and grows with each bump, so the lock differs from what the running attempt
            // has read.
            m.fields = {{"kind", "bookingLock"}, {"revision", int64_t(1000 + bumped)}};
            m_engine->applyCommit({m}, {}, nullptr, {});
        }
        // The read itself is let through every time; the booking fails only later, when it finds
        // the lock changed.
        return std::nullopt;
    }
    // Lets the test prove that the planned number of bumps really took place.
    std::atomic<int> bumped = 0;

private:
    // Not owned. The engine is given these rules through setRules and has to exist for as long as
    // they are in use.
    docdb::Engine* m_engine;
    QString m_room;
    std::atomic<int> m_bumps;
};

class BookingsTest : public ServiceTest {
protected:
    void SetUp() override
    {
        for (const QString room : {"a", "b", "c"})
            put("churches/c1/rooms/" + room, {{"churchId", "c1"}, {"name", room.toUpper()}, {"details", ""},
                                              {"createdAt", at("2026-01-01T10:00:00")}});
        // Both members hold the same permission, so when u and v compete for a slot the outcome
        // depends on the booking and not on their rights.
        put("profiles/u", profileDoc("Uwe Ulm", {{"churchId", "c1"},
                                                 {"customPermissions", docdb::Map{{"canReserveRooms", true}}}}));
        put("profiles/v", profileDoc("V", {{"churchId", "c1"},
                                           {"customPermissions", docdb::Map{{"canReserveRooms", true}}}}));
        service = &client("u");
    }
    // Waits for the answer, checks that it came exactly once and returns its error, so an empty
    // result means the booking was stored. Mind the order of the arguments: the required rooms
    // come before the event here, but after it in the service call.
    std::optional<AppError> save(DatabaseService& s, const QList<RoomReservation>& list,
                                 std::optional<QSet<QString>> required = std::nullopt,
                                 std::optional<QString> eventId = std::nullopt,
                                 std::optional<docdb::Map> eventData = std::nullopt)
    {
        Outcome outcome;
        s.saveRoomReservations(list, "c1", eventId, eventData, required, {}, outcome.completion());
        EXPECT_TRUE(outcome.wait(10000));
        EXPECT_EQ(outcome.calls, 1);
        return outcome.error;
    }
    // Returns the bookings without the room locks, so its size can be compared with the number of
    // bookings made.
    std::vector<docdb::StoredDocument> reservations()
    {
        std::vector<docdb::StoredDocument> out;
        for (auto& doc : collection(kReservations)) {
            if (!doc.path.contains("_bookingLock_"))
                out.push_back(doc);
        }
        return out;
    }
    // Gives 0 when the lock holds no revision, which makes 1 the value after a room's first
    // booking.
    int64_t lockRevision(const QString& room)
    {
        const docdb::Map lock = fields(kReservations + "/_bookingLock_" + room);
        return lock.count("revision") ? lock.at("revision").toInteger() : 0;
    }

    DatabaseService* service = nullptr;
};

} // namespace

// The end of a period does not belong to it: 10:00 to 11:00 fits in front of 11:00 to 12:00.
TEST_F(BookingsTest, TouchingPeriodsPassAndOverlapsAreRefused)
{
    EXPECT_FALSE(save(*service, {reservation("a", "11:00:00", "12:00:00")}));
    EXPECT_EQ(lockRevision("a"), 1);
    EXPECT_FALSE(save(*service, {reservation("a", "10:00:00", "11:00:00")}));
    EXPECT_EQ(lockRevision("a"), 2);

    // Covers the stored 10:00 to 11:00 and reaches one minute into 11:00 to 12:00. The refusal
    // must leave two bookings and lock revision 2, the same as before.
    const auto clash = save(*service, {reservation("a", "10:00:00", "11:01:00")});
    ASSERT_TRUE(clash);
    EXPECT_EQ(clash->domain, "RoomReservation");
    EXPECT_EQ(clash->code, 409);
    EXPECT_EQ(clash->message, "Der Raum ist in diesem Zeitraum bereits reserviert.");
    EXPECT_EQ(reservations().size(), 2u);
    EXPECT_EQ(lockRevision("a"), 2);
}

TEST_F(BookingsTest, RequestChecks)
{
    RoomReservation other = reservation("a", "10:00:00", "11:00:00");
    other.churchId = "c2";
    RoomReservation tentative = reservation("a", "10:30:00", "11:30:00");
    tentative.status = "tentative";
    // An empty code means that the request has to succeed.
    struct Case {
        const char* name;
        QList<RoomReservation> list;
        std::optional<QSet<QString>> required;
        std::optional<int> code;
    };
    // Code 400 stands for a request that is wrong in itself: rooms a and b are required but only a
    // is listed, the booking names another congregation, or it ends before it starts. Code 409
    // stands for a conflict, here two confirmed bookings of b that share 10:30 to 11:00. A request
    // without bookings passes when no rooms are required.
    const std::vector<Case> cases = {
        {"required rooms not covered", {reservation("a", "10:00:00", "11:00:00")}, QSet<QString>{"a", "b"}, 400},
        {"other congregation", {other}, std::nullopt, 400},
        {"reversed period", {reservation("a", "11:00:00", "10:00:00")}, std::nullopt, 400},
        {"overlap inside the request",
         {reservation("b", "10:00:00", "11:00:00"), reservation("b", "10:30:00", "11:30:00")}, std::nullopt, 409},
        {"overlap with a tentative one passes", {reservation("c", "10:00:00", "11:00:00"), tentative}, std::nullopt,
         std::nullopt},
        {"nothing at all", {}, QSet<QString>{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto error = save(*service, c.list, c.required);
        EXPECT_EQ(error.has_value(), c.code.has_value()) << c.name;
        // Compares two optionals, so an unexpected success and a wrong code both fail here under
        // the name of the case.
        EXPECT_EQ(error ? std::optional<int>(error->code) : std::nullopt, c.code) << c.name;
    }
}

// One stored booking has a start but no end, the other has no dates at all. Neither can be
// compared with 10:00 to 11:00, so the request is refused instead of treating the room as free.
TEST_F(BookingsTest, StoredReservationWithoutValidPeriodBlocksTheRoom)
{
    put(kReservations + "/broken", {{"roomId", "a"}, {"status", "confirmed"}, {"startDate", at("2026-03-12T08:00:00")}});
    put(kReservations + "/other", {{"roomId", "a"}, {"status", "pending"}});
    const auto error = save(*service, {reservation("a", "10:00:00", "11:00:00")});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Die Raumbelegung konnte nicht sicher geprüft werden.");
}

TEST_F(BookingsTest, SeriesIdNamesAndEventFields)
{
    // Replaces the profile from SetUp. Booking now rests on canEditCalendar, and the new name
    // shows where reservedByName is taken from.
    put("profiles/u", profileDoc("Uwe Neu", {{"churchId", "c1"},
                                             {"customPermissions", docdb::Map{{"canEditCalendar", true}}}}));
    ASSERT_FALSE(save(*service, {reservation("a", "10:00:00", "11:00:00"), reservation("b", "10:00:00", "11:00:00"),
                                 reservation("c", "10:00:00", "11:00:00")}));
    const auto stored = reservations();
    ASSERT_EQ(stored.size(), 3u);
    // The three bookings were sent without a group id; saving them together gives them a common
    // one.
    const auto series = text(stored[0].fields, "bookingGroupId");
    ASSERT_TRUE(series);
    for (const auto& doc : stored) {
        EXPECT_EQ(text(doc.fields, "bookingGroupId"), series);
        EXPECT_EQ(text(doc.fields, "reservedByName"), "Uwe Neu");
    }

    // Only the top-level event exists beforehand. The save has to write the title and the booking
    // links both there and to the copy below the congregation.
    put("events/e1", {{"title", "Alt"}, {"churchId", "c1"}});
    ASSERT_FALSE(save(*service, {reservation("a", "14:00:00", "15:00:00")}, QSet<QString>{"a"}, QString("e1"),
                      docdb::Map{{"title", "Neu"}}));
    for (const QString path : {"events/e1", "churches/c1/events/e1"}) {
        const docdb::Map event = fields(path);
        EXPECT_EQ(text(event, "title"), "Neu") << path.toStdString();
        EXPECT_EQ(strings(event, "roomIds"), QStringList{"a"});
        EXPECT_EQ(strings(event, "roomReservationIds").size(), 1);
    }
    // The event data held nothing but a title, so churchId is still there only if the save merges
    // into the stored event.
    EXPECT_EQ(text(fields("events/e1"), "churchId"), "c1");
    const auto storedReservations = reservations();
    EXPECT_EQ(storedReservations.size(), 4u);
    // Three of the four bookings carry a group id: the one for the event was booked alone and gets
    // none.
    EXPECT_EQ(std::count_if(storedReservations.begin(), storedReservations.end(),
                            [](const auto& d) { return d.fields.count("bookingGroupId") > 0; }),
              3);
}

TEST_F(BookingsTest, DeletedRoomIsRefused)
{
    // Removes the room through the engine and not through the service, as if someone else had
    // deleted it before the booking arrives.
    docdb::Mutation del;
    del.kind = docdb::Mutation::Kind::Delete;
    del.path = "churches/c1/rooms/b";
    ASSERT_FALSE(m_engine->applyCommitAndWait({del}).error);
    const auto error = save(*service, {reservation("b", "10:00:00", "11:00:00")});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 409);
    EXPECT_EQ(error->message, "Ein ausgewählter Raum wurde entfernt. Termin und Reservierungen wurden nicht gespeichert.");
    EXPECT_TRUE(reservations().empty());
}

TEST_F(BookingsTest, TwoClientsRacingForOneSlotExactlyOneWins)
{
    auto& other = client("v");
    Outcome first;
    Outcome second;
    // Both requests are started before either is waited for. They share 10:30 to 11:00, so at most
    // one of them can be stored.
    service->saveRoomReservations({reservation("a", "10:00:00", "11:00:00")}, "c1", {}, {}, {}, {}, first.completion());
    RoomReservation theirs = reservation("a", "10:30:00", "11:30:00");
    theirs.reservedBy = "v";
    other.saveRoomReservations({theirs}, "c1", {}, {}, {}, {}, second.completion());
    ASSERT_TRUE(waitUntil([&] { return first.called && second.called; }, 15000));
    // Which client wins is left open; the test only demands that one fails and the other does not.
    // The loser must get the ordinary overlap message, not the one about a changed lock.
    EXPECT_NE(first.error.has_value(), second.error.has_value());
    const auto& loser = first.error ? first.error : second.error;
    ASSERT_TRUE(loser);
    EXPECT_EQ(loser->code, 409);
    EXPECT_EQ(loser->message, "Der Raum ist in diesem Zeitraum bereits reserviert.");
    EXPECT_EQ(reservations().size(), 1u);
}

// The periods only touch, but all bookings are for room a and so change the same lock. A client
// that loses the race for the lock has to try again unnoticed instead of reporting an error.
TEST_F(BookingsTest, ClientsBookingAdjacentFreeSlotsAtOnceAreNeverRefused)
{
    QStringList uids;
    for (int i = 0; i < 8; ++i)
        uids << QStringLiteral("w%1").arg(i);
    for (const QString& uid : uids) // members who may book rooms
        put("profiles/" + uid, profileDoc(uid.toUpper(), {{"churchId", "c1"},
                                                          {"customPermissions", docdb::Map{{"canReserveRooms", true}}}}));
    std::vector<DatabaseService*> clients;
    for (const QString& uid : uids)
        clients.push_back(&client(uid));
    for (int round = 0; round < 4; ++round) {
        // Has its full size before the first request, because the completions write into its
        // elements.
        std::vector<Outcome> outcomes(clients.size());
        for (size_t i = 0; i < clients.size(); ++i) {
            // Slots run on across the rounds: client 7 in round 3 gets slot 31, which is 15:45 to
            // 16:00.
            const int slot = round * 8 + int(i); // 15-minute slots, one after another
            const QTime from = QTime(8, 0).addSecs(slot * 15 * 60);
            RoomReservation mine = reservation("a", from.toString("HH:mm:ss"), from.addSecs(15 * 60).toString("HH:mm:ss"));
            mine.reservedBy = uids[int(i)];
            clients[i]->saveRoomReservations({mine}, "c1", {}, {}, {}, {}, outcomes[i].completion());
        }
        ASSERT_TRUE(waitUntil([&] {
            return std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.called; });
        }, 30000));
        for (const Outcome& o : outcomes)
            EXPECT_FALSE(o.error) << o.error->message.toStdString();
    }
    EXPECT_EQ(reservations().size(), 32u);
    // One step per stored booking, 4 rounds of 8 clients: attempts that had to be repeated left no
    // extra revision behind.
    EXPECT_EQ(lockRevision("a"), 32);
}

// An attempt reads the room's bookings, which makes the rules change the lock under it. After four
// changes the fifth attempt gets through; with a fifth change that one fails too and the save ends
// with 412.
TEST_F(BookingsTest, GivesUpAfterFiveChangedLocks)
{
    for (const auto& [bumps, expectSuccess] : std::vector<std::pair<int, bool>>{{4, true}, {5, false}}) {
        auto rules = std::make_shared<LockBumpingRules>(m_engine.get(), "a", bumps);
        m_engine->setRules(rules);
        // The two runs use different hours, so the booking stored by the first cannot cause an
        // overlap in the second.
        const auto error = save(*service, {reservation("a", bumps == 4 ? "08:00:00" : "12:00:00",
                                                       bumps == 4 ? "09:00:00" : "13:00:00")});
        EXPECT_EQ(!error.has_value(), expectSuccess) << bumps;
        if (error) {
            EXPECT_EQ(error->code, 412);
            EXPECT_EQ(error->message, "Die Raumbelegung wurde inzwischen geändert.");
        }
        EXPECT_EQ(rules->bumped, bumps);
        m_engine->setRules(std::make_shared<docdb::AccessRules>());
    }
    EXPECT_EQ(reservations().size(), 1u);
}

// Moves a series from rooms a and b to b and c. The booking of a is deleted, the one of b keeps
// its document, c gets a new one, and the group id stays the same.
TEST_F(BookingsTest, SeriesMovesToOtherRooms)
{
    ASSERT_FALSE(save(*service, {reservation("a", "10:00:00", "11:00:00"), reservation("b", "10:00:00", "11:00:00")}));
    auto before = reservations();
    ASSERT_EQ(before.size(), 2u);
    const QString series = *text(before[0].fields, "bookingGroupId");
    QString idA, idB;
    // Finds the ids by room, so the test does not depend on the order in which the bookings are
    // listed.
    for (const auto& d : before)
        (text(d.fields, "roomId") == "a" ? idA : idB) = d.path.section('/', -1);

    // Carries the id of the booking in a, although a is not among the new rooms: any booking of
    // the series can stand for the whole.
    RoomReservation edited = reservation("a", "15:00:00", "16:00:00", idA);
    edited.title = "Neu";
    Outcome moved;
    service->replaceReservationRooms(edited, {"b", "c"}, moved.completion());
    ASSERT_TRUE(moved.wait(10000));
    ASSERT_FALSE(moved.error) << moved.error->message.toStdString();
    const auto after = reservations();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_FALSE(exists(kReservations + "/" + idA));
    EXPECT_TRUE(exists(kReservations + "/" + idB));
    for (const auto& d : after) {
        EXPECT_EQ(text(d.fields, "bookingGroupId"), series);
        EXPECT_EQ(text(d.fields, "title"), "Neu");
    }

    RoomReservation noRooms = reservation("b", "15:00:00", "16:00:00", idB);
    Outcome refused;
    service->replaceReservationRooms(noRooms, {}, refused.completion());
    ASSERT_TRUE(refused.wait());
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->message, "Bitte wähle mindestens einen Raum.");

    Outcome unknownRoom;
    service->replaceReservationRooms(noRooms, {"x"}, unknownRoom.completion());
    ASSERT_TRUE(unknownRoom.wait());
    ASSERT_TRUE(unknownRoom.error);
    EXPECT_EQ(unknownRoom.error->code, -1008);

    // Names only the booking of b, yet the one of c must go too: deleting one booking removes its
    // series.
    Outcome deleted;
    service->deleteRoomReservation("c1", idB, deleted.completion());
    ASSERT_TRUE(deleted.wait(10000));
    EXPECT_FALSE(deleted.error);
    EXPECT_TRUE(reservations().empty());

    // The booking is already gone, and deleting it a second time reports an error.
    Outcome again;
    service->deleteRoomReservation("c1", idB, again.completion());
    ASSERT_TRUE(again.wait());
    EXPECT_TRUE(again.error);
}

TEST_F(BookingsTest, RoomNamesAreUniqueWhateverCaseAndSpacing)
{
    // Outer whitespace goes, inner whitespace shrinks to one space and letters become lower case.
    // That makes " a " equal to the stored room name "A".
    EXPECT_EQ(DatabaseService::normalizedRoomName("  Großer\t Saal \n"), "großer saal");
    ChurchRoom room;
    room.churchId = "c1";
    room.name = " a ";
    room.details = "";
    Outcome clash;
    service->addChurchRoom("c1", room, clash.completion());
    ASSERT_TRUE(clash.wait());
    ASSERT_TRUE(clash.error);
    EXPECT_EQ(clash.error->domain, "Vantorell");
    EXPECT_EQ(clash.error->code, 1);

    // A room does not clash with its own name. The name is stored as typed, spaces included; the
    // normalized form serves for comparison.
    Outcome ownName;
    service->saveRoomWithUniqueName("c1", QString("a"), room, ownName.completion());
    ASSERT_TRUE(ownName.wait());
    EXPECT_FALSE(ownName.error);
    EXPECT_EQ(text(fields("churches/c1/rooms/a"), "name"), " a ");
}

// A screen that removes its listener hears nothing more from it, also not
// the list whose names were still being looked up.
TEST_F(BookingsTest, TheReservationListenerIsSilentOnceRemoved)
{
    put(kReservations + "/r1", reservation("a", "10:00:00", "11:00:00").toDocument());
    int deliveries = 0;
    // Declared before the call that fills it, because the callback refers to it and removes the
    // listener from within a delivery.
    docdb::ListenerRegistration registration;
    registration = service->listenToRoomReservations("c1", [&](const QList<RoomReservation>& list) {
        ++deliveries;
        if (!list.isEmpty())
            registration.remove();
    });
    ASSERT_TRUE(waitUntil([&] { return !registration.isActive(); }));
    const int heard = deliveries;
    // One more round trip to the host: the name lookup of that list has
    // answered by then.
    bool read = false;
    service->db().document("profiles/u").getDocument([&](const docdb::DocumentSnapshot&, const auto&) { read = true; });
    ASSERT_TRUE(waitUntil([&] { return read; }));
    // Lets events that are still queued run, so a late delivery would be counted before the
    // comparison.
    testing_support::drainEvents();
    EXPECT_EQ(deliveries, heard);
}
