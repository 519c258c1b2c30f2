/*
 * Checks how a chat's pictures, links and documents are shown, from loading one thumbnail up to
 * the whole details screen. A cell that is painted asks the model for its picture, the model asks
 * ChatMediaThumbnails, and that turns to the image source for a cached image or a download.
 * FakeImageSource stands at the end of this path and holds every download until the test answers
 * it, so limits, failures and dropped work can be checked step by step. The grid tests then
 * compare cell positions, painted colours and widget heights with the same arithmetic worked out
 * by hand, and the last tests feed messages into the details screen.
 */
#include "../../services/ServiceTestSupport.h"

#include "core/theme/AppTheme.h"
#include "viewmodels/components/RemoteImageSource.h"
#include "views/chat/ChatDetailInfoView.h"
#include "views/chat/ChatDetailRows.h"
#include "views/chat/ChatMediaGrid.h"

#include <QDialog>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace service_test;
using testing_support::drainEvents;
using testing_support::waitUntil;

namespace {

// Cache and downloads the test controls: downloads wait until answered.
class FakeImageSource : public RemoteImageSource {
public:
    // The context is a QPointer and turns null when the requesting object is destroyed, so
    // answer() can tell that nobody is left to call.
    struct Pending {
        QUrl url;
        QPointer<QObject> context;
        DownloadCompletion completion;
    };
    // Counts hits and misses alike. An unchanged count therefore means that a request was settled
    // without looking into this cache.
    std::optional<QImage> cachedImage(const QUrl& url) override
    {
        ++cacheReads;
        return cache.contains(url) ? std::optional<QImage>(cache.value(url)) : std::nullopt;
    }
    void saveImage(const QImage& image, const QUrl& url) override { cache.insert(url, image); }
    // Entries are appended and never removed, so index i is the i-th download started and the size
    // is the number started so far, not the number running.
    void download(const QUrl& url, QObject* context, DownloadCompletion completion) override
    {
        downloads.push_back({url, context, std::move(completion)});
    }
    void answer(int i, const Download& result)
    {
        // Taken as a copy, because the completion may start another download, and the push_back
        // could then move the vector's storage under a reference.
        Pending pending = downloads.at(i);
        ASSERT_TRUE(pending.context);
        pending.completion(result);
    }
    QHash<QUrl, QImage> cache;
    std::vector<Pending> downloads;
    int cacheReads = 0;
};

// RGB32 has no transparency, so a painted cell shows exactly this colour.
QImage photo(int width, int height, Qt::GlobalColor color = Qt::darkCyan)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QUrl stored(int i)
{
    // arg() fills the lowest-numbered marker, which is %1. Both "%2F" look like marker 2 and stay
    // as they are, as escaped slashes, so i = 3 ends in "g1%2Fbild3.jpg". A second arg() would
    // overwrite them.
    return QUrl(QStringLiteral("https://files.test/o/chat_media%2Fg1%2Fbild%1.jpg").arg(i));
}

// The rule handed to setMayLoad(): the host must match exactly, which every address from stored()
// does.
bool onlyStorage(const QUrl& url)
{
    return url.host() == QStringLiteral("files.test");
}

class ChatMediaThumbnailsTest : public ::testing::Test {
protected:
    // Declared before the thumbnails, so it is destroyed after them and their pointer to it stays
    // valid.
    FakeImageSource source;
    ChatMediaThumbnails thumbnails;
    void SetUp() override
    {
        thumbnails.setSource(&source);
        thumbnails.setMayLoad(&onlyStorage);
    }
};

} // namespace

