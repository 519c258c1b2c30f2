/*
 * Exercises the PDF path of the feed from download to drawn page. A test gives the loopback server
 * a route, starts a load through loadNow, a viewer state or widget, or a preview card, and waits
 * for the result before checking it. Request counts and the cache folder's contents then show
 * whether a file came over the network or from disk. Routes are often swapped between two loads of
 * the same address, so the order of route and load calls matters. The book and page-size rules are
 * tested on local files or plain numbers.
 */
#include "LoopbackHttpServer.h"
#include "MediaTestSupport.h"
#include "TestSupport.h"
#include "views/feed/MediaViewer.h"
#include "views/feed/PdfPageImage.h"
#include "views/feed/PdfPreviewCard.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace media_test;
using testing_support::waitUntil;

namespace {

// Makes the coroutine loader usable from a plain test body. The call to task starts it, and
// waitUntil holds this frame open until out is filled, because the lambda and the coroutine write
// to out by reference. A load that doesn't finish in time fails the test and yields a default
// Result.
LocalPDFLoader::Result loadNow(const QString& url, LocalPDFLoader::Limits limits = {})
{
    std::optional<LocalPDFLoader::Result> out;
    auto task = [&]() -> QCoro::Task<void> { out = co_await LocalPDFLoader::load(url, limits); };
    task();
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, 10000));
    return out.value_or(LocalPDFLoader::Result{});
}

class PdfViewingTest : public ::testing::Test {
protected:
    // Tests count the files in the cache folder, so leftovers from an earlier test would spoil
    // them.
    void SetUp() override { clearFolders(); }
    QString url(const QString& path) const { return m_server.url(path).toString(); }
    // GoogleTest builds a new fixture object for each test, so routes and request counts start
    // fresh.
    LoopbackHttpServer m_server;
};

} // namespace

TEST_F(PdfViewingTest, BadAddressesNeverReachTheNetwork)
{
    // An empty address, a foreign scheme, a local file, a bare path and plain words must all end
    // in BadURL. The ASSERT inside the loop leaves the test before error is dereferenced.
    for (const QString& bad : {QString(), QString("ftp://127.0.0.1/a.pdf"), QString("file:///tmp/a.pdf"),
                               QString("/tmp/a.pdf"), QString("kein link")}) {
        const auto result = loadNow(bad);
        ASSERT_TRUE(result.error) << bad.toStdString();
        EXPECT_EQ(result.error->code, LocalPDFLoader::BadURL) << bad.toStdString();
    }
    EXPECT_EQ(m_server.requestCount(), 0);
}

TEST_F(PdfViewingTest, OneDownloadThenOfflineReuse)
{
    m_server.route("/brief.pdf", {200, pdfBytes(2)});
    // The upper-case scheme must be accepted as http, and the cache name is computed from this
    // same string.
    const QString address = url("/brief.pdf").replace("http://", "HTTP://");
    const auto first = loadNow(address);
    ASSERT_TRUE(first.path) << (first.error ? first.error->message.toStdString() : "");
    EXPECT_TRUE(first.path->endsWith(LocalPDFLoader::cacheFileName(address)));
    // From here a request would get a 404, so a second load that succeeds can only have used the
    // stored copy. The request count staying at 1 confirms it.
    m_server.route("/brief.pdf", {404, "weg"});
    const auto second = loadNow(address);
    EXPECT_EQ(second.path, first.path);
    EXPECT_EQ(m_server.requests("/brief.pdf"), 1);

    // An emptied copy is fetched again; while the server fails it stays.
    QFile(*first.path).resize(0);
    // The route still answers 404, so BadServerResponse proves that the empty file was not taken
    // as a hit and that the server was asked.
    const auto failed = loadNow(address);
    EXPECT_EQ(failed.error->code, LocalPDFLoader::BadServerResponse);
    EXPECT_EQ(QFileInfo(*first.path).size(), 0);
    m_server.route("/brief.pdf", {200, pdfBytes(3)});
    const auto again = loadNow(address);
    ASSERT_TRUE(again.path);
    EXPECT_TRUE(LocalPDFLoader::isUsablePdf(*again.path));
    // One file means the new download took the place of the empty one instead of landing beside
    // it.
    EXPECT_EQ(filesIn(LocalPDFLoader::cacheFolder()).size(), 1);
}

