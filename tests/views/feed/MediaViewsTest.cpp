/*
 * Exercises the feed's media code at three levels. Ratio averaging and MP4 header parsing are
 * called directly with bytes built in memory; carousel, viewer and document states load from a
 * loopback HTTP server; the post preview reads a church from a cache and a test database. Loading
 * is asynchronous, so tests connect their signal handlers first, start the work, then wait on a
 * condition. Where a test checks a result without waiting, it asserts that the answer came
 * synchronously, and request counts show whether the cache was used.
 */
#include "../../services/ServiceTestSupport.h"
#include "LoopbackHttpServer.h"
#include "MediaTestSupport.h"
#include "cache/ProfileChurchCacheStore.h"
#include "core/utilities/Mp4TrackInfo.h"
#include "views/feed/DocumentViewer.h"
#include "views/feed/FeedMediaCarouselView.h"
#include "views/feed/FullscreenViewers.h"
#include "views/feed/NotificationPostPreview.h"
#include "views/feed/OfflineFeedImageView.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>

using namespace media_test;
using testing_support::waitUntil;

namespace {

// GoogleTest builds a new fixture object for each test, so routes and request counts start fresh.
// Only folders and static settings outlast a test.
class MediaViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These folders belong to the whole run: a file left by an earlier test could answer a
        // request that this test expects to reach the server.
        clearFolders();
        DocumentViewerState::setCacheFolder(m_documents.path());
    }
    // The folder is a static setting, while m_documents deletes its directory when the fixture is
    // destroyed. It is reset here so that later viewers don't point at a deleted path.
    void TearDown() override { DocumentViewerState::setCacheFolder({}); }
    QString url(const QString& path) const { return m_server.url(path).toString(); }

    LoopbackHttpServer m_server;
    QTemporaryDir m_documents;
};

} // namespace

