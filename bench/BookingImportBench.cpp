// A calendar feed's bookings of one room: 100 weekly events written as the
// feed import writes them (one after another), against all started at once.
// Counters: "stored" bookings of the 100, "refused" ones.

#include "BenchSupport.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The members are built in this order and destroyed in reverse: the engine takes its folder from
// dir, db reaches the engine through its transport, and service keeps a pointer to db. Moving one
// above what it uses breaks the setup or the teardown.
struct Setup {
    QTemporaryDir dir;
    std::shared_ptr<docdb::Engine> engine =
        std::make_shared<docdb::Engine>(docdb::Engine::Options{dir.filePath("engine"), {}});
    docdb::Database db{std::make_shared<docdb::InProcessTransport>(engine), docdb::Database::Options{}};
    DatabaseService service{&db};

    Setup()
    {
        db.setAuthUid(QStringLiteral("u"));
        service.setCurrentUserIdProvider([] { return QStringLiteral("u"); });
    }

    // A congregation with one room, and a feed's 100 weekly bookings of it.
    QList<RoomReservation> feed(int round)
    {
        // Each round books in a congregation of its own (c0, c1, ...), so the bookings of an
        // earlier round can't collide with those of this one.
        const QString church = QStringLiteral("c%1").arg(round);
        docdb::Mutation room;
        room.kind = docdb::Mutation::Kind::Set;
        room.path = QStringLiteral("churches/%1/rooms/saal").arg(church);
        room.fields = {{"churchId", church}, {"name", "Saal"}, {"details", ""}};
        // Written straight to the engine and waited for, so the room is there before the first
        // booking and its cost stays out of the timed span.
        engine->applyCommitAndWait({room});
        QList<RoomReservation> out;
        const QDateTime first = QDateTime::currentDateTimeUtc().addDays(1);
        for (int week = 0; week < 100; ++week) {
            RoomReservation r;
            // Starts lie a week apart and a booking lasts 5400 seconds (90 minutes), so no two of
            // the feed overlap; week 99 starts 693 days after the first.
            const QDateTime start = first.addDays(7 * week);
            // The start second makes the id differ from week to week within a round.
            r.id = QStringLiteral("ics_%1_saal_%2_chorprobe").arg(church).arg(start.toSecsSinceEpoch());
            r.churchId = church;
            r.roomId = QStringLiteral("saal");
            r.roomName = QStringLiteral("Saal");
            r.title = QStringLiteral("Chorprobe");
            r.startDate = docdb::Timestamp::fromDateTime(start);
            r.endDate = docdb::Timestamp::fromDateTime(start.addSecs(5400));
            r.reservedBy = QStringLiteral("ics_import");
            r.reservedByName = QStringLiteral("ICS Import");
            r.status = QStringLiteral("confirmed");
            r.createdAt = docdb::Timestamp::fromDateTime(QDateTime::currentDateTimeUtc());
            out.append(r);
        }
        return out;
    }
};

// Takes the flag by reference: the import's callback sets it while the event loop runs in here,
// and a copy would stay false until the wait gives up.
void wait(const bool& done)
{
    bench::waitOrEnd([&] { return done; }, "an import never finished");
}

void BM_FeedImport100WeeklyInTurn(benchmark::State& state)
{
    Setup setup;
    int round = 0, refused = 0, total = 0;
    for (auto _ : state) {
        const QList<RoomReservation> bookings = setup.feed(round++);
        bool done = false;
        const auto start = Clock::now();
        // The first callback counts refusals, the second marks the end of the whole import. Both
        // refer to locals of this function, so the wait below has to come before the iteration
        // ends.
        setup.service.saveRoomReservationsInTurn(
            bookings, [&](const AppError&) { ++refused; }, [&](const std::optional<AppError>&) { done = true; });
        wait(done);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        total += int(bookings.size());
    }
    // Averages per round: 5 rounds with 10 refusals give 490 / 5 = 98 stored and 2 refused. The
    // max avoids a division by zero when no round ran.
    state.counters["stored"] = double(total - refused) / std::max(1, round);
    state.counters["refused"] = double(refused) / std::max(1, round);
}
BENCHMARK(BM_FeedImport100WeeklyInTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Apply(bench::smokeOnce);

// The former way: every booking its own write, all started at once.
void BM_FeedImport100WeeklyAtOnce(benchmark::State& state)
{
    Setup setup;
    int round = 0, refused = 0, total = 0;
    for (auto _ : state) {
        const QList<RoomReservation> bookings = setup.feed(round++);
        int done = 0;
        const auto start = Clock::now();
        // Nothing is awaited between the calls, so all the bookings are under way before the wait
        // below starts.
        for (const RoomReservation& r : bookings)
            setup.service.saveRoomReservations({r}, r.churchId, {}, {}, {}, {}, [&](const std::optional<AppError>& e) {
                // Counts refused bookings too; otherwise a single refusal would keep the wait from
                // ending.
                ++done;
                if (e)
                    ++refused;
            });
        bench::waitOrEnd([&] { return done >= int(bookings.size()); }, "a booking never finished");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        total += int(bookings.size());
    }
    state.counters["stored"] = double(total - refused) / std::max(1, round);
    state.counters["refused"] = double(refused) / std::max(1, round);
}
BENCHMARK(BM_FeedImport100WeeklyAtOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Apply(bench::smokeOnce);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