TEST_F(ChatMediaThumbnailsTest, CachedPictureBecomesAScaledThumbnailWithoutADownload)
{
    // The picture is twice as wide as high. With an edge of 100, for example, it would become 200
    // by 100.
    source.cache.insert(stored(1), photo(2000, 1000));
    QList<QUrl> changed;
    QObject::connect(&thumbnails, &ChatMediaThumbnails::thumbnailChanged, [&](const QUrl& url) { changed << url; });
    thumbnails.request(stored(1));
    // The request only starts the work. The status is loading right away, and the picture follows
    // once the event loop has run.
    EXPECT_EQ(thumbnails.status(stored(1)), ChatMediaThumbnails::Status::loading);
    ASSERT_TRUE(waitUntil([&] { return thumbnails.status(stored(1)) == ChatMediaThumbnails::Status::ready; }));
    const QImage thumb = thumbnails.thumbnail(stored(1));
    // Covers the thumbnail edge on the short side, keeps the aspect ratio.
    EXPECT_EQ(thumb.height(), ChatMediaThumbnails::thumbnailEdge);
    EXPECT_EQ(thumb.width(), 2 * ChatMediaThumbnails::thumbnailEdge);
    EXPECT_TRUE(source.downloads.empty());
    // One finished thumbnail gives one signal, although the status changed more than once on the
    // way.
    EXPECT_EQ(changed, QList<QUrl>{stored(1)});
    // Asking again is answered from memory.
    const int reads = source.cacheReads;
    thumbnails.request(stored(1));
    drainEvents();
    EXPECT_EQ(source.cacheReads, reads);
}

TEST_F(ChatMediaThumbnailsTest, AddressesOutsideTheStorageAreNeverRequested)
{
    for (const QString& address : {QStringLiteral("https://tracker.example/pixel.jpg"),
                                   QStringLiteral("file:///etc/passwd"), QStringLiteral("http://127.0.0.1:9/a.png")}) {
        SCOPED_TRACE(address.toStdString());
        thumbnails.request(QUrl(address));
        drainEvents();
        EXPECT_EQ(thumbnails.status(QUrl(address)), ChatMediaThumbnails::Status::blocked);
    }
    EXPECT_TRUE(source.downloads.empty());
    // The address is judged before the cache is read, so a refused one reaches neither the cache
    // nor the network.
    EXPECT_EQ(source.cacheReads, 0);
}

TEST_F(ChatMediaThumbnailsTest, DownloadsAreCachedOrMarkedFailedAndNeverRunMoreThanFourAtOnce)
{
    // None of the ten is cached, so each one needs a download.
    for (int i = 0; i < 10; ++i)
        thumbnails.request(stored(i));
    drainEvents();
    // Four have started and six wait. This has to be an ASSERT, because answer() below indexes
    // into the list of started downloads.
    ASSERT_EQ(int(source.downloads.size()), ChatMediaThumbnails::maxDownloads);
    EXPECT_EQ(thumbnails.runningDownloads(), ChatMediaThumbnails::maxDownloads);

    // The first answer is a picture, the second an error. Both free their place, so the total
    // started goes from four to six while four are still running.
    source.answer(0, {photo(300, 300), std::nullopt});
    source.answer(1, {std::nullopt, QStringLiteral("offline")});
    drainEvents();
    // Two ended, two more started.
    EXPECT_EQ(int(source.downloads.size()), ChatMediaThumbnails::maxDownloads + 2);
    // Waited for, since the downloaded picture still has to be made into a thumbnail before it is
    // ready.
    ASSERT_TRUE(waitUntil([&] { return thumbnails.status(stored(0)) == ChatMediaThumbnails::Status::ready; }));
    EXPECT_TRUE(source.cache.contains(stored(0))); // kept in the app's cache for the next time
    EXPECT_EQ(thumbnails.status(stored(1)), ChatMediaThumbnails::Status::failed);
    EXPECT_TRUE(thumbnails.thumbnail(stored(1)).isNull());
    // A failure is not retried by painting the cell again.
    thumbnails.request(stored(1));
    drainEvents();
    EXPECT_EQ(int(source.downloads.size()), ChatMediaThumbnails::maxDownloads + 2);
}

