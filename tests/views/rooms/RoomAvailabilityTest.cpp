/*
 * Checks how a room is judged free or taken, in three layers that build on each other: a pure
 * search for the next free start, a store that follows the bookings of one congregation, and a
 * label that turns the result into text. The search runs from a table without a database. Store
 * tests call watch(), wait for isVerified() or error() and then read the list. The store may show
 * cached or unconfirmed bookings, but it permits a selection only on a list the server has
 * confirmed.
 */
#include "RoomsTestValues.h"
#include "TestSupport.h"
#include "cache/CacheSession.h"
#include "cache/RoomCalendarCache.h"
#include "platform/docdb/InProcessTransport.h"
#include "viewmodels/rooms/RoomAvailabilityStore.h"
#include "views/rooms/RoomAvailabilityLabel.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace rooms_test;
using testing_support::waitUntil;

namespace {

// One row of the table. The times are clock times to which the test adds a common date, and an
// empty expected value means that the period itself is invalid.
struct RuleCase {
    const char* name;
    QList<RoomReservation> reservations;
    const char* from;
    const char* to;
    std::optional<QString> excludingEventId;
    QSet<QString> excludingIds;
    std::optional<const char*> expected; // none: no result
};

RoomReservation withEvent(RoomReservation r, const QString& eventId)
{
    r.eventId = eventId;
    return r;
}

} // namespace

// The result is the earliest start, not before the one asked for, at which the whole duration
// fits. Ends are exclusive, so touching bookings do not clash. For one hour at 10:00 with bookings
// 10:00–11:00 and 11:30–12:00, the gap of 30 minutes is too short and the answer is 12:00.
TEST(RoomAvailabilityRule, NextFreeStartTable)
{
    const QString d = QStringLiteral("2026-03-10T");
    // Defaults to a confirmed booking of r1, the room the table asks about, so a row spells out
    // status or room only when that is its point.
    auto b = [&](const char* id, const char* from, const char* to, const char* status = "confirmed",
                 const char* roomId = "r1") {
        return booking(QString::fromLatin1(id), QString::fromLatin1(roomId), d + QLatin1String(from),
                       d + QLatin1String(to), QString::fromLatin1(status));
    };
    // Some rows list the later booking first, because the search must not rely on sorted input. In
    // the chain row half an hour is asked at 10:30: the first booking moves it to 11:00, the next
    // one to 12:00. An exclusion by event or id spares only bookings that carry a matching,
    // non-empty value.
    const std::vector<RuleCase> cases = {
        {"nothing booked", {}, "10:00", "11:00", {}, {}, "10:00"},
        {"touching edges", {b("a", "11:00", "12:00"), b("b", "09:00", "10:00")}, "10:00", "11:00", {}, {}, "10:00"},
        {"overlap moves to its end", {b("a", "10:30", "11:30")}, "10:00", "11:00", {}, {}, "11:30"},
        {"gap too short", {b("a", "10:00", "11:00"), b("b", "11:30", "12:00")}, "10:00", "11:00", {}, {}, "12:00"},
        {"chain, half hour asked at 10:30", {b("b", "11:00", "12:00"), b("a", "10:00", "11:00")}, "10:30", "11:00",
         {}, {}, "12:00"},
        {"other status ignored", {b("a", "10:15", "10:45", "cancelled")}, "10:00", "11:00", {}, {}, "10:00"},
        {"capitalised status ignored", {b("a", "10:15", "10:45", "Confirmed")}, "10:00", "11:00", {}, {}, "10:00"},
        {"end not after start ignored", {b("a", "10:30", "10:30"), b("b", "10:45", "10:15")}, "10:00", "11:00", {},
         {}, "10:00"},
        {"other room ignored", {b("a", "10:00", "11:00", "confirmed", "r2")}, "10:00", "11:00", {}, {}, "10:00"},
        {"excluded event", {withEvent(b("a", "10:00", "11:00"), "e1")}, "10:00", "11:00", QStringLiteral("e1"), {},
         "10:00"},
        {"event exclusion spares no booking without event", {b("a", "10:00", "11:00")}, "10:00", "11:00",
         QStringLiteral("e1"), {}, "11:00"},
        {"other event still blocks", {withEvent(b("a", "10:00", "11:00"), "e2")}, "10:00", "11:00",
         QStringLiteral("e1"), {}, "11:00"},
        {"excluded id", {b("a", "10:00", "11:00")}, "10:00", "11:00", {}, {QStringLiteral("a")}, "10:00"},
        {"booking without id never excluded by ids", {b("", "10:00", "11:00")}, "10:00", "11:00", {},
         {QString()}, "11:00"},
        {"end equals start", {}, "10:00", "10:00", {}, {}, std::nullopt},
        {"end before start", {}, "11:00", "10:00", {}, {}, std::nullopt},
    };
    for (const RuleCase& c : cases) {
        const auto result = RoomAvailability::nextFreeStart(
            QStringLiteral("r1"), at(d + QLatin1String(c.from)), at(d + QLatin1String(c.to)), c.reservations,
            c.excludingEventId, c.excludingIds);
        // For an invalid period there is no value to compare, so the row ends here before the
        // result is dereferenced.
        if (!c.expected) {
            EXPECT_FALSE(result.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(*result, at(d + QLatin1String(*c.expected))) << c.name;
    }
}

// The store on an in-process engine, with clients of the database alone.
class RoomAvailabilityStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The calendar cache outlives a test on disk. Left in place, a list saved by one test
        // would turn up as the prefill of the next.
        QDir(CacheSession::documentsDirectory()).removeRecursively();
        // The provider is static and would stay in force for later tests, which is why TearDown
        // replaces it with an empty one.
        CacheSession::setUserIdProvider([] { return QStringLiteral("u1"); });
    }
    void TearDown() override { CacheSession::setUserIdProvider({}); }

    // Each call adds a further client on the same engine. The vector holds pointers, so references
    // handed out earlier stay valid when it grows.
    docdb::Database& client()
    {
        m_clients.push_back(std::make_unique<docdb::Database>(std::make_shared<docdb::InProcessTransport>(m_engine),
                                                              docdb::Database::Options{}));
        m_clients.back()->setAuthUid(QStringLiteral("u1"));
        return *m_clients.back();
    }
    // Writes straight to the engine, as if from another device, so a client learns of it through
    // its listener. A failed assertion leaves this helper but does not stop the calling test.
    void put(const QString& path, const docdb::Map& fields)
    {
        docdb::Mutation m;
        m.path = path;
        m.fields = fields;
        ASSERT_FALSE(m_engine->applyCommitAndWait({m}).error.has_value());
    }
    // The booking must have an id, as it is dereferenced to form the path.
    void putBooking(const RoomReservation& r)
    {
        put(QStringLiteral("churches/c1/roomReservations/") + *r.id, r.toDocument());
    }
    // Waits until `spy` has seen `n` signals.
    static bool waitForChanges(QSignalSpy& spy, int n) { return waitUntil([&] { return spy.count() >= n; }); }

    // Declared before the clients, so the clients are destroyed first and this fixture's hold on
    // the engine goes last.
    std::shared_ptr<docdb::Engine> m_engine = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
    std::vector<std::unique_ptr<docdb::Database>> m_clients;
};