TEST(CarouselRatioTest, MeanIsClamped)
{
    struct Case {
        QList<double> ratios;
        double expected;
    };
    // The clamp applies to the mean, not to the single ratios: 1.5 and 0.5625 give 1.03125,
    // whereas raising 0.5625 to 0.8 first would give 1.15. Single ratios of 3.0 and 0.5 show the
    // upper and lower bound, 1.2 passes unchanged, and an empty list yields 1.0 instead of
    // dividing by zero.
    const Case cases[] = {
        {{3000.0 / 1000}, 1.778}, {{1000.0 / 2000}, 0.8}, {{1200.0 / 1000}, 1.2},
        {{1.5, 1080.0 / 1920}, 1.03125}, {{}, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(FeedMediaCarouselState::clampedMean(c.ratios), c.expected);
}

// A quarter turn swaps the sides: 1920 x 1080 turned once is shown as 1080 x 1920, so its ratio is
// 0.5625. One and three turns have the same ratio and differ only in the sign of the matrix's sine
// entries, hence the separate check of quarterTurns().
TEST(Mp4TrackTest, TurnedTrackMeasuresAsDisplayed)
{
    const auto upright = Mp4VideoTrack::parse(mp4Header(1920, 1080, 0));
    ASSERT_TRUE(upright);
    EXPECT_NEAR(*upright->aspectRatio(), 1920.0 / 1080, 1e-9);
    const auto turned = Mp4VideoTrack::parse(mp4Header(1920, 1080, 1));
    ASSERT_TRUE(turned);
    EXPECT_NEAR(*turned->aspectRatio(), 0.5625, 1e-9);
    EXPECT_EQ(turned->quarterTurns(), 1);
    EXPECT_EQ(Mp4VideoTrack::parse(mp4Header(1920, 1080, 3))->quarterTurns(), 3);
    // A track of size 0 x 0 is still found, but has no ratio, since the height cannot be a
    // divisor. Callers must therefore test the track and the ratio separately.
    EXPECT_FALSE(Mp4VideoTrack::parse(mp4Header(0, 0, 0))->aspectRatio());
    EXPECT_FALSE(Mp4VideoTrack::parse("kein video"));
}

namespace {

QByteArray be64(quint64 v)
{
    QByteArray out(8, 0);
    qToBigEndian<quint64>(v, out.data());
    return out;
}

// A box whose header states `size` (a 64-bit "largesize" when `large`),
// whatever its body really holds.
QByteArray lyingBox(const char* type, quint64 size, const QByteArray& body, bool large = false)
{
    // In the MP4 format a 32-bit size of 1 says that the real size follows the type as 64 bits,
    // which makes the header 16 bytes long instead of 8. Without `large` the size is cut to 32
    // bits.
    return (large ? be32(1) + QByteArray(type, 4) + be64(size) : be32(qint64(size)) + QByteArray(type, 4)) + body;
}

} // namespace

// Runs each byte sequence through parse() in memory and read() from disk. Both must agree on
// whether a track exists and stay within maxSteps, so hostile sizes can neither loop nor run long.
TEST(Mp4TrackTest, MalformedHeadersAnswerWithinBoundedSteps)
{
    const QByteArray ftyp = box("ftyp", QByteArray("isom") + be32(0));
    // Two thousand nested boxes of 8 header bytes around a 16-byte tkhd, about 16 KB in total. A
    // small file can thus demand a very deep descent.
    QByteArray deep = box("tkhd", QByteArray(8, 0));
    for (int i = 0; i < 2000; ++i)
        deep = box("trak", deep);
    // Well-formed boxes of 8 bytes, 800,000 bytes together. The sizes are honest and the reader
    // does advance, so only the step limit ends this walk early.
    QByteArray tiny;
    for (int i = 0; i < 100000; ++i)
        tiny += box("free", {});
    // Also the source of the truncated case: 40 bytes counted from the type "moov" cover that
    // type, the trak and tkhd headers, and the first 20 of the 84 bytes in the tkhd body.
    const QByteArray valid = mp4Header(640, 480, 0);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool found;
    };
    // The negative sizes wrap around when added to an offset. ftyp takes 16 bytes, so the first
    // `free` box starts at 16, and adding 2^64 - 16 leads back to 0, an endless loop for a reader
    // that doesn't check. A size of 0 means "to the end of the file". The empty tkhd stands last,
    // so reading its fixed fields would run past the data.
    const QList<Case> cases = {
        {"negative largesize after ftyp", ftyp + lyingBox("free", quint64(-16), {}, true), false},
        {"negative largesize inside moov", ftyp + box("moov", lyingBox("trak", quint64(-8), QByteArray(8, 0), true)), false},
        {"zero size reaches to the end", ftyp + box("moov", lyingBox("trak", 0, QByteArray(64, 0))), false},
        {"size smaller than its header", ftyp + lyingBox("moov", 4, QByteArray(32, 0)), false},
        {"largesize smaller than its header", ftyp + lyingBox("moov", 8, QByteArray(32, 0), true), false},
        {"oversized box", ftyp + lyingBox("moov", 1u << 30, QByteArray(32, 0)), false},
        {"child overlaps its parent", ftyp + box("moov", lyingBox("trak", 4096, box("tkhd", QByteArray(8, 0)))), false},
        {"deep nesting", ftyp + box("moov", deep), false},
        {"a hundred thousand empty boxes", ftyp + box("moov", tiny), false},
        {"truncated movie", valid.left(valid.indexOf("moov") + 40), false},
        {"empty tkhd as last box", ftyp + box("moov", box("trak", box("mdia", box("hdlr", QByteArray(8, 0) + "vide" + QByteArray(4, 0)))
                                                                    + box("tkhd", {}))), false},
        {"valid", valid, true},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        int steps = 0;
        EXPECT_EQ(Mp4VideoTrack::parse(c.bytes, &steps).has_value(), c.found) << c.name;
        EXPECT_LE(steps, Mp4VideoTrack::maxSteps) << c.name;
        const QString path = dir.filePath(QStringLiteral("case.mp4"));
        QFile file(path);
        // The cases share one file name. Truncating keeps the tail of a long case, such as the
        // 800,000 bytes of empty boxes, out of the shorter one after it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        // Closing flushes the buffered bytes; read() opens the path by itself and would otherwise
        // see a partial file.
        file.close();
        // Reset so that the file run is measured by itself and not together with the parse() run.
        steps = 0;
        EXPECT_EQ(Mp4VideoTrack::read(path, &steps).has_value(), c.found) << c.name;
        EXPECT_LE(steps, Mp4VideoTrack::maxSteps) << c.name;
    }
}

// Two of the four entries can be measured: a picture of 150 x 100 (1.5) and a turned video
// (0.5625). The 404 and the text that is no link must neither block the measurement nor count in
// it.
TEST_F(MediaViewsTest, CarouselMeasuresPicturesAndTurnedVideos)
{
    m_server.route("/bild.png", {200, pngBytes(150, 100)});
    m_server.route("/clip.mp4", {200, mp4Header(1920, 1080, 1)});
    m_server.route("/kaputt.png", {404, ""});
    QList<std::pair<QUrl, bool>> shared;
    QStringList tapped;
    FeedMediaCarouselState state({url("/bild.png"), url("/clip.mp4"), url("/kaputt.png"), "kein link"},
                                 [&](const QString& e) { tapped << e; },
                                 [&](const QUrl& u, bool video) { shared.append({u, video}); });
    bool measured = false;
    QObject::connect(&state, &FeedMediaCarouselState::measured, [&] { measured = true; });
    state.calculateAverageAspectRatio();
    ASSERT_TRUE(waitUntil([&] { return measured; }, 10000));
    // The divisor is 2, the number of measured entries. Counting the two failures as 1.0 would
    // give 1.015625 instead of 1.03125.
    EXPECT_DOUBLE_EQ(state.carouselAspectRatio(), (1.5 + 0.5625) / 2);

    EXPECT_EQ(state.counterText(), "1/4");
    // The button's position depends on the counter: 48 while the counter is shown, 12 once a
    // single entry is left and the counter disappears.
    EXPECT_EQ(state.shareButtonTop(), 48);
    state.setCurrentIndex(1);
    state.share();
    ASSERT_EQ(shared.size(), 1);
    EXPECT_TRUE(shared[0].second);
    // Entry 3 is no usable link, so share() does nothing and the list of shared items stays at
    // one. A tap still hands over the raw text.
    state.setCurrentIndex(3);
    EXPECT_EQ(state.counterText(), "4/4");
    EXPECT_FALSE(state.showsShareButton());
    state.share();
    EXPECT_EQ(shared.size(), 1);
    state.tap(3);
    EXPECT_EQ(tapped, QStringList{"kein link"});
    // Index 3 would lie outside the new list of one entry, so replacing the addresses has to bring
    // the index back to 0.
    state.setMediaUrls({url("/bild.png")});
    EXPECT_EQ(state.currentIndex(), 0);
    EXPECT_FALSE(state.showsCounter());
    EXPECT_EQ(state.shareButtonTop(), 12);
}

TEST_F(MediaViewsTest, DocumentViewerStates)
{
    // Empty text and schemes other than the web's are refused inside startDownload() itself, which
    // is why the error is checked without waiting.
    for (const QString& bad : {QString(), QString("file:///etc/passwd"), QString("javascript:alert(1)")}) {
        DocumentViewerState state(bad, "x.pdf");
        state.startDownload();
        EXPECT_EQ(state.downloadError(), "Ungültige URL");
        EXPECT_FALSE(state.isDownloading());
    }

    // Both addresses end in the same file name, and both viewers ask for the same title once the
    // folders are stripped from the first. Only the address tells the two documents apart.
    m_server.route("/a/plan.txt", {200, "erster Plan"});
    m_server.route("/b/plan.txt", {200, "zweiter Plan"});
    DocumentViewerState first(url("/a/plan.txt"), "../../Plan.txt");
    first.startDownload();
    EXPECT_TRUE(first.isDownloading());
    ASSERT_TRUE(waitUntil([&] { return first.localPath().has_value(); }));
    EXPECT_TRUE(first.localPath()->endsWith("/Plan.txt"));
    EXPECT_EQ(first.kind(), DocumentViewerState::Kind::Text);
    DocumentViewerState second(url("/b/plan.txt"), "Plan.txt");
    second.startDownload();
    ASSERT_TRUE(waitUntil([&] { return second.localPath().has_value(); }));
    QFile a(*first.localPath()), b(*second.localPath());
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // Reading the first file after the second download shows that equal titles do not overwrite
    // each other.
    EXPECT_EQ(a.readAll(), "erster Plan");
    EXPECT_EQ(b.readAll(), "zweiter Plan");

    // A second opening uses the stored copy.
    DocumentViewerState again(url("/a/plan.txt"), "Plan.txt");
    again.startDownload();
    // Checked without waiting: a stored copy is found synchronously, and the request count stays
    // at 1.
    EXPECT_EQ(again.localPath(), first.localPath());
    EXPECT_EQ(m_server.requests("/a/plan.txt"), 1);

    // An error page is neither stored nor shown.
    DocumentViewerState missing(url("/fehlt.pdf"), "Fehlt.pdf");
    missing.startDownload();
    ASSERT_TRUE(waitUntil([&] { return missing.downloadError().has_value(); }));
    EXPECT_TRUE(missing.downloadError()->startsWith("Download fehlgeschlagen: "));
    EXPECT_FALSE(missing.localPath());
    int stored = 0;
    QDirIterator it(m_documents.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++stored;
        EXPECT_FALSE(it.fileName().startsWith("Fehlt")) << it.filePath().toStdString();
    }
    // Exactly the two plans. The count also shows that the first one, titled "../../Plan.txt", was
    // stored inside the documents folder and not above it.
    EXPECT_EQ(stored, 2);
}

// A type the viewer cannot show is downloaded and kept, but handed to another program only when
// openExternally() is called with true. With false it returns false and leaves the opener alone.
TEST_F(MediaViewsTest, UnknownTypeIsNeverOpenedUnasked)
{
    m_server.route("/liste.docx", {200, "PK\x03\x04 Dokument"});
    DocumentViewerState state(url("/liste.docx"), "Liste.docx");
    int opened = 0;
    // Replaces the system's opener by a counter, so the test starts no program.
    state.setExternalOpener([&](const QUrl&) {
        ++opened;
        return true;
    });
    state.startDownload();
    ASSERT_TRUE(waitUntil([&] { return state.localPath().has_value(); }));
    EXPECT_EQ(state.kind(), DocumentViewerState::Kind::Other);
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(state.openExternally(false));
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(state.openExternally(true));
    EXPECT_EQ(opened, 1);
}

TEST_F(MediaViewsTest, ViewersUseTheCacheAndShowFailures)
{
    const QUrl cached(url("/schon-da.png"));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // Stored before the viewers exist, under an address the server has no route for. Both viewers
    // can therefore only get the picture from the cache, as the request count of 0 confirms.
    FeedMediaCacheStore::shared().saveImage(picture, cached);

    FullscreenImageView viewer(cached);
    viewer.loadImage();
    ASSERT_TRUE(waitUntil([&] { return !viewer.isLoading(); }));
    EXPECT_FALSE(viewer.image().isNull());
    OfflineFeedImageView tile(cached);
    tile.load();
    ASSERT_TRUE(waitUntil([&] { return !tile.isLoading(); }));
    EXPECT_FALSE(tile.image().isNull());
    EXPECT_EQ(m_server.requestCount(), 0);

    FullscreenImageView failing(QUrl(url("/fehlt.png")));
    failing.loadImage();
    ASSERT_TRUE(waitUntil([&] { return !failing.isLoading(); }));
    EXPECT_EQ(failing.errorMessage(), "Fehler beim Laden des Bildes.");
    OfflineFeedImageView failingTile(QUrl(url("/fehlt.png")));
    failingTile.load();
    ASSERT_TRUE(waitUntil([&] { return !failingTile.isLoading(); }));
    EXPECT_TRUE(failingTile.hadError());

    FullscreenVideoView video(QUrl(url("/fehlt.mp4")));
    bool failed = false;
    // Connected before setupPlayer(), so that a failure reported early is not lost.
    QObject::connect(&video, &FullscreenVideoView::loadFailed, [&] { failed = true; });
    video.setupPlayer();
    ASSERT_TRUE(waitUntil([&] { return failed; }));
    EXPECT_EQ(video.errorMessage(), "Fehler beim Laden des Videos.");
}

// A cached file that holds no video track is deleted by the check, here an HTML error page stored
// as .mp4. A bare header without media data is enough to pass.
TEST_F(MediaViewsTest, UnreadableCachedVideoIsDropped)
{
    const QString folder = CacheSession::cachesDirectory();
    QDir().mkpath(folder);
    const QString garbage = folder + "/kaputt.mp4";
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html>fehler</html>");
    file.close();
    EXPECT_FALSE(keepUsableVideoFile(garbage));
    EXPECT_FALSE(QFile::exists(garbage));
    const QString good = folder + "/gut.mp4";
    QFile ok(good);
    ASSERT_TRUE(ok.open(QIODevice::WriteOnly));
    ok.write(mp4Header(640, 480, 0));
    ok.close();
    EXPECT_TRUE(keepUsableVideoFile(good));
}

namespace {

class PreviewTest : public service_test::ServiceTest {
protected:
    void SetUp() override { clearFolders(); }
    static FeedPost post()
    {
        FeedPost p;
        p.id = "p1";
        p.churchId = "c1";
        p.content = "Text";
        return p;
    }
};

} // namespace

// Walks through the preview in stages: defaults without a church, counts and video detection from
// the post alone, then cached church data followed by the database's answer. The state objects are
// rebuilt after each change to the post.
TEST_F(PreviewTest, SeedingSummaryAndLogoOrder)
{
    FeedPost p = post();
    NotificationPostPreviewState bare(p);
    EXPECT_EQ(bare.churchName(), "Gemeinde");
    EXPECT_EQ(bare.initial(), "G");
    EXPECT_EQ(bare.attachmentText(), "");

    // The attachments are optional, so the list is assigned before the append below may reach into
    // it. A poll counts like a file.
    p.attachments = QList<QMap<QString, QString>>{{{"type", "poll"}, {"json", "{}"}}};
    EXPECT_EQ(NotificationPostPreviewState(p).attachmentText(), "1 Anhang");
    p.attachments->append({{"type", "pdf"}, {"url", "https://x/a.pdf"}});
    EXPECT_EQ(NotificationPostPreviewState(p).attachmentText(), "2 Anhänge");
    // The first address decides here, and the extension matches in upper case too. Further down,
    // an address without extension counts as video because of its "Video" path segment.
    p.mediaUrls = {"https://x/clip.MOV", "https://x/b.jpg", "https://x/c.jpg"};
    EXPECT_TRUE(NotificationPostPreviewState(p).isVideo());
    EXPECT_EQ(NotificationPostPreviewState(p).mediaCountText(), "3 Medien im Beitrag");
    p.mediaUrls = {"https://x/Video/12345"};
    EXPECT_TRUE(NotificationPostPreviewState(p).isVideo());
    p.mediaUrls = {"https://x/bild.jpg"};
    EXPECT_FALSE(NotificationPostPreviewState(p).isVideo());
    EXPECT_EQ(NotificationPostPreviewState(p).mediaCountText(), "");
    p.subject = " \n ";
    EXPECT_FALSE(NotificationPostPreviewState(p).subjectText());

    Church cached;
    cached.id = QStringLiteral("c1");
    cached.name = "Gemeinde am See";
    cached.logoUrl = "https://x/cache-logo.png";
    ProfileChurchCacheStore::shared().saveChurch(cached, "c1");
    DatabaseService& a = client("a");
    // An empty name must not displace the cached one, whereas the logo is replaced, with imageUrl
    // taking precedence over logoUrl.
    put("churches/c1", {{"name", ""}, {"logoUrl", "https://x/logo.png"}, {"imageUrl", "https://x/image.png"}});
    NotificationPostPreviewState seeded(post(), &a.db());
    EXPECT_EQ(seeded.churchName(), "Gemeinde am See");
    EXPECT_EQ(seeded.churchLogo(), "https://x/cache-logo.png");
    bool changed = false;
    QObject::connect(&seeded, &NotificationPostPreviewState::changed, [&] { changed = true; });
    seeded.refresh();
    ASSERT_TRUE(waitUntil([&] { return changed; }));
    EXPECT_EQ(seeded.churchName(), "Gemeinde am See");
    EXPECT_EQ(seeded.churchLogo(), "https://x/image.png");

    put("churches/c1", {{"name", "Neuer Name"}});
    NotificationPostPreviewState cleared(post(), &a.db());
    // The flag is shared with the first preview and still true; without the reset the wait below
    // would end at once.
    changed = false;
    QObject::connect(&cleared, &NotificationPostPreviewState::changed, [&] { changed = true; });
    cleared.refresh();
    ASSERT_TRUE(waitUntil([&] { return changed; }));
    EXPECT_EQ(cleared.churchName(), "Neuer Name");
    EXPECT_FALSE(cleared.churchLogo());
}

TEST_F(MediaViewsTest, ViewersReadWhatTheChatRoomFetchedAhead)
{
    // The room's prefetch puts attachments into the media cache; the
    // viewers open them from there without asking the server.
    m_server.route("/chat/liste.txt", {200, "Lied 1, Lied 2"});
    const QUrl address(url("/chat/liste.txt"));
    bool fetched = false;
    // The coroutine reads its captures through the lambda object, so the lambda is kept in a
    // variable that outlives the suspension at co_await.
    auto prefetch = [&]() -> QCoro::Task<void> {
        co_await FeedMediaCacheStore::shared().loadFile(address, QStringLiteral("bin"));
        fetched = true;
    };
    prefetch();
    ASSERT_TRUE(waitUntil([&] { return fetched; }));
    const int before = m_server.requests("/chat/liste.txt");
    DocumentViewerState viewer(address.toString(), "Liedliste.txt");
    viewer.startDownload();
    // No wait here: a document already in the media cache is ready when startDownload() returns.
    // Its name comes from the title, not from the "bin" extension it was cached with.
    ASSERT_TRUE(viewer.localPath().has_value());
    EXPECT_TRUE(viewer.localPath()->endsWith("/Liedliste.txt"));
    QFile file(*viewer.localPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "Lied 1, Lied 2");
    EXPECT_EQ(m_server.requests("/chat/liste.txt"), before);
}

TEST_F(MediaViewsTest, ThePictureViewerPagesThroughAPostsPictures)
{
    QTemporaryDir folder;
    QList<QUrl> pictures;
    for (int i = 0; i < 3; ++i) {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 100, 200, 200));
        const QString path = folder.filePath(QString::number(i) + ".png");
        ASSERT_TRUE(picture.save(path));
        pictures << QUrl::fromLocalFile(path);
    }
    FullscreenImagePager pager(pictures, 1);
    pager.resize(600, 400);
    pager.show();
    EXPECT_EQ(pager.counterText(), "2/3");
    ASSERT_TRUE(pager.currentPage());
    EXPECT_EQ(pager.currentPage()->url(), pictures[1]);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    // sendEvent() delivers synchronously and doesn't take ownership, so the result can be read at
    // once and the same event sent again.
    QCoreApplication::sendEvent(&pager, &right);
    EXPECT_EQ(pager.counterText(), "3/3");
    QCoreApplication::sendEvent(&pager, &right); // stays at the last
    EXPECT_EQ(pager.currentIndex(), 2);
    QPushButton* previous = nullptr;
    for (QPushButton* b : pager.findChildren<QPushButton*>())
        if (b->accessibleName() == QStringLiteral("Vorheriges Bild"))
            previous = b;
    ASSERT_NE(previous, nullptr);
    // Two clicks lead from index 2 to index 0, where the button turns itself off.
    previous->click();
    previous->click();
    EXPECT_EQ(pager.counterText(), "1/3");
    EXPECT_FALSE(previous->isEnabled());
    bool done = false;
    QObject::connect(&pager, &FullscreenImagePager::doneRequested, [&] { done = true; });
    // The page's own request to close has to reach whoever listens to the pager.
    emit pager.currentPage()->doneRequested();
    EXPECT_TRUE(done);
}