TEST_F(ChatMediaThumbnailsTest, MemoryStaysWithinTheBudgetAndEvictedThumbnailsLoadAgain)
{
    const int count = 200;
    // Everything lies in the source's cache, so no download takes part and only the memory limit
    // is at work.
    for (int i = 0; i < count; ++i)
        source.cache.insert(stored(i), photo(400, 200));
    for (int i = 0; i < count; ++i)
        thumbnails.request(stored(i));
    ASSERT_TRUE(waitUntil([&] { return thumbnails.status(stored(count - 1)) == ChatMediaThumbnails::Status::ready; }));
    qint64 kept = 0;
    int ready = 0;
    // A null thumbnail means that it was pushed out. Adding up the bytes of the others gives what
    // is really held in memory.
    for (int i = 0; i < count; ++i)
        if (const QImage thumb = thumbnails.thumbnail(stored(i)); !thumb.isNull()) {
            kept += thumb.sizeInBytes();
            ++ready;
        }
    // The budget is given in KiB and sizeInBytes() in bytes, hence the factor 1024, computed in 64
    // bits.
    EXPECT_LE(kept, qint64(ChatMediaThumbnails::thumbnailBudgetKiB) * 1024);
    // Shows that something was indeed pushed out; if all 200 fitted, the check of the budget would
    // prove nothing.
    EXPECT_LT(ready, count);
    // The first one was pushed out: it counts as unknown and is read again.
    EXPECT_EQ(thumbnails.status(stored(0)), ChatMediaThumbnails::Status::unknown);
    const int reads = source.cacheReads;
    thumbnails.request(stored(0));
    ASSERT_TRUE(waitUntil([&] { return thumbnails.status(stored(0)) == ChatMediaThumbnails::Status::ready; }));
    // Exactly one more read: the picture comes back from the source's cache and is not taken from
    // memory.
    EXPECT_EQ(source.cacheReads, reads + 1);
}

TEST_F(ChatMediaThumbnailsTest, QueuedWorkOfAReplacedListIsDropped)
{
    for (int i = 0; i < 6; ++i)
        thumbnails.request(stored(i));
    drainEvents();
    // Of the six requests, 0 to 3 are already downloading and 4 and 5 wait. Only the waiting ones
    // can be dropped; the running ones still get their answers.
    thumbnails.clearQueue();
    // Ends all four running downloads. If 4 and 5 were still queued, the free places would start
    // them and the count would rise to six.
    for (int i = 0; i < 4; ++i)
        source.answer(i, {std::nullopt, QStringLiteral("offline")});
    drainEvents();
    EXPECT_EQ(int(source.downloads.size()), 4);
    // Back to unknown and not failed, so a later request for the same address may load it.
    EXPECT_EQ(thumbnails.status(stored(5)), ChatMediaThumbnails::Status::unknown);
}

TEST(ChatMediaGridModelTest, KeepsOrderAndRepeatsLeavesOutNonAddressesAndMarksVideos)
{
    ChatMediaGridModel model;
    // Six entries give four rows: the text without an address and the empty one drop out, the
    // others close up, and the repeated a.jpg keeps a row of its own at index 2.
    model.setEntries({"https://files.test/a.jpg", "kein link", "https://files.test/clip.MOV",
                      "https://files.test/a.jpg", "https://files.test/Video-Andacht", ""});
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.item(0).urlString, "https://files.test/a.jpg");
    EXPECT_EQ(model.item(2).urlString, "https://files.test/a.jpg");
    EXPECT_FALSE(model.item(0).isVideo);
    EXPECT_TRUE(model.item(1).isVideo); // upper-case extension
    EXPECT_TRUE(model.item(3).isVideo); // "video" anywhere
}