TEST_F(PdfViewingTest, ErrorPagesAndHtmlAreNeverCached)
{
    // Each route has one defect. The first sends a real PDF with status 404, so only the status
    // can refuse it; the second sends status 200 with HTML, so only the content can.
    m_server.route("/404.pdf", {404, pdfBytes(1)});
    m_server.route("/login.pdf", {200, "<html><body>Anmelden</body></html>"});
    EXPECT_EQ(loadNow(url("/404.pdf")).error->code, LocalPDFLoader::BadServerResponse);
    const auto html = loadNow(url("/login.pdf"));
    ASSERT_TRUE(html.error);
    EXPECT_EQ(*html.error, LocalPDFLoader::notReadableError());
    EXPECT_EQ(html.error->message, "Die Datei ist keine lesbare PDF.");
    EXPECT_TRUE(filesIn(LocalPDFLoader::cacheFolder()).isEmpty());
}

TEST_F(PdfViewingTest, StalledTransferTimesOut)
{
    // The handler gives no reply, so the request hangs until the loader gives up. The limits
    // passed below are small to keep the test short.
    LoopbackHttpServer held([](const QByteArray&) -> std::optional<QByteArray> { return std::nullopt; });
    const auto result = loadNow(held.url("/langsam.pdf").toString(), {200, 400, 1024 * 1024});
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, LocalPDFLoader::TimedOut);
    EXPECT_EQ(MediaViewerState::errorText(*result.error),
              "Das Laden dauert zu lange. Bitte prüfe deine Verbindung und versuche es erneut.");
    EXPECT_TRUE(filesIn(LocalPDFLoader::cacheFolder()).isEmpty());
}

TEST_F(PdfViewingTest, ViewerTextsRetryAndPageBar)
{
    // The ftp address makes start() fail without a server. The last argument decides the title:
    // true gives "Gemeindebrief" whatever the file is called, false gives the file name, as the
    // second state shows.
    MediaViewerState book("ftp://x/brief.pdf", "brief.pdf", true);
    EXPECT_EQ(book.title(), "Gemeindebrief");
    // Before anything is loaded the page count is 0 while the position already reads 1, so both
    // directions must be off.
    EXPECT_EQ(book.pageText(), "Seite 1 von 0");
    EXPECT_FALSE(book.canGoBack());
    EXPECT_FALSE(book.canGoForward());
    book.start();
    ASSERT_TRUE(waitUntil([&] { return !book.isDownloading(); }));
    EXPECT_EQ(book.downloadError(), "Der Gemeindebrief konnte nicht geladen werden. Die Adresse ist ungültig.");

    m_server.route("/ok.pdf", {200, pdfBytes(1)});
    MediaViewerState sheet(url("/ok.pdf"), "Plan.pdf", false);
    EXPECT_EQ(sheet.title(), "Plan.pdf");
    // Swapped before start(), so the first load meets a 500 and retry() has a failure to clear.
    m_server.route("/ok.pdf", {500, "kaputt"});
    sheet.start();
    ASSERT_TRUE(waitUntil([&] { return sheet.downloadError().has_value(); }));
    m_server.route("/ok.pdf", {200, pdfBytes(1)});
    sheet.retry();
    // These three checks run before any event is processed: retry() itself must set the flag, drop
    // the old error and count the attempt.
    EXPECT_TRUE(sheet.isDownloading());
    EXPECT_FALSE(sheet.downloadError());
    EXPECT_EQ(sheet.retryAttempt(), 1);
    ASSERT_TRUE(waitUntil([&] { return sheet.localPath().has_value(); }));

    // A closed sheet drops its load: nothing shows and nothing half-written stays.
    MediaViewerState closed(url("/ok.pdf") + "?neu", "x", false);
    // The added query makes this a different address from the one just loaded by sheet. Draining
    // the events after cancel() gives a late completion the chance to show up if it were still
    // connected.
    closed.start();
    closed.cancel();
    testing_support::drainEvents();
    EXPECT_FALSE(closed.localPath());
    EXPECT_FALSE(closed.downloadError());
}

