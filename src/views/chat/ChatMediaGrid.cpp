/*
 * Shows a list of media addresses as a grid of rounded cells and loads the pictures only as cells
 * get painted. Painting a cell asks the model for its picture; if there is none yet, the model
 * requests it and the cell shows a symbol. The request passes through a queue, the image cache or
 * a download, and scaling on a pool thread; the result then comes back as a change signal that
 * repaints the rows with that address. The view makes itself as tall as all its rows, so scrolling
 * is left to the scroll area around it.
 */
#include "views/chat/ChatMediaGrid.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "viewmodels/chat/ChatDetailInfoState.h"
#include "viewmodels/chat/MessageBubbleRules.h"
#include "views/components/CachedAsyncImage.h"
#include "views/feed/OfflineFeedImageView.h"

#include <QFutureWatcher>
#include <QCursor>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScrollArea>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// How many queued addresses one event-loop turn starts.
constexpr int addressesPerTurn = 6;

// Runs on a pool thread, so it works only on the image it is given. Scaling keeps the proportions
// and lets the shorter side reach the edge length, so the picture can still fill a cell: with an
// edge of 100, a 400x200 image becomes 200x100. An image within the edge on both sides is returned
// as it is.
QImage scaledThumbnail(const QImage& image)
{
    if (image.isNull())
        return {};
    const int edge = ChatMediaThumbnails::thumbnailEdge;
    if (image.width() <= edge && image.height() <= edge)
        return image;
    return image.scaled(edge, edge, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

} // namespace

// --- Thumbnails ----------------------------------------------------------------------------------

ChatMediaThumbnails::ChatMediaThumbnails(QObject* parent)
    : QObject(parent)
{
}

RemoteImageSource& ChatMediaThumbnails::source() const
{
    return m_source ? *m_source : RemoteImageSource::shared();
}

ChatMediaThumbnails::Status ChatMediaThumbnails::status(const QUrl& url) const
{
    const Status known = m_status.value(url, Status::unknown);
    // A ready thumbnail pushed out of the small cache loads again.
    if (known == Status::ready && !m_thumbs.contains(url))
        return Status::unknown;
    return known;
}

// A null image means there is nothing to draw yet; the reason is in the status.
QImage ChatMediaThumbnails::thumbnail(const QUrl& url) const
{
    const QImage* image = m_thumbs.object(url);
    return image ? *image : QImage();
}

// Called while cells are painted, so it only notes the address and leaves the work to a later
// event-loop turn. Only an unknown address gets through, so repeated repaints don't queue it
// twice, and a failed or blocked one is not tried again by a repaint.
void ChatMediaThumbnails::request(const QUrl& url)
{
    if (status(url) != Status::unknown)
        return;
    // A check that has been set replaces the built-in rule; it is not asked in addition to it.
    const bool allowed = m_mayLoad ? m_mayLoad(url)
                                   : MessageBubbleRules::mayLoadMedia(url.toString(), MessageBubbleRules::storageBaseUrl());
    if (!allowed) {
        m_status.insert(url, Status::blocked);
        return;
    }
    // Must be set before the work starts: finish() accepts results only for addresses that are
    // loading.
    m_status.insert(url, Status::loading);
    m_queue.push_back(url);
    schedule();
}

// Forgets the addresses still waiting, so their status is unknown again and a later paint can
// request them anew. Downloads and scaling already under way keep their loading status, and their
// results are still taken.
void ChatMediaThumbnails::clearQueue()
{
    for (const QUrl& url : m_queue)
        m_status.remove(url);
    for (const QUrl& url : m_downloads)
        m_status.remove(url);
    m_queue.clear();
    m_downloads.clear();
}

void ChatMediaThumbnails::schedule()
{
    // At most one turn is booked at a time. Nothing is booked when the only work left is downloads
    // and all slots are taken; the next download to end calls this again.
    if (m_scheduled || (m_queue.empty() && (m_downloads.empty() || m_running >= maxDownloads)))
        return;
    m_scheduled = true;
    // A zero timer lets painting and input run between two turns.
    QTimer::singleShot(0, this, &ChatMediaThumbnails::pump);
}

// One turn of the queue: a limited number of cache look-ups, then as many downloads as there are
// free slots. With 20 addresses queued, the look-ups take four turns of 6, 6, 6 and 2.
void ChatMediaThumbnails::pump()
{
    // Cleared first, or the schedule() calls below would take a turn as booked and the queue would
    // stop.
    m_scheduled = false;
    // Look into the cache first; what it lacks waits for a download slot.
    for (int read = 0; read < addressesPerTurn && !m_queue.empty(); ++read) {
        const QUrl url = m_queue.front();
        m_queue.pop_front();
        if (std::optional<QImage> cached = source().cachedImage(url))
            scale(url, *cached);
        else
            m_downloads.push_back(url);
    }
    while (m_running < maxDownloads && !m_downloads.empty()) {
        const QUrl url = m_downloads.front();
        m_downloads.pop_front();
        // Counted before the call, so the count is already right whenever the callback takes it
        // down again.
        ++m_running;
        source().download(url, this, [this, url](const RemoteImageSource::Download& result) {
            --m_running;
            if (result.image && !result.image->isNull()) {
                // The full image is stored, not the thumbnail; scaling works on the same image
                // afterwards.
                source().saveImage(*result.image, url);
                scale(url, *result.image);
            } else {
                qWarning("Vorschaubild nicht geladen: %s", qPrintable(url.toDisplayString()));
                finish(url, Status::failed);
            }
            // The slot is free again, so a waiting download can start, after a failure as well.
            schedule();
        });
    }
    schedule();
}

void ChatMediaThumbnails::scale(const QUrl& url, const QImage& image)
{
    if (image.isNull()) {
        finish(url, Status::failed);
        return;
    }
    // The watcher belongs to this object's thread, so its finished signal arrives there and the
    // maps are not touched from the pool thread. It is connected before it gets the future, so a
    // quick result isn't missed.
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, url] {
        const QImage thumb = watcher->result();
        // Deleted later because this code runs inside the watcher's own signal.
        watcher->deleteLater();
        finish(url, thumb.isNull() ? Status::failed : Status::ready, thumb);
    });
    watcher->setFuture(QtConcurrent::run(scaledThumbnail, image));
}