TEST(ChatMediaGridModelTest, AThumbnailRefreshesEveryCellOfItsAddress)
{
    FakeImageSource source;
    source.cache.insert(stored(1), photo(50, 50));
    ChatMediaGridModel model;
    model.thumbnails().setSource(&source);
    model.thumbnails().setMayLoad(&onlyStorage);
    model.setEntries({stored(1).toString(), stored(2).toString(), stored(1).toString()});
    QSet<int> refreshed;
    // Records only the first row of each signalled range. Rows 0 and 2 must therefore be announced
    // one by one; a single range from 0 to 2 would leave just 0 in the set.
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&) { refreshed.insert(from.row()); });
    // Reading the decoration has a side effect: while there is no picture it returns an invalid
    // value and requests the thumbnail, which is how painting a cell starts its load.
    EXPECT_FALSE(model.data(model.index(0), Qt::DecorationRole).isValid()); // asks for it
    ASSERT_TRUE(waitUntil([&] { return refreshed.size() == 2; }));
    EXPECT_EQ(refreshed, (QSet<int>{0, 2}));
    // Row 2 was never asked for its picture, yet has it, because thumbnails are kept by address
    // and not by row.
    EXPECT_FALSE(model.data(model.index(2), Qt::DecorationRole).value<QImage>().isNull());
    // Row 1 was never drawn or asked for: nothing loads for it.
    EXPECT_EQ(model.thumbnails().status(stored(2)), ChatMediaThumbnails::Status::unknown);
}

TEST(ChatMediaGridViewTest, ColumnsShareTheWidthAndStayFlushOnBothEdges)
{
    struct Case {
        int width, columns;
    };
    // Cells are at least 100 wide with gaps of 8, so two need 2 * 100 + 8 = 208 and 207 still
    // gives one. Five need 5 * 100 + 4 * 8 = 532, which 520 misses and 540 reaches. At 99 not even
    // one full cell fits, but there is still one column.
    for (const Case c : {Case{99, 1}, Case{100, 1}, Case{207, 1}, Case{208, 2}, Case{520, 4}, Case{540, 5}}) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(ChatMediaGridView::columnsFor(c.width), c.columns);
        // The grid width is that of a slot, the step from one column to the next. cellRect() turns
        // a slot into the smaller rectangle of the cell. The height of 98 is a cell of 90 and a
        // gap of 8.
        const int grid = ChatMediaGridView::gridWidthFor(c.width);
        const QRect first = ChatMediaGridView::cellRect(QRect(0, 0, grid, 98), c.width);
        const QRect last = ChatMediaGridView::cellRect(QRect((c.columns - 1) * grid, 0, grid, 98), c.width);
        EXPECT_EQ(first.left(), 0);
        // A view narrower than the minimum gets one cell of its own width, so the smaller of the
        // two is the bound.
        EXPECT_GE(first.width(), std::min(c.width, ChatMediaGridView::minimumCellWidth));
        EXPECT_LE(last.right(), c.width - 1);
        // Whole-pixel cells cannot always fill the width. The rest stays at the right edge and is
        // at most about one pixel per column.
        EXPECT_GE(last.right(), c.width - 1 - c.columns); // rounding only
        // QRect::right() is the last pixel inside the rectangle, so the gap is the distance
        // between the edges less one.
        if (c.columns > 1) {
            EXPECT_EQ(ChatMediaGridView::cellRect(QRect(grid, 0, grid, 98), c.width).left() - first.right() - 1,
                      ChatMediaGridView::spacing);
        }
    }
    // The last row has no gap below it here: five pictures in four columns take two rows, 2 * 98 -
    // 8 = 188, and no pictures take nothing.
    EXPECT_EQ(ChatMediaGridView::contentHeightFor(520, 0), 0);
    EXPECT_EQ(ChatMediaGridView::contentHeightFor(520, 4), 90);
    EXPECT_EQ(ChatMediaGridView::contentHeightFor(520, 5), 188);
}