TEST_F(RoomAvailabilityStoreTest, CachePrefillThenEmptyCacheSnapshotThenServerVerifies)
{
    docdb::Database& a = client();
    // The cached booking is not in the engine, so the id alone tells whether a list came from the
    // cache or from the server.
    RoomCalendarCache::save({{}, {booking("old", "r1", "2026-03-10T10:00:00", "2026-03-10T11:00:00")}},
                            QStringLiteral("c1"));
    putBooking(booking("s1", "r2", "2026-03-11T10:00:00", "2026-03-11T11:00:00"));

    // Offline before watch(), so that the first snapshot comes from the client's empty local cache
    // and not from the server.
    a.setNetworkEnabled(false);
    RoomAvailabilityStore store(&a);
    QSignalSpy spy(&store, &RoomAvailabilityStore::changed);
    store.watch(QStringLiteral("c1"));
    // Read without waiting: watch() has to fill the list from the calendar cache before it
    // returns.
    ASSERT_EQ(store.reservations().size(), 1);
    EXPECT_EQ(store.reservations()[0].id, QStringLiteral("old"));
    EXPECT_FALSE(store.isVerified());

    // Offline the local cache of the client is empty: the prefill stays.
    ASSERT_TRUE(waitForChanges(spy, 2));
    ASSERT_EQ(store.reservations().size(), 1);
    EXPECT_EQ(store.reservations()[0].id, QStringLiteral("old"));
    EXPECT_FALSE(store.isVerified());
    EXPECT_FALSE(store.error().has_value());
    // Nothing is booked in r3 at that time. The refusal comes from the missing verification alone.
    EXPECT_FALSE(store.canSelect(QStringLiteral("r3"), local("2026-03-12T10:00:00"), local("2026-03-12T11:00:00")));

    a.setNetworkEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return store.isVerified(); }));
    // Still one booking, but a different one: the server's list replaces the prefill and is not
    // merged with it.
    ASSERT_EQ(store.reservations().size(), 1);
    EXPECT_EQ(store.reservations()[0].id, QStringLiteral("s1"));
    EXPECT_TRUE(store.canSelect(QStringLiteral("r3"), local("2026-03-12T10:00:00"), local("2026-03-12T11:00:00")));
    // Once verified, the bookings decide: 10:30 to 11:30 overlaps s1, which holds r2 until 11:00.
    EXPECT_FALSE(store.canSelect(QStringLiteral("r2"), local("2026-03-11T10:30:00"), local("2026-03-11T11:30:00")));
}