void ChatMediaThumbnails::finish(const QUrl& url, Status status, const QImage& thumb)
{
    // Work for an address forgotten meanwhile (a replaced list) is dropped.
    if (m_status.value(url, Status::unknown) != Status::loading)
        return;
    m_status.insert(url, status);
    // The cost is counted in kilobytes and is at least 1, so tiny images count too: 300x300 at 4
    // bytes a pixel is 360000 bytes, cost 351, while 10x10 would round down to 0. The cache owns
    // the copy and may drop it; status() then answers unknown and the picture loads again.
    if (status == Status::ready)
        m_thumbs.insert(url, new QImage(thumb), std::max<int>(1, int(thumb.sizeInBytes() / 1024)));
    emit thumbnailChanged(url);
}

// --- Model ---------------------------------------------------------------------------------------

ChatMediaGridModel::ChatMediaGridModel(QObject* parent)
    : QAbstractListModel(parent)
{
    connect(&m_thumbnails, &ChatMediaThumbnails::thumbnailChanged, this, &ChatMediaGridModel::thumbnailChanged);
}

// Replaces the whole list inside a model reset. An equal list returns early, which spares the view
// a reset and leaves waiting requests in the queue.
void ChatMediaGridModel::setEntries(const QStringList& entries)
{
    if (entries == m_entries)
        return;
    beginResetModel();
    m_entries = entries;
    m_items.clear();
    m_rowsByUrl.clear();
    // Requests of the old list that haven't started are dropped; the cells painted after the reset
    // ask for what they need.
    m_thumbnails.clearQueue();
    for (const QString& entry : entries) {
        const QUrl url(entry);
        // Entries without a usable address get no row, so a row number counts the kept items, not
        // the entries passed in.
        if (!url.isValid() || url.scheme().isEmpty())
            continue;
        // Taken before the append, so the size is the new item's row. An address may occur more
        // than once: for a, b, a the rows are 0 and 2 for a, and 1 for b.
        m_rowsByUrl[url].append(int(m_items.size()));
        m_items.append({entry, url, ChatDetailInfoState::isVideoUrl(entry)});
    }
    endResetModel();
}

int ChatMediaGridModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the root has rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant ChatMediaGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const ChatMediaGridItem& item = m_items[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
        return item.isVideo ? QStringLiteral("Video") : QStringLiteral("Foto");
    case UrlRole: return item.urlString;
    case IsVideoRole: return item.isVideo;
    case StatusRole: return int(item.isVideo ? ChatMediaThumbnails::Status::unknown : m_thumbnails.status(item.url));
    case Qt::DecorationRole: {
        if (item.isVideo)
            return {};
        const QImage thumb = m_thumbnails.thumbnail(item.url);
        if (!thumb.isNull())
            return thumb;
        // Reading the picture is what starts its loading. The request emits no signal itself, so
        // no dataChanged comes in the middle of a paint.
        m_thumbnails.request(item.url);
        return {};
    }
    default: return {};
    }
}