// Every cell sits in its own slot, row by row from the left, for any count
// and width, at once after the width changes and without any wait: the
// fourth picture of a four-column grid ends the first row.
TEST(ChatMediaGridViewTest, EachItemSitsInItsSlotForEveryCountAndWidth)
{
    FakeImageSource source;
    ChatMediaGridModel model;
    model.thumbnails().setSource(&source);
    model.thumbnails().setMayLoad(&onlyStorage);
    // The grid inside a scrolling page with side margins, as on the details screen.
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    // A scroll bar appearing with more rows would take width from the page and upset the column
    // counts expected below.
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setWidgetResizable(true);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 0, 16, 0);
    auto* grid = new ChatMediaGridView(page);
    grid->setModel(&model);
    column->addWidget(grid);
    column->addStretch();
    // The scroll area takes ownership of the page, and the page owns the grid and its layout, so
    // none of them is deleted here.
    area.setWidget(page);
    area.resize(600, 400);
    area.show();
    struct Case {
        int areaWidth;
        int columns;
    };
    // The viewport is the page less its margins: 32 narrower than the area.
    const Case cases[] = {{120, 1}, {230, 1}, {248, 2}, {356, 3}, {464, 4}, {572, 5}, {470, 4}, {250, 2}, {900, 8}};
    for (const Case& c : cases) {
        area.resize(c.areaWidth, 400);
        drainEvents();
        // One to nine pictures cover a partly filled row, a full one and one picture too many,
        // even for the widest case with eight columns.
        for (int count = 1; count <= 9; ++count) {
            QStringList entries;
            for (int i = 0; i < count; ++i)
                entries << stored(i).toString();
            model.setEntries(entries);
            drainEvents();
            const int width = grid->viewport()->width();
            SCOPED_TRACE(testing::Message() << "area " << c.areaWidth << ", viewport " << width << ", " << count
                                            << " pictures");
            // An ASSERT, because every expected position below is worked out from this number of
            // columns.
            ASSERT_EQ(ChatMediaGridView::columnsFor(width), c.columns);
            // The gaps are taken off first, then the rest is divided evenly and rounded down. At
            // width 432 with four columns this is (432 - 24) / 4 = 102, so cells start at 0, 110,
            // 220 and 330.
            const int cellWidth = (width - ChatMediaGridView::spacing * (c.columns - 1)) / c.columns;
            // Division rounded up: five pictures in four columns give (5 + 3) / 4 = 2 rows.
            const int rows = (count + c.columns - 1) / c.columns;
            // The widget's height counts a gap below every row, the last one included, unlike
            // contentHeightFor(), which leaves the last gap out.
            EXPECT_EQ(grid->height(), rows * (ChatMediaGridView::cellHeight + ChatMediaGridView::spacing));
            QList<QRect> cells;
            for (int i = 0; i < count; ++i) {
                const QModelIndex index = model.index(i);
                const QRect cell = grid->visualRect(index);
                EXPECT_EQ(cell.top(), (i / c.columns) * (ChatMediaGridView::cellHeight + ChatMediaGridView::spacing))
                    << "picture " << i + 1;
                EXPECT_EQ(cell.left(), (i % c.columns) * (cellWidth + ChatMediaGridView::spacing)) << "picture " << i + 1;
                EXPECT_EQ(cell.width(), cellWidth);
                EXPECT_EQ(cell.height(), ChatMediaGridView::cellHeight);
                EXPECT_LE(cell.right(), width - 1);
                // The way back from a point to an item must agree with the rectangle, or a click
                // would open another picture than the one under the pointer.
                EXPECT_EQ(grid->indexAt(cell.center()), index);
                for (const QRect& other : std::as_const(cells))
                    EXPECT_FALSE(other.intersects(cell)) << "picture " << i + 1;
                cells << cell;
            }
            // The gaps between cells belong to no picture.
            if (c.columns > 1) {
                EXPECT_FALSE(grid->indexAt(QPoint(cellWidth + ChatMediaGridView::spacing / 2, 10)).isValid());
            }
            // Cells of the first row end at y = 89 and the second row starts at 98, so y = 93 lies
            // in the gap between them.
            EXPECT_FALSE(grid->indexAt(QPoint(5, ChatMediaGridView::cellHeight + 3)).isValid());
        }
    }
}