TEST_F(RoomAvailabilityStoreTest, EmptyServerSnapshotEmptiesAndVerifies)
{
    docdb::Database& a = client();
    RoomCalendarCache::save({{}, {booking("old", "r1", "2026-03-10T10:00:00", "2026-03-10T11:00:00")}},
                            QStringLiteral("c1"));
    RoomAvailabilityStore store(&a);
    store.watch(QStringLiteral("c1"));
    ASSERT_TRUE(waitUntil([&] { return store.isVerified(); }));
    // An empty list from the server is a real answer and clears the prefill, whereas an empty list
    // from the offline cache leaves it standing.
    EXPECT_TRUE(store.reservations().isEmpty());
}

TEST_F(RoomAvailabilityStoreTest, PendingWritesReplaceTheListButLeaveItUnverified)
{
    docdb::Database& a = client();
    RoomAvailabilityStore store(&a);
    store.watch(QStringLiteral("c1"));
    ASSERT_TRUE(waitUntil([&] { return store.isVerified(); }));

    // Keeps the coming write unconfirmed, so that the state between local write and server answer
    // lasts long enough to be examined.
    a.setHoldAcknowledgements(true);
    const RoomReservation mine = booking("p1", "r1", "2026-03-10T10:00:00", "2026-03-10T11:00:00");
    // Written through the watching client itself, so its listener reports the booking before the
    // server has acknowledged it.
    a.document(QStringLiteral("churches/c1/roomReservations/p1")).setData(mine.toDocument());
    ASSERT_TRUE(waitUntil([&] { return store.reservations().size() == 1; }));
    EXPECT_FALSE(store.isVerified());
    // The pending booking is in r1 and on another day, yet r2 is refused too: verification applies
    // to the whole list and not to single rooms.
    EXPECT_FALSE(store.canSelect(QStringLiteral("r2"), local("2026-03-12T10:00:00"), local("2026-03-12T11:00:00")));

    a.setHoldAcknowledgements(false);
    ASSERT_TRUE(waitUntil([&] { return store.isVerified(); }));
    EXPECT_EQ(store.reservations().size(), 1);
}

TEST_F(RoomAvailabilityStoreTest, OneUndecodableDocumentRejectsTheSnapshotAndKeepsTheList)
{
    docdb::Database& a = client();
    putBooking(booking("s1", "r1", "2026-03-10T10:00:00", "2026-03-10T11:00:00"));
    RoomAvailabilityStore store(&a);
    store.watch(QStringLiteral("c1"));
    // Reaches a verified list first, so that the bad document has something to spoil and there is
    // a list to keep.
    ASSERT_TRUE(waitUntil([&] { return store.isVerified(); }));

    // Has a start, so the ordered query returns it, but no room id.
    put(QStringLiteral("churches/c1/roomReservations/bad"),
        {{"startDate", at("2026-03-12T10:00:00")}, {"title", "kaputt"}});
    ASSERT_TRUE(waitUntil([&] { return store.error().has_value(); }));
    EXPECT_EQ(*store.error(), QStringLiteral("Die Raumbelegung konnte nicht vollständig gelesen werden."));
    // A partly read list could show a taken room as free, so the store gives up its verified state
    // although the old list is still shown.
    EXPECT_FALSE(store.isVerified());
    ASSERT_EQ(store.reservations().size(), 1);
    EXPECT_EQ(store.reservations()[0].id, QStringLiteral("s1"));
}

TEST_F(RoomAvailabilityStoreTest, ListenerErrorIsReportedWithItsText)
{
    docdb::Database& a = client();
    // The rule must be in place before watch(), so that the listener is refused from its start.
    m_engine->setRules(std::make_shared<DenyCollection>(QStringLiteral("churches/c1/roomReservations")));
    RoomAvailabilityStore store(&a);
    store.watch(QStringLiteral("c1"));
    ASSERT_TRUE(waitUntil([&] { return store.error().has_value(); }));
    // The store puts its own opening words before the text of the database error.
    EXPECT_EQ(*store.error(), QStringLiteral("Belegung konnte nicht geprüft werden: Keine Berechtigung."));
    EXPECT_FALSE(store.isVerified());
}

