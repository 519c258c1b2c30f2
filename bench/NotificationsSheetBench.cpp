// Speed of the notifications sheet: from an engine holding 500 recent posts
// and events, 500 join requests and 500 unread chats to the sheet's first
// painted frame; and one repaint of the filled sheet after each list scrolled
// a step.
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"
#include "viewmodels/components/RemoteImageSource.h"
#include "views/feed/NotificationsSheet.h"
#include "views/feed/NotificationsSheetLists.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPixmap>
#include <QScrollBar>

namespace {

// Rows expected in each of the three lists. `filled` compares against it exactly, so the data made
// below must yield this number for every list.
constexpr int itemCount = 500;
// A fixed present: the data is dated from it and the sheet gets it as its clock, so ages and
// upcoming dates are the same on whatever day the benchmark runs.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0));

// Pictures that are never cached and never arrive.
class NoPictures : public RemoteImageSource {
public:
    std::optional<QImage> cachedImage(const QUrl&) override { return std::nullopt; }
    void saveImage(const QImage&, const QUrl&) override { }
    void download(const QUrl&, QObject*, DownloadCompletion) override { }
};

docdb::Timestamp minutesAgo(int minutes) { return docdb::Timestamp::fromDateTime(kNow.addSecs(-60 * minutes)); }

std::shared_ptr<docdb::Engine> filledEngine()
{
    auto engine = std::make_shared<docdb::Engine>(docdb::Engine::Options {});
    std::vector<docdb::Mutation> writes;
    const auto set = [&](const QString& path, docdb::Map fields) {
        docdb::Mutation m;
        m.kind = docdb::Mutation::Kind::Set;
        m.path = path;
        m.fields = std::move(fields);
        writes.push_back(std::move(m));
        // Writes go out in batches of 400. Four documents up front and three per item make 1504,
        // so three batches leave from here and the last 304 with the commit after the loop.
        if (writes.size() == 400) {
            engine->applyCommitAndWait(writes);
            writes.clear();
        }
    };
    set("churches/c1", {{"name", QStringLiteral("Evangelische Gemeinde am See")}});
    set("profiles/me", {{"fullName", QStringLiteral("Johanna Weber")}, {"role", QStringLiteral("gründer")}});
    set("profiles/u2", {{"fullName", QStringLiteral("Miriam Schulz")}});
    set("channels/k1", {{"churchId", "c1"}, {"name", QStringLiteral("Ankündigungen")}, {"memberIds", QStringList {"me"}},
                        {"createdBy", "me"}, {"isPublic", true}, {"createdAt", minutesAgo(90'000)}});
    // Item i is 19 minutes older than the one before. The oldest, the event at i = 499, was
    // created 5 + 499 * 19 = 9486 minutes ago, a little over six and a half days.
    for (int i = 0; i < itemCount; ++i) {
        // Three of every five items are posts and two are events, so 300 posts and 200 events
        // together fill the one activity list with its 500 rows.
        if (i % 5 < 3) {
            docdb::Map post {{"churchId", "c1"}, {"authorId", "u2"}, {"authorName", QStringLiteral("Miriam Schulz")},
                             {"content", QStringLiteral("Beitrag %1: Am Samstag treffen wir uns zum Gartentag. Bitte "
                                                        "Handschuhe und gute Laune mitbringen.").arg(i)},
                             {"createdAt", minutesAgo(10 + i * 19)},
                             {"mediaUrls", QStringList {}}, {"attachmentUrls", QStringList {}}};
            // Gives 100 of the 300 posts a subject, so rows with and without one are both laid
            // out.
            if (i % 3 == 0)
                post["subject"] = QStringLiteral("Gartentag %1").arg(i);
            set(QStringLiteral("posts/p%1").arg(i), post);
        } else {
            set(QStringLiteral("churches/c1/events/e%1").arg(i),
                {{"churchId", "c1"}, {"title", QStringLiteral("Termin %1").arg(i)},
                 {"startDate", docdb::Timestamp::fromDateTime(kNow.addDays(3).addSecs(i * 600))},
                 {"endDate", docdb::Timestamp::fromDateTime(kNow.addDays(3).addSecs(i * 600 + 3600))},
                 {"createdAt", minutesAgo(5 + i * 19)}});
        }
        set(QStringLiteral("channelJoinRequests/k1_u%1").arg(i),
            {{"channelId", "k1"}, {"channelName", QStringLiteral("Ankündigungen")}, {"churchId", "c1"},
             {"userId", QStringLiteral("u%1").arg(i)}, {"userName", QStringLiteral("Mitglied %1").arg(i)},
             {"status", "pending"}, {"approverIds", QStringList {"me"}}, {"createdAt", minutesAgo(i * 7)}});
        set(QStringLiteral("groups/g%1").arg(i),
            {{"churchId", "c1"}, {"name", QStringLiteral("Gruppe %1").arg(i)}, {"memberIds", QStringList {"me", "u2"}},
             {"isDirect", false}, {"lastMessageAt", minutesAgo(i * 3)},
             {"lastMessageText", QStringLiteral("Probe heute um 19 Uhr?")}, {"lastMessageSenderId", "u2"}});
    }
    // Commits the rest that did not fill a batch; without it the last items would be missing and
    // the sheet would never count as filled.
    engine->applyCommitAndWait(writes);
    return engine;
}

// One signed-in app client on an engine that several clients may share. The service holds a plain
// pointer to the database, so `db` must stay declared first: it is then built before the service
// and destroyed after it.
struct Client {
    std::unique_ptr<docdb::Database> db;
    std::unique_ptr<DatabaseService> service;
    explicit Client(const std::shared_ptr<docdb::Engine>& engine)
        : db(std::make_unique<docdb::Database>(std::make_shared<docdb::InProcessTransport>(engine),
                                               docdb::Database::Options {}))
    {
        db->setAuthUid("me");
        service = std::make_unique<DatabaseService>(db.get());
        service->setCurrentUserIdProvider([] { return QStringLiteral("me"); });
    }
    // The caller owns the returned sheet and must destroy it before this client, whose database
    // and service the sheet's state points to.
    NotificationsSheet* sheet()
    {
        return new NotificationsSheet(new NotificationsSheetState(
            "c1", [] { return QStringLiteral("me"); }, db.get(), service.get(), [] { return kNow; }));
    }
};

// True only when loading is over and all three lists have exactly 500 rows. A list with 499 or 501
// keeps the wait going, so a mismatch with the data shows up as a sheet that never fills.
bool filled(NotificationsSheet& sheet)
{
    return !sheet.state().isLoading() && sheet.activityList()->model()->rowCount() == itemCount
        && sheet.joinRequestList()->model()->rowCount() == itemCount
        && sheet.chatList()->model()->rowCount() == itemCount;
}

// Renders the widget and its children into a pixmap at once, so the painting falls inside the
// measured time and does not depend on when the window system asks for a frame.
void paintFrame(QWidget& widget)
{
    QPixmap frame(widget.size());
    widget.render(&frame);
    benchmark::DoNotOptimize(frame);
}

// Opens the sheet and waits until its lists are filled and painted once.
std::unique_ptr<NotificationsSheet> openFilledSheet(Client& client)
{
    std::unique_ptr<NotificationsSheet> sheet(client.sheet());
    // A fixed size keeps the number of visible rows, and with it the painting work, the same in
    // every run.
    sheet->resize(560, 1100);
    sheet->show();
    bench::waitOrEnd([&] { return filled(*sheet); }, "the sheet never filled");
    // Lets layout and updates still queued from the last rows take effect before the frame is
    // rendered.
    QCoreApplication::processEvents();
    paintFrame(*sheet);
    return sheet;
}

void BM_SheetFromEngineToFirstFrame(benchmark::State& state)
{
    // Filled once outside the loop, so the cost of writing the data is in no figure.
    const auto engine = filledEngine();
    for (auto _ : state) {
        // A new client each time, set up before the timer starts: the figure covers building the
        // sheet, loading its data and painting, but not the connection objects.
        Client client(engine);
        QElapsedTimer timer;
        timer.start();
        const auto sheet = openFilledSheet(client);
        // Taken before the sheet is closed, so tearing it down is not counted. The benchmark
        // library expects seconds, hence the division.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        sheet->state().disappear();
    }
}
BENCHMARK(BM_SheetFromEngineToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Apply(bench::smokeOnce);

// All iterations share one open sheet, and the scroll positions carry over from one to the next.
void BM_ScrollAndRepaint(benchmark::State& state)
{
    const auto engine = filledEngine();
    Client client(engine);
    const auto sheet = openFilledSheet(client);
    const QList<QListView*> lists {sheet->activityList(), sheet->joinRequestList(), sheet->chatList()};
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (QListView* list : lists) {
            QScrollBar* bar = list->verticalScrollBar();
            // Moves 120 on, or back to the top when that would pass the end. With a maximum of
            // 1000 the positions run 0, 120 and so on to 960, then 0 again, so each step changes
            // what is shown. A list with a maximum below 120 stays at 0.
            bar->setValue(bar->value() + 120 > bar->maximum() ? 0 : bar->value() + 120);
        }
        // Delivers what the scrolling has queued, so that it is timed together with the frame.
        QCoreApplication::processEvents();
        paintFrame(*sheet);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    sheet->state().disappear();
}
BENCHMARK(BM_ScrollAndRepaint)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(bench::smokeOnce);

} // namespace

int main(int argc, char** argv)
{
    // Only fills in a missing choice, so a platform set by the caller wins. It has to come before
    // QApplication, which reads the variable when it is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Lives in main, so it outlasts every sheet that asks for a picture. With it in place no
    // download or decoding enters the figures.
    NoPictures pictures;
    RemoteImageSource::setShared(&pictures);
    return bench::runBenchmarks(argc, argv);
}