// The painted picture of each cell is where its rectangle says: a cell's
// own colour shows at its centre, the page's background in the gaps.
TEST(ChatMediaGridViewTest, CellsArePaintedInTheirSlots)
{
    FakeImageSource source;
    const QList<Qt::GlobalColor> colors{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta};
    QStringList entries;
    for (int i = 0; i < colors.size(); ++i) {
        source.cache.insert(stored(i), photo(200, 200, colors[i]));
        entries << stored(i).toString();
    }
    // A picture of one transparent pixel still shows its cell.
    QImage clear(1, 1, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    source.cache.insert(stored(9), clear);
    entries << stored(9).toString();
    ChatMediaGridModel model;
    model.thumbnails().setSource(&source);
    model.thumbnails().setMayLoad(&onlyStorage);
    model.setEntries(entries);
    ChatMediaGridView grid;
    grid.setModel(&model);
    // The height of 10 is only a start; the grid sets its own height from its rows. At width 440,
    // four columns of (440 - 24) / 4 = 104 fit without a remainder.
    grid.resize(440, 10);
    grid.show();
    // Four to a row: the fourth picture ends the first row, the fifth starts the second.
    ASSERT_EQ(grid.height(), 2 * (ChatMediaGridView::cellHeight + ChatMediaGridView::spacing));
    // The frame may only be taken once all six pictures are ready, or a cell would still show its
    // empty state.
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < colors.size(); ++i)
            if (model.thumbnails().status(stored(i)) != ChatMediaThumbnails::Status::ready)
                return false;
        return model.thumbnails().status(stored(9)) == ChatMediaThumbnails::Status::ready;
    }));
    drainEvents();
    const QImage frame = grid.grab().toImage();
    for (int i = 0; i < colors.size(); ++i) {
        // Cells are in logical pixels and the grabbed frame in device pixels, so on a scaled
        // screen the centre has to be multiplied by the pixel ratio.
        const QRect cell = grid.visualRect(model.index(i));
        const double dpr = frame.devicePixelRatio();
        EXPECT_EQ(frame.pixelColor((cell.center() * dpr)).rgb(), QColor(colors[i]).rgb()) << "picture " << i + 1;
    }
    const QRect clearCell = grid.visualRect(model.index(colors.size()));
    // The transparent picture adds no colour, so what is seen is the grey the cell itself is
    // filled with.
    EXPECT_EQ(frame.pixelColor(clearCell.center() * frame.devicePixelRatio()).rgb(),
              AppTheme::system(SystemColor::Gray5).rgb());
    EXPECT_EQ(grid.visualRect(model.index(3)).top(), 0);
    // The fourth cell starts at 3 * 112 = 336 and is 104 wide, so its last pixel is 439, the last
    // of the view.
    EXPECT_EQ(grid.visualRect(model.index(3)).right(), 439);
    EXPECT_EQ(grid.visualRect(model.index(4)).left(), 0);
}

TEST(ChatMediaGridViewTest, OnlyCellsOnScreenLoadTheirThumbnails)
{
    FakeImageSource source;
    ChatMediaGridModel model;
    model.thumbnails().setSource(&source);
    model.thumbnails().setMayLoad(&onlyStorage);
    QStringList entries;
    for (int i = 0; i < 2000; ++i)
        entries << stored(i).toString();
    model.setEntries(entries);
    // The grid is as tall as its rows; a small window shows a few of them.
    QWidget window;
    window.resize(440, 300);
    ChatMediaGridView grid(&window);
    grid.setModel(&model);
    grid.setGeometry(0, 0, 440, 300);
    // Makes the grid take the height of its rows without waiting for events: 2000 pictures in four
    // columns are 500 rows.
    grid.relayout();
    EXPECT_EQ(grid.height(), 500 * (ChatMediaGridView::cellHeight + ChatMediaGridView::spacing));
    window.show();
    // The grid is now far taller than its window. What counts as visible must come from the part
    // the window shows, not from the grid's own size.
    grid.setGeometry(0, 0, 440, grid.height());
    ASSERT_TRUE(waitUntil([&] { return source.cacheReads > 0; }));
    // Four columns fill the first row; the fifth cell starts the second.
    EXPECT_EQ(grid.visualRect(model.index(3)).top(), 0);
    EXPECT_EQ(grid.visualRect(model.index(4)).top(), ChatMediaGridView::cellHeight + ChatMediaGridView::spacing);
    drainEvents();
    // Each round fails the running downloads, which frees places for queued ones. Sixteen cells at
    // four at a time need four rounds, so ten would also bring to light loads that should not
    // exist.
    for (int round = 0; round < 10; ++round) {
        const int count = int(source.downloads.size());
        // Goes by index up to a count taken beforehand, since a completion may append new
        // downloads and move the vector's storage.
        for (int i = 0; i < count; ++i)
            if (source.downloads[i].context && source.downloads[i].completion) {
                // Moves the completion out before calling it. The emptied entry is skipped in
                // later rounds, so each download is answered once.
                auto completion = std::exchange(source.downloads[i].completion, nullptr);
                completion({std::nullopt, QStringLiteral("offline")});
            }
        drainEvents();
    }
    // Four columns of at most four visible rows were asked for; the rest stay untouched.
    EXPECT_LE(source.cacheReads, 4 * 4);
    EXPECT_EQ(model.thumbnails().status(stored(1999)), ChatMediaThumbnails::Status::unknown);
}