void ChatMediaGridModel::thumbnailChanged(const QUrl& url)
{
    // An address that is no longer in the list has no rows here, so a late result changes nothing.
    for (int row : m_rowsByUrl.value(url)) {
        const QModelIndex at = index(row);
        emit dataChanged(at, at, {Qt::DecorationRole, StatusRole});
    }
}

// --- Delegate ------------------------------------------------------------------------------------

QSize ChatMediaGridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Without a width in the option the smallest cell width stands in.
    const int width = option.rect.width() > 0 ? option.rect.width() : ChatMediaGridView::minimumCellWidth;
    return {width, ChatMediaGridView::cellHeight};
}

// Draws the rounded picture once and keeps it, so later repaints only copy pixels. The key holds
// all that changes the result for an address: cell size, pixel ratio and the ground colour, so a
// theme change makes a new pixmap.
QPixmap ChatMediaGridDelegate::cellPixmap(const QString& url, const QImage& thumb, const QSize& size, qreal dpr) const
{
    // A picture with transparent parts (or none but a transparent pixel)
    // lies on the cell's grey, so every cell shows where it is.
    const QColor ground = AppTheme::system(SystemColor::Gray5);
    const QString key =
        QStringLiteral("%1|%2x%3@%4|%5").arg(url).arg(size.width()).arg(size.height()).arg(dpr).arg(ground.rgba());
    if (const QPixmap* known = m_cells.object(key))
        return *known;
    // Sized in device pixels, then painted in logical ones: a 100x100 cell at ratio 2 gets 200x200
    // pixels. The ratio has to be set before the painter opens.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        const QRectF rect(QPointF(0, 0), QSizeF(size));
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(rect, 8, 8);
        painter.fillPath(clip, ground);
        paintImageFilled(painter, thumb, rect, 8);
    }
    const qint64 bytes = qint64(pixmap.width()) * pixmap.height() * 4;
    // The cache takes its own copy, since it may delete what it is given at once if the cost is
    // over its limit; the local pixmap stays valid for the caller. The 200x200 example costs 156.
    m_cells.insert(key, new QPixmap(pixmap), std::max<int>(1, int(bytes / 1024)));
    return pixmap;
}

void ChatMediaGridDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view hands over the cell itself.
    const QRectF cell = option.rect;
    const qreal dpr = p->device()->devicePixelRatioF();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(cell, 8, 8);
    const bool video = index.data(ChatMediaGridModel::IsVideoRole).toBool();
    // Read before the status below: this read may start the load, and a video is not asked for a
    // picture.
    const QImage thumb = video ? QImage() : index.data(Qt::DecorationRole).value<QImage>();
    const int symbolSize = 28;
    const QRectF symbolRect(cell.center().x() - symbolSize / 2.0, cell.center().y() - symbolSize / 2.0, symbolSize,
                            symbolSize);
    if (video) {
        p->fillPath(clip, QColor(0x1C, 0x1C, 0x1E));
        p->drawPixmap(symbolRect.toRect(), Icons::pixmap(QStringLiteral("play.circle.fill"), QColor(255, 255, 255, 230),
                                                         symbolSize, dpr));
    } else if (!thumb.isNull()) {
        const QString key = index.data(ChatMediaGridModel::UrlRole).toString();
        p->drawPixmap(cell.topLeft(), cellPixmap(key, thumb, cell.size().toSize(), dpr));
    } else {
        p->fillPath(clip, AppTheme::system(SystemColor::Gray5));
        const auto status = ChatMediaThumbnails::Status(index.data(ChatMediaGridModel::StatusRole).toInt());
        // Only a failed load gets the warning sign; loading and blocked addresses share the plain
        // photo symbol.
        const QString symbol = status == ChatMediaThumbnails::Status::failed ? QStringLiteral("exclamationmark.triangle")
                                                                             : QStringLiteral("photo");
        p->drawPixmap(symbolRect.toRect(), Icons::pixmap(symbol, AppTheme::textSecondary(), symbolSize, dpr));
    }
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(AppTheme::accent(), 2));
        p->setBrush(Qt::NoBrush);
        // One pixel in, so the 2-wide pen stays within the cell.
        p->drawRoundedRect(cell.adjusted(1, 1, -1, -1), 8, 8);
    }
    p->restore();
}