TEST_F(RoomAvailabilityStoreTest, DeliveriesOfAnOlderWatchAreDropped)
{
    docdb::Database& a = client();
    putBooking(booking("s1", "r1", "2026-03-10T10:00:00", "2026-03-10T11:00:00"));
    RoomAvailabilityStore store(&a);
    store.watch(QStringLiteral("c1"));
    // The first watch's snapshot may already be queued when the second starts.
    QCoreApplication::processEvents();
    store.watch(QStringLiteral("c2"));
    // Empty as soon as watch() returns: bookings of the previous congregation must not linger
    // while the new list is loading.
    EXPECT_TRUE(store.reservations().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return store.isVerified(); }));
    // A late delivery for c1 would still be in the event queue. It is let through here so that the
    // next check can catch it.
    testing_support::drainEvents();
    EXPECT_TRUE(store.reservations().isEmpty()) << "a delivery for c1 reached the watch of c2";

    // And later changes of the first congregation never arrive.
    putBooking(booking("s2", "r1", "2026-03-11T10:00:00", "2026-03-11T11:00:00"));
    testing_support::drainEvents();
    EXPECT_TRUE(store.reservations().isEmpty());
}

TEST_F(RoomAvailabilityStoreTest, StopRemovesTheListenerAndKeepsTheState)
{
    docdb::Database& a = client();
    RoomAvailabilityStore store(&a);
    store.watch(QStringLiteral("c1"));
    ASSERT_TRUE(waitUntil([&] { return store.isVerified(); }));
    EXPECT_TRUE(store.isWatching());
    store.stop();
    EXPECT_FALSE(store.isWatching());
    putBooking(booking("s1", "r1", "2026-03-10T10:00:00", "2026-03-10T11:00:00"));
    testing_support::drainEvents();
    EXPECT_TRUE(store.reservations().isEmpty());
    // The flag describes the last list received. After stop() it no longer says that the list is
    // current: s1 is stored by now and the store does not know it.
    EXPECT_TRUE(store.isVerified());
}

TEST_F(RoomAvailabilityStoreTest, LabelRows)
{
    docdb::Database& a = client();
    putBooking(booking("s1", "r1", "2026-03-10T10:00:00", "2026-03-10T11:00:00"));
    putBooking(booking("s2", "r1", "2026-03-10T11:00:00", "2026-03-10T12:00:00"));
    // Prepares the last step below, where switching to c9 has to fail. The other congregation is
    // not affected.
    m_engine->setRules(std::make_shared<DenyCollection>(QStringLiteral("churches/c9/roomReservations")));
    RoomAvailabilityStore store(&a);
    // The label follows the store through later calls of watch(), so the store is declared first
    // and outlives it.
    RoomAvailabilityLabel label(store, QStringLiteral("r1"));
    using Row = RoomAvailabilityVerdict::Row;

    // No watch has been started yet, so the label can only report that it is checking, even for a
    // valid period.
    label.setPeriod(local("2026-03-10T10:30:00"), local("2026-03-10T11:00:00"));
    EXPECT_EQ(label.verdict().row, Row::Checking);
    EXPECT_EQ(label.verdict().text, QStringLiteral("Belegung wird online geprüft…"));
    // An invalid period takes precedence over the running check, since no answer from the server
    // could make it bookable.
    label.setPeriod(local("2026-03-10T10:30:00"), local("2026-03-10T10:30:00"));
    EXPECT_EQ(label.verdict().row, Row::InvalidPeriod);
    EXPECT_EQ(label.verdict().text, QStringLiteral("Bitte gültigen Zeitraum wählen"));

    store.watch(QStringLiteral("c1"));
    ASSERT_TRUE(waitUntil([&] { return store.isVerified(); }));
    label.setPeriod(local("2026-03-10T10:30:00"), local("2026-03-10T11:00:00"));
    // Taken as a copy, because the label's verdict changes with the next setPeriod().
    const RoomAvailabilityVerdict taken = label.verdict();
    EXPECT_EQ(taken.row, Row::Taken);
    EXPECT_EQ(taken.text, QStringLiteral("Im gewählten Zeitraum belegt"));
    // Half an hour is asked at 10:30. s1 ends at 11:00, where s2 begins without a gap, so the
    // first free start is the end of s2 at 12:00.
    EXPECT_EQ(taken.secondLine(), QStringLiteral("Für diese Dauer frei ab 10. März 2026, 12:00"));

    // Begins at the very minute s2 ends, which counts as free.
    label.setPeriod(local("2026-03-10T12:00:00"), local("2026-03-10T13:00:00"));
    EXPECT_EQ(label.verdict().row, Row::Free);
    EXPECT_EQ(label.verdict().text, QStringLiteral("Im gewählten Zeitraum verfügbar"));
    EXPECT_TRUE(label.verdict().secondLine().isEmpty());

    store.watch(QStringLiteral("c9"));
    ASSERT_TRUE(waitUntil([&] { return store.error().has_value(); }));
    // The period is not set again: the error in the store has to change the row by itself.
    EXPECT_EQ(label.verdict().row, Row::Unavailable);
    EXPECT_EQ(label.verdict().text, QStringLiteral("Belegung nicht verfügbar – Verbindung prüfen"));
}