namespace {

class ChatDetailTabsTest : public ServiceTest {
protected:
    ChatGroup group()
    {
        ChatGroup g;
        g.id = QStringLiteral("g1");
        g.name = QStringLiteral("Lobpreisteam");
        g.memberIds = {"anna", "ben"};
        g.adminIds = QStringList{"anna"};
        return g;
    }
    // The lists left out are absent, not empty, so a test can build a message that has only text,
    // only pictures or only attachments.
    static Message message(std::optional<QString> text, std::optional<QStringList> media = {},
                           std::optional<QStringList> attachments = {})
    {
        Message m;
        m.text = std::move(text);
        m.mediaUrls = std::move(media);
        m.attachmentUrls = std::move(attachments);
        return m;
    }
};

} // namespace

TEST_F(ChatDetailTabsTest, TabsFollowTheMessagesAndOpenItemsThroughOneCallback)
{
    ChatDetailContext context;
    context.db = &client("anna");
    ChatDetailInfoState state(group(), false, {}, context);
    ChatDetailInfoView view(state);
    QList<ChatDetailAttachmentItem> opened;
    // Everything the view opens ends in this one callback, so the list below records kind and
    // order across the media and document tabs.
    view.setItemOpener([&](QWidget* parent, const ChatDetailAttachmentItem& item) {
        EXPECT_EQ(parent, &view);
        opened << item;
    });
    EXPECT_EQ(view.tabNote(), "Keine Medien");

    // The first message feeds the links and media tabs, the second only the documents tab. The
    // link is written without a scheme and must still be found in the text.
    state.setMessages({message("Noten unter gemeinde.de/noten", QStringList{"https://files.test/a.jpg",
                                                                         "https://files.test/clip.mp4"}),
                       message(std::nullopt, std::nullopt,
                               QStringList{"https://files.test/o/Plan%20Advent.PDF", "https://files.test/Liste.docx"})});
    EXPECT_EQ(view.tabNote(), QString());
    ASSERT_EQ(view.mediaModel()->rowCount(), 2);
    // Opened in reverse, so the video comes first in the list and the picture second; this shows
    // that the index decides and not the order of calls.
    view.openMediaAt(1);
    view.openMediaAt(0);
    view.openMediaAt(2); // past the end: nothing
    state.setSelectedTab(2);
    ASSERT_EQ(view.documentsModel()->rowCount(), 2);
    // The name is the last part of the address with %20 decoded to a space, and the upper-case
    // ending still counts as a PDF.
    EXPECT_EQ(view.documentsModel()->fileName(0), "Plan Advent.PDF");
    EXPECT_TRUE(view.documentsModel()->data(view.documentsModel()->index(0), ChatDetailRowsModel::IsPdfRole).toBool());
    view.openDocumentAt(0);
    view.openDocumentAt(1);
    view.openDocumentAt(0);
    using Kind = ChatDetailAttachmentItem::Kind;
    // Two from the media tab and three from the documents tab. The index past the end added
    // nothing.
    ASSERT_EQ(opened.size(), 5);
    EXPECT_EQ(opened[0].kind, Kind::video);
    EXPECT_EQ(opened[1].kind, Kind::image);
    EXPECT_EQ(opened[1].urlString, "https://files.test/a.jpg");
    EXPECT_EQ(opened[2].kind, Kind::pdf);
    EXPECT_EQ(opened[2].fileName, "Plan Advent.PDF");
    EXPECT_EQ(opened[3].kind, Kind::document);
    // The same document opens as a new item each time.
    EXPECT_NE(opened[2].id, opened[4].id);

    state.setSelectedTab(1);
    EXPECT_EQ(view.linksModel()->entries(), QStringList{"gemeinde.de/noten"});
    state.setSelectedTab(3);
    // This tab shows its note even though messages are present.
    EXPECT_EQ(view.tabNote(), "Termine werden im Kalender angezeigt.");
    // With the messages gone, each tab falls back to its own text for having nothing to show.
    state.setMessages({});
    state.setSelectedTab(1);
    EXPECT_EQ(view.tabNote(), "Keine Links");
    state.setSelectedTab(2);
    EXPECT_EQ(view.tabNote(), "Keine Dokumente");
}