// --- View ----------------------------------------------------------------------------------------

ChatMediaGridView::ChatMediaGridView(QWidget* parent)
    : QAbstractItemView(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QAbstractItemView { background: transparent; }"));
    // The view doesn't take ownership of a delegate, so the parent passed here is what frees it.
    setItemDelegate(new ChatMediaGridDelegate(this));
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { emit itemActivated(index.row()); });
}

// The most columns that fit with gaps between them. One gap is added to the width because the last
// column has none: with cells of at least 100 and gaps of 4, a width of 308 gives 312 / 104 = 3. A
// width too small for one cell still gives 1.
int ChatMediaGridView::columnsFor(int width)
{
    return std::max(1, (width + spacing) / (minimumCellWidth + spacing));
}

int ChatMediaGridView::gridWidthFor(int width)
{
    // Slots stay one pixel short of the full width, so the last one ends on
    // the last pixel column.
    return std::max(1, (width - 1) / columnsFor(width));
}

int ChatMediaGridView::contentHeightFor(int width, int count)
{
    if (count <= 0)
        return 0;
    const int columns = columnsFor(width);
    // Rounded up, so a partly filled last row counts: 7 items in 3 columns need 3 rows.
    const int rows = (count + columns - 1) / columns;
    return rows * (cellHeight + spacing) - spacing;
}

// Turns a grid slot into the rectangle that is painted. With a width of 308, 3 columns and gaps of
// 4, slots are 102 wide and cells (308 - 8) / 3 = 100; the slot at 204 is column 2, so its cell
// starts at 208 and ends at the full width.
QRect ChatMediaGridView::cellRect(const QRect& gridRect, int viewportWidth)
{
    // Grid slots are about viewportWidth / columns wide; the painted cells share
    // the width less the gaps between them, so both edges stay flush.
    const int columns = columnsFor(viewportWidth);
    const int gridWidth = gridWidthFor(viewportWidth);
    const int cellWidth = std::max(1, (viewportWidth - spacing * (columns - 1)) / columns);
    const int column = std::clamp(gridWidth > 0 ? gridRect.x() / gridWidth : 0, 0, columns - 1);
    return {column * (cellWidth + spacing), gridRect.y(), cellWidth, cellHeight};
}

QRect ChatMediaGridView::cellRectAt(int row, int viewportWidth)
{
    const int columns = columnsFor(viewportWidth);
    const int gridWidth = gridWidthFor(viewportWidth);
    // Items fill the grid line by line: row 7 in 3 columns is the second cell of the third line.
    const QRect slot((row % columns) * gridWidth, (row / columns) * (cellHeight + spacing), gridWidth,
                     cellHeight + spacing);
    return cellRect(slot, viewportWidth);
}

int ChatMediaGridView::viewportWidth() const
{
    // The viewport follows the view's size only once shown; without frame
    // or scroll bars it is the view's contents.
    return contentsRect().width();
}

void ChatMediaGridView::relayout()
{
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    // The last row keeps its bottom gap, so the view never scrolls by itself
    // and wheel turns reach the screen's scroll area.
    const int height = contentHeightFor(viewportWidth(), count) + (count > 0 ? spacing : 0);
    // Setting the height resizes the view, and the resize event calls this again; the comparison
    // ends that circle.
    if (minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
    viewport()->update();
}

QRect ChatMediaGridView::visualRect(const QModelIndex& index) const
{
    // A stale or foreign index gets an empty rectangle, which scrollTo() takes as nothing to show.
    if (!index.isValid() || !model() || index.parent() != rootIndex() || index.row() >= model()->rowCount(rootIndex()))
        return {};
    return cellRectAt(index.row(), viewportWidth());
}

QModelIndex ChatMediaGridView::indexAt(const QPoint& point) const
{
    // Negative values must go first: dividing rounds towards zero, so a point just above the grid
    // would count as the first line.
    if (!model() || point.x() < 0 || point.y() < 0)
        return {};
    const int width = viewportWidth();
    const int columns = columnsFor(width);
    const int rowOfGrid = point.y() / (cellHeight + spacing);
    for (int column = 0; column < columns; ++column) {
        const int row = rowOfGrid * columns + column;
        if (row >= model()->rowCount(rootIndex()))
            break;
        // Tests the painted cell rather than the slot, so a point in a gap hits nothing.
        if (cellRectAt(row, width).contains(point))
            return model()->index(row, 0, rootIndex());
    }
    return {};
}

void ChatMediaGridView::scrollTo(const QModelIndex& index, ScrollHint)
{
    // The view shows all its rows; the screen around it scrolls.
    const QRect rect = visualRect(index);
    if (rect.isEmpty())
        return;
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(up);
        // The nearest scroll area whose content holds this view is the one moved; the search ends
        // there.
        if (area && area->widget() && area->widget()->isAncestorOf(this)) {
            const QPoint centre = viewport()->mapTo(area->widget(), rect.center());
            // The centre with margins of half a cell plus the gap brings the entire cell into
            // view, not just its middle.
            area->ensureVisible(centre.x(), centre.y(), rect.width() / 2 + spacing, rect.height() / 2 + spacing);
            return;
        }
    }
}