TEST_F(PdfViewingTest, SheetRetriesFromItsFailureIntoTheBook)
{
    m_server.route("/brief.pdf", {500, "kaputt"});
    MediaViewer sheet(url("/brief.pdf"), "brief.pdf", true);
    sheet.resize(640, 720);
    sheet.show();
    QToolButton* share = nullptr;
    // The button is found by its accessible name, so that name is part of what the test fixes.
    for (QToolButton* button : sheet.findChildren<QToolButton*>())
        if (button->accessibleName() == "Teilen")
            share = button;
    ASSERT_TRUE(share);
    QPushButton* retry = nullptr;
    // The retry button belongs to the failure view, which may not exist yet, so each round
    // searches the children again.
    ASSERT_TRUE(waitUntil([&] {
        for (QPushButton* button : sheet.findChildren<QPushButton*>())
            if (button->text() == "Erneut versuchen")
                retry = button;
        return retry != nullptr;
    }));
    bool errorShown = false;
    // The text is compared with the state's own error, which is set by the time the retry button
    // exists. Any one label carrying it is enough.
    for (QLabel* label : sheet.findChildren<QLabel*>())
        errorShown |= label->text() == *sheet.state().downloadError();
    EXPECT_TRUE(errorShown);
    // isHidden() asks for the button's own explicit state, whereas isVisible() would also depend
    // on its parents.
    EXPECT_TRUE(share->isHidden());

    m_server.route("/brief.pdf", {200, pdfBytes(3)});
    retry->click();
    QLabel* pageText = nullptr;
    // The label is looked up in each round because the book appears only once the second download
    // is done.
    ASSERT_TRUE(waitUntil([&] {
        pageText = sheet.findChild<QLabel*>("pageText");
        return pageText && pageText->text() == "Seite 1 von 3";
    }, 10000));
    EXPECT_FALSE(share->isHidden());
    // Paging keeps the book and its bar; only their contents follow.
    auto* book = sheet.findChild<NewsletterBookView*>();
    ASSERT_TRUE(book);
    sheet.findChild<QToolButton*>("next")->click();
    EXPECT_EQ(sheet.findChild<NewsletterBookView*>(), book);
    EXPECT_EQ(pageText->text(), "Seite 2 von 3");
    EXPECT_TRUE(sheet.findChild<QToolButton*>("previous")->isEnabled());
    // The label already names the target page while the turn may still be running, so either a
    // running turn or a finished one is right here.
    EXPECT_TRUE(book->state().isTransitioning() || book->state().shownIndex() == 1);
}