// The details screen as the room presents it: built with its messages
// before its sheet opens, then laid out at the sheet's width and resized
// with it. The grid is as tall as the rows its pictures take at the width it
// has, and every picture sits in its slot, right after each change.
TEST_F(ChatDetailTabsTest, TheGridFollowsTheSheetItIsShownIn)
{
    ChatDetailContext context;
    context.db = &client("anna");
    QStringList photos;
    for (int i = 0; i < 7; ++i)
        photos << ::stored(i).toString();
    // The first three pictures are given to the constructor, before any view exists, so the view
    // has to pick them up without a change signal. The state is declared before the sheet and so
    // outlives the view that refers to it.
    ChatDetailInfoState state(group(), false, {message(std::nullopt, photos.mid(0, 3))}, context);
    QDialog sheet;
    auto* layout = new QVBoxLayout(&sheet);
    auto* view = new ChatDetailInfoView(state);
    layout->addWidget(view);
    view->setItemOpener([](QWidget*, const ChatDetailAttachmentItem&) {});
    sheet.resize(720, 720);
    sheet.show();
    drainEvents();
    ChatMediaGridView* grid = view->mediaGrid();
    // Works out the expected layout from the width the grid has at that moment, so the same check
    // fits every sheet size.
    const auto check = [&](int count) {
        const int width = grid->contentsRect().width();
        const int columns = ChatMediaGridView::columnsFor(width);
        const int rowHeight = ChatMediaGridView::cellHeight + ChatMediaGridView::spacing;
        SCOPED_TRACE(testing::Message() << "width " << width << ", " << count << " pictures");
        ASSERT_EQ(view->mediaModel()->rowCount(), count);
        EXPECT_EQ(grid->height(), ((count + columns - 1) / columns) * rowHeight);
        for (int i = 0; i < count; ++i) {
            const QRect cell = grid->visualRect(view->mediaModel()->index(i));
            EXPECT_EQ(cell, ChatMediaGridView::cellRectAt(i, width)) << "picture " << i + 1;
            EXPECT_EQ(cell.top(), (i / columns) * rowHeight) << "picture " << i + 1;
            EXPECT_LE(cell.right(), width - 1);
        }
    };
    // With at least four columns, going from three to four pictures stays within the first row.
    ASSERT_GE(ChatMediaGridView::columnsFor(grid->contentsRect().width()), 4);
    check(3);
    state.setMessages({message(std::nullopt, photos.mid(0, 4))});
    drainEvents();
    check(4);
    // The pictures stay the same here, so only the new width can bring about the new layout, both
    // when shrinking and when growing.
    for (const int width : {420, 300, 900, 720}) {
        sheet.resize(width, 720);
        drainEvents();
        check(4);
    }
    // In a sheet 720 wide at most six columns fit, as seven need 7 * 100 + 6 * 8 = 748. Seven
    // pictures therefore start another row and the grid has to grow.
    state.setMessages({message(std::nullopt, photos)});
    drainEvents();
    check(7);
}

