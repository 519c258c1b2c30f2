// Speed and memory of the congregation's feed with 1 000 posts, each with a
// picture from the feed media cache: one scroll step with its repaint, and
// the process's resident memory after scrolling through all posts against
// the memory after the first screen.
#include "BenchSupport.h"
#include "cache/FeedMediaCacheStore.h"
#include "models/FeedPost.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"
#include "viewmodels/feed/FeedViewState.h"
#include "views/feed/FeedPostList.h"
#include "views/feed/FeedView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStandardPaths>

#include <malloc.h>
#include <unistd.h>

namespace {

// Times and weighs the feed with its real view on an in-process engine. main fills the picture
// cache once; each benchmark then has feedEngine() write the posts and gives that engine to a
// Feed, whose constructor returns only after all posts have arrived and one frame was painted.
// Scrolling, event handling and painting are timed by hand and reported as manual time, so
// building the engine and the Feed stays out of the figures. Cache and posts share nothing but
// pictureUrl(), which has to give both the same address for a picture.
constexpr int pictureCount = 100; // distinct pictures, shared out over the posts

// Seeding, the view state and the wait in Feed all take their number from here; if they differed,
// the wait for the posts might never end.
int postCount()
{
    return int(bench::sized(1'000));
}

// The index wraps, so posts 50 and 150 both show bild50. Names under .invalid never resolve, so a
// picture can come only from the cache, not from the network.
QUrl pictureUrl(int i)
{
    return QUrl(QStringLiteral("https://files.invalid/posts/bild%1.jpg").arg(i % pictureCount));
}

// The pictures as earlier sessions left them in the feed media cache.
void fillMediaCache()
{
    for (int i = 0; i < pictureCount; ++i) {
        QImage image(800, 600, QImage::Format_RGB32);
        // 37 and 360 share no factor, so the hundred pictures get a hundred different hues:
        // picture 10 gets 370 % 360 = 10.
        image.fill(QColor::fromHsv((i * 37) % 360, 120, 220));
        QPainter painter(&image);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Bild %1").arg(i));
        painter.end();
        FeedMediaCacheStore::shared().saveImage(image, pictureUrl(i));
    }
}

std::shared_ptr<docdb::Engine> feedEngine()
{
    auto engine = std::make_shared<docdb::Engine>(docdb::Engine::Options {});
    std::vector<docdb::Mutation> writes;
    const auto set = [&](const QString& path, docdb::Map fields) {
        writes.push_back(docdb::Mutation {docdb::Mutation::Kind::Set, path, std::move(fields), {}});
        // Commits go out in batches of 400, and the exchange leaves an empty vector for the next
        // one. With 1 000 posts the 1 002 writes become two full batches here and a last one of
        // 202 after the loop.
        if (writes.size() == 400)
            engine->applyCommitAndWait(std::exchange(writes, {}));
    };
    set("churches/c1", {{"name", QStringLiteral("Evangelische Gemeinde am See")}});
    set("profiles/me", {{"fullName", QStringLiteral("Johanna Weber")}, {"churchId", "c1"}});
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < postCount(); ++i) {
        FeedPost post;
        post.churchId = "c1";
        post.authorId = "u2";
        post.authorName = QStringLiteral("Miriam Schulz");
        post.content = QStringLiteral("Beitrag %1: Am Samstag treffen wir uns zum Gartentag. Bitte Handschuhe und "
                                      "gute Laune mitbringen.")
                           .arg(i);
        // Each post is 19 minutes older than the one before, so no two share a time: post 0 is 10
        // minutes old, post 1 is 29, post 999 about 13 days.
        post.createdAt = docdb::Timestamp::fromDateTime(now.addSecs(-60 * (10 + i * 19)));
        post.mediaUrls = QStringList {pictureUrl(i).toString()};
        set(QStringLiteral("posts/p%1").arg(i, 4, 10, QLatin1Char('0')), post.toDocument());
    }
    engine->applyCommitAndWait(writes);
    return engine;
}

// Renders the widget and its children into a pixmap at once, so that the painting falls inside the
// caller's timing instead of waiting for a later paint event.
void paintFrame(QWidget& widget)
{
    QPixmap frame(widget.size());
    widget.render(&frame);
    benchmark::DoNotOptimize(frame);
}

// Lets pictures that load in the background arrive.
void settle(int milliseconds)
{
    // The full time is used up even when nothing arrives, as there is no signal to stop at.
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

double residentMegabytes()
{
    // Freed heap memory goes back to the system first; otherwise it would still count as resident.
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field counts resident pages: 5 000 pages of 4 096 bytes are about 19.5 MiB. An
    // unreadable file gives 0, which the ratio below checks for before dividing.
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// The member's feed on a local engine, filled and painted once.
struct Feed {
    // The order matters: members are destroyed from the last to the first, so the view goes before
    // the service and the database, to which it holds plain pointers.
    std::unique_ptr<docdb::Database> db;
    std::unique_ptr<DatabaseService> service;
    std::unique_ptr<FeedView> view;

    explicit Feed(const std::shared_ptr<docdb::Engine>& engine)
        : db(std::make_unique<docdb::Database>(std::make_shared<docdb::InProcessTransport>(engine),
                                               docdb::Database::Options {}))
    {
        // The user here, the provider and the session below must all name "me", whose profile
        // feedEngine() places in church c1.
        db->setAuthUid("me");
        service = std::make_unique<DatabaseService>(db.get());
        service->setCurrentUserIdProvider([] { return QStringLiteral("me"); });
        FeedViewState::Hooks hooks;
        // The hooks cut off what would blur the measurement: no posts from an earlier session,
        // nothing saved, no pictures fetched ahead, no last-seen time.
        hooks.loadCache = [](const QString&) { return QList<FeedPost> {}; };
        hooks.saveCache = [](const QList<FeedPost>&, const QString&) {};
        hooks.prefetch = [](const FeedMediaLists&) {};
        hooks.lastSeen = [] { return std::optional<QDateTime>(); };
        hooks.setLastSeen = [](const QDateTime&) {};
        auto* state = new FeedViewState([] { return FeedSession {QString("c1"), QString("me")}; }, postCount(),
                                        db.get(), service.get(), hooks);
        view = std::make_unique<FeedView>(state, [] { return false; }, service.get());
        view->resize(720, 1000);
        view->show();
        view->state().startFeedFlow();
        bench::waitOrEnd([&] { return view->state().posts().size() >= postCount(); }, "the feed never filled");
        settle(300);
        paintFrame(*view);
    }
    QScrollBar* scrollBar() const { return view->list()->verticalScrollBar(); }
};

void BM_FeedScrollStep(benchmark::State& state)
{
    Feed feed(feedEngine());
    QScrollBar* bar = feed.scrollBar();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Moves on by 120 and starts again at the top when that would pass the end: with a maximum
        // of 1 100, a value of 1 000 goes to 0.
        bar->setValue(bar->value() + 120 > bar->maximum() ? 0 : bar->value() + 120);
        QCoreApplication::processEvents();
        paintFrame(*feed.view);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_FeedScrollStep)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300)->Apply(bench::smokeOnce);

// Scrolls from the first to the last post, a screen at a time with every
// frame painted; reports the resident memory after the first screen and
// after the last ("first_screen_mb", "after_scrolling_mb", "ratio").
void BM_FeedMemoryAfterScrolling(benchmark::State& state)
{
    // Built before the first reading, so the documents held by the engine are part of both memory
    // figures.
    const auto engine = feedEngine();
    for (auto _ : state) {
        Feed feed(engine);
        const double first = residentMegabytes();
        QElapsedTimer timer;
        timer.start();
        QScrollBar* bar = feed.scrollBar();
        // Half the viewport's height, 450 for a height of 900; at least 1, or the loop below would
        // never advance.
        const int step = std::max(1, feed.view->list()->viewport()->height() / 2);
        // The maximum is read anew each round because it may change as posts are laid out.
        // setValue() stops at it, which ends the loop.
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + step);
            QCoreApplication::processEvents();
            paintFrame(*feed.view);
        }
        // Pictures still loading count towards the memory after scrolling. These 300 ms are part
        // of the reported time.
        settle(300);
        paintFrame(*feed.view);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // Read while the Feed still exists, so that what it holds after scrolling is included.
        const double after = residentMegabytes();
        state.counters["first_screen_mb"] = first;
        state.counters["after_scrolling_mb"] = after;
        state.counters["ratio"] = first > 0 ? after / first : 0;
    }
}
BENCHMARK(BM_FeedMemoryAfterScrolling)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    bench::prepareScreens();
    QApplication app(argc, argv);
    // Comes after the QApplication, since drawing text needs its fonts, and before the benchmarks,
    // which expect the pictures in the cache.
    fillMediaCache();
    return bench::runBenchmarks(argc, argv);
}