TEST_F(PdfViewingTest, BookIndexRules)
{
    const QString path = CacheSession::cachesDirectory() + "/buch.pdf";
    QDir().mkpath(CacheSession::cachesDirectory());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdfBytes(6));
    file.close();

    NewsletterBookState book(path);
    EXPECT_EQ(book.pageCount(), 6);
    QSignalSpy turns(&book, &NewsletterBookState::turnStarted);
    QSignalSpy shown(&book, &NewsletterBookState::pageIndexChanged);
    // Valid indices for six pages are 0 to 5. Both 6 and -1 are out of range, and 0 is refused
    // because it is the page already shown.
    EXPECT_FALSE(book.requestPage(6));
    EXPECT_FALSE(book.requestPage(-1));
    EXPECT_FALSE(book.requestPage(0));
    EXPECT_TRUE(book.requestPage(5));
    // The signal carries the old index, the new index and whether the turn goes forward: 0 to 5 is
    // forward, 5 to 2 further down is not.
    EXPECT_EQ(turns.last(), (QList<QVariant>{0, 5, true}));
    EXPECT_FALSE(book.requestPage(3)); // a turn is running
    // A turn ends only with this call. It reports the new index and lets the next request through;
    // index 3 above was in range and refused only because of the running turn.
    book.finishTransition();
    EXPECT_EQ(shown.last().first().toInt(), 5);
    EXPECT_TRUE(book.requestPage(2));
    EXPECT_EQ(turns.last(), (QList<QVariant>{5, 2, false}));
    book.finishTransition();
    EXPECT_EQ(book.shownIndex(), 2);

    const QString bad = CacheSession::cachesDirectory() + "/kaputt.pdf";
    QFile broken(bad);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("kein pdf");
    broken.close();
    // An unreadable file gives a book of zero pages, not a failure, and turning it must be
    // refused.
    NewsletterBookState empty(bad);
    EXPECT_EQ(empty.pageCount(), 0);
    EXPECT_FALSE(empty.turn(true));
}

TEST_F(PdfViewingTest, PreviewCardDetailLineAndCachedThumbnail)
{
    // The line joins page count, size and "PDF" in that order and drops absent parts. The plural
    // is used even for one page.
    EXPECT_EQ(PdfPreviewCard::detailLine(QString("1"), std::nullopt), "1 Seiten • PDF");
    EXPECT_EQ(PdfPreviewCard::detailLine(std::nullopt, std::nullopt), "PDF");
    EXPECT_EQ(PdfPreviewCard::detailLine(QString("12"), QString("2,4 MB")), "12 Seiten • 2,4 MB • PDF");
    // The thumbnail segment is appended to the path, ahead of the query, so the token stays at the
    // end.
    EXPECT_EQ(PdfPreviewCard::thumbnailKey("https://x.test/docs/a.pdf?token=1")->toString(),
              "https://x.test/docs/a.pdf/thumbnail.png?token=1");

    const QString address = url("/mit-vorschau.pdf");
    QImage thumbnail(60, 80, QImage::Format_RGB32);
    thumbnail.fill(Qt::red);
    // Stored under the key the card will compute itself. The card must then have its image as soon
    // as the call returns, without a request.
    FeedMediaCacheStore::shared().saveImage(thumbnail, *PdfPreviewCard::thumbnailKey(address));
    PdfPreviewCard card(address, "Gemeindebrief.pdf");
    card.loadThumbnailIfNeeded();
    EXPECT_FALSE(card.thumbnail().isNull());
    EXPECT_FALSE(card.isLoadingThumb());
    EXPECT_EQ(m_server.requestCount(), 0);

    // Without a cached thumbnail the PDF is fetched and its first page drawn.
    m_server.route("/neu.pdf", {200, pdfBytes(2, true)});
    PdfPreviewCard fresh(url("/neu.pdf"), "Neu.pdf");
    fresh.loadThumbnailIfNeeded();
    EXPECT_TRUE(fresh.isLoadingThumb());
    fresh.loadThumbnailIfNeeded(); // no second rendering
    ASSERT_TRUE(waitUntil([&] { return !fresh.isLoadingThumb(); }, 10000));
    ASSERT_FALSE(fresh.thumbnail().isNull());
    EXPECT_GT(fresh.thumbnail().width(), fresh.thumbnail().height());
    // Two calls while loading may cause only one request.
    EXPECT_EQ(m_server.requests("/neu.pdf"), 1);
}