QModelIndex ChatMediaGridView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    if (count == 0)
        return {};
    const int columns = columnsFor(viewportWidth());
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    int next = row;
    switch (cursorAction) {
    case MoveLeft:
    case MovePrevious: next = row - 1; break;
    case MoveRight:
    case MoveNext: next = row + 1; break;
    case MoveUp: next = row - columns; break;
    case MoveDown: next = row < 0 ? 0 : row + columns; break;
    case MovePageUp: next = row - columns * 3; break;
    case MovePageDown: next = row + columns * 3; break;
    case MoveHome: next = 0; break;
    case MoveEnd: next = count - 1; break;
    }
    // Without a current cell, each of the moves starts at the first one.
    if (row < 0)
        next = 0;
    // A step beyond the list stays where it is, but a page move goes to the end. With 7 items in 3
    // columns, from row 5, down gives 8 and stays at 5, page down gives 14 and goes to 6, page up
    // gives -4 and goes to 0.
    if (next < 0 || next >= count)
        next = cursorAction == MovePageDown ? count - 1 : cursorAction == MovePageUp ? 0 : row;
    return model()->index(std::clamp(next, 0, count - 1), 0, rootIndex());
}

QRegion ChatMediaGridView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    for (const QItemSelectionRange& range : selection)
        for (int row = range.top(); row <= range.bottom(); ++row)
            region += visualRect(model()->index(row, 0, rootIndex()));
    return region;
}

void ChatMediaGridView::updateGeometries()
{
    // Empty ranges keep the view from scrolling inside itself; the cell rectangles take no scroll
    // offset into account.
    verticalScrollBar()->setRange(0, 0);
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void ChatMediaGridView::paintEvent(QPaintEvent* event)
{

    if (!model())
        return;
    const int count = model()->rowCount(rootIndex());
    if (count == 0)
        return;
    const int width = viewportWidth();
    const int columns = columnsFor(width);
    const int rowHeight = cellHeight + spacing;
    // Only the rows the exposed area touches: the screen shows a few of
    // possibly thousands.
    const QRect exposed = event->rect();
    const int firstRow = std::max(0, exposed.top() / rowHeight);
    const int lastRow = std::max(0, exposed.bottom() / rowHeight);
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex current = currentIndex();
    for (int row = firstRow * columns; row < std::min(count, (lastRow + 1) * columns); ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        option.rect = cellRectAt(row, width);
        if (!option.rect.intersects(exposed))
            continue;
        // The option is reused for all cells, so its state is set afresh here; otherwise one
        // cell's focus would carry over to the next.
        option.state = QStyle::State_Enabled;
        if (index == current && hasFocus())
            option.state |= QStyle::State_HasFocus;
        if (option.rect.contains(viewport()->mapFromGlobal(QCursor::pos())) && underMouse())
            option.state |= QStyle::State_MouseOver;
        // The delegate reads the picture from the model, so only cells painted here start loading.
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void ChatMediaGridView::keyPressEvent(QKeyEvent* event)
{
    // Enter on the current cell sends the same signal as a click and is not passed on to the base
    // class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit itemActivated(currentIndex().row());
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void ChatMediaGridView::resizeEvent(QResizeEvent* event)
{
    QAbstractItemView::resizeEvent(event);
    // A new width can change the number of columns, and with it the height needed.
    relayout();
}

void ChatMediaGridView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    relayout();
}

void ChatMediaGridView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    // After the removal, once the model counts the rows that are left.
    QTimer::singleShot(0, this, &ChatMediaGridView::relayout);
}

void ChatMediaGridView::reset()
{
    QAbstractItemView::reset();
    // A replaced list arrives here through the model reset, so the height follows the new number
    // of rows.
    relayout();
}