// The scale is the smaller side ratio when fitting and the larger when covering, then lowered so
// that no side exceeds 4096. A4 covering 640 by 160 scales by 640/595, so 842 becomes 906. The
// strip would be 640 by 46080; capping the height at 4096 leaves 200 * 4096 / 14400, about 57, as
// width. A page without size gives an empty QSize.
TEST(PdfPageImageTest, RenderSizeFollowsTheTargetAndIsBounded)
{
    struct Case {
        QSizeF points;
        QSize target;
        Qt::AspectRatioMode mode;
        QSize expected;
    };
    const Case cases[] = {
        {{595, 842}, {300, 300}, Qt::KeepAspectRatio, {212, 300}},              // A4 fitted
        {{595, 842}, {640, 160}, Qt::KeepAspectRatioByExpanding, {640, 906}},   // A4 covering a preview
        {{14400, 14400}, {640, 160}, Qt::KeepAspectRatioByExpanding, {640, 640}}, // a poster page
        {{200, 14400}, {640, 160}, Qt::KeepAspectRatioByExpanding, {57, 4096}},   // a strip: capped
        {{842, 595}, {8000, 8000}, Qt::KeepAspectRatio, {4096, 2894}},          // never above the cap
        {{0, 0}, {640, 160}, Qt::KeepAspectRatio, {}},                           // no page
    };
    for (const Case& c : cases)
        EXPECT_EQ(PdfPageImage::renderSize(c.points, c.target, c.mode), c.expected) << c.points.width();
}

TEST_F(PdfViewingTest, PagesAreRenderedOnWhitePaperAtTheSizeShown)
{
    // A page with a little text (the rest of it blank) and a 200 inch poster.
    QTemporaryDir dir;
    const QString letter = dir.filePath("brief.pdf");
    QFile file(letter);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdfBytes(1));
    file.close();
    QByteArray poster;
    {
        // The block ends the painter, then the writer, then the buffer, in reverse order of
        // declaration. The PDF is complete only after that, so poster must not be used before the
        // brace.
        QBuffer buffer(&poster);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QSizeF(14400, 14400), QPageSize::Point));
        QPainter painter(&writer);
        painter.drawText(100, 100, "Plakat");
    }

    const QImage page = PdfPageImage::renderFile(letter, 0, {300, 400}, Qt::KeepAspectRatio);
    ASSERT_FALSE(page.isNull());
    // A page of 595 by 842 points fitted into 300 by 400 is limited by its height: 595 * 400 / 842
    // is about 283.
    EXPECT_EQ(page.size(), QSize(283, 400));
    EXPECT_FALSE(page.hasAlphaChannel());
    // The middle of this page is blank, so white there shows that the paper was painted and not
    // left transparent or black.
    EXPECT_EQ(page.pixel(page.width() / 2, page.height() / 2), qRgb(255, 255, 255));
    // Page indices start at 0, so index 1 is past the end of a one-page file and gives a null
    // image.
    EXPECT_TRUE(PdfPageImage::renderFile(letter, 1, {300, 400}, Qt::KeepAspectRatio).isNull());

    // The preview card renders the poster for its preview, not at 17 280 px.
    m_server.route("/plakat.pdf", {200, poster});
    PdfPreviewCard card(url("/plakat.pdf"), "Plakat.pdf");
    card.loadThumbnailIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return !card.isLoadingThumb(); }, 20000));
    const QImage thumbnail = card.thumbnail();
    ASSERT_FALSE(thumbnail.isNull());
    const QSize bound = PdfPreviewCard::thumbnailPixelSize();
    // The poster is square and has to cover the preview's width, so both sides equal that width.
    EXPECT_EQ(thumbnail.size(), QSize(bound.width(), bound.width()));
    EXPECT_EQ(thumbnail.pixelColor(thumbnail.width() - 2, thumbnail.height() - 2), QColor(Qt::white));
    EXPECT_EQ(PdfPreviewCard::memoryThumbnail(url("/plakat.pdf"))->size(), thumbnail.size());
}
