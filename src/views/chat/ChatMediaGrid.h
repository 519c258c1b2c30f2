#pragma once

// The media tab of the conversation details: one painted cell per photo or
// video address of the loaded messages, in an adaptive grid (cells at least
// 100 wide, 90 high, 8 apart). Thumbnails load in the background through the
// app's image cache, only for cells that are painted and only for addresses
// the storage rule accepts; a video shows as a dark tile with a play symbol.

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QAbstractItemView>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>

class RemoteImageSource;

// Small pictures of media addresses, made from the app's image cache or a
// download (kept in the cache afterwards), scaled off the main thread. Main
// thread only; work is spread over event-loop turns.
class ChatMediaThumbnails : public QObject {
    Q_OBJECT
public:
    enum class Status { unknown, loading, ready, failed, blocked };

    // The edge a thumbnail is scaled to cover (device pixels): a 90 high
    // cell at a device pixel ratio of 2.
    static constexpr int thumbnailEdge = 180;
    // Memory for thumbnails, in KiB; the least used go first.
    static constexpr int thumbnailBudgetKiB = 32 * 1024;
    // Downloads running at once.
    static constexpr int maxDownloads = 4;

    explicit ChatMediaThumbnails(QObject* parent = nullptr);

    // Which addresses may load by themselves; default: the storage address
    // of message media (MessageBubbleRules::mayLoadMedia).
    void setMayLoad(std::function<bool(const QUrl&)> mayLoad) { m_mayLoad = std::move(mayLoad); }
    // Default: RemoteImageSource::shared() at each use.
    void setSource(RemoteImageSource* source) { m_source = source; }

    Status status(const QUrl& url) const;
    // The thumbnail when ready, else a null image.
    QImage thumbnail(const QUrl& url) const;
    // Queues the address unless it is known or queued; the work starts on a
    // later event-loop turn. An address refused by the storage rule is
    // blocked at once, without any request.
    void request(const QUrl& url);
    // Forgets queued work that has not started (the list was replaced).
    void clearQueue();
    int runningDownloads() const { return m_running; }

signals:
    void thumbnailChanged(const QUrl& url);

private:
    void pump();
    void schedule();
    void scale(const QUrl& url, const QImage& image);
    void finish(const QUrl& url, Status status, const QImage& thumb = {});
    RemoteImageSource& source() const;

    std::function<bool(const QUrl&)> m_mayLoad;
    RemoteImageSource* m_source = nullptr;
    QHash<QUrl, Status> m_status;
    QCache<QUrl, QImage> m_thumbs{thumbnailBudgetKiB};
    std::deque<QUrl> m_queue;     // not yet looked up in the cache
    std::deque<QUrl> m_downloads; // missing from the cache, waiting for a slot
    bool m_scheduled = false;
    int m_running = 0;
};

// One entry of the grid.
struct ChatMediaGridItem {
    QString urlString;
    QUrl url;
    bool isVideo = false;
};

class ChatMediaGridModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { UrlRole = Qt::UserRole + 1, IsVideoRole, StatusRole };

    explicit ChatMediaGridModel(QObject* parent = nullptr);

    // The media addresses in their order; entries that do not parse as an
    // address with a scheme show nothing and are left out; repeats stay.
    void setEntries(const QStringList& entries);
    const QList<ChatMediaGridItem>& items() const { return m_items; }
    const ChatMediaGridItem& item(int row) const { return m_items[row]; }
    ChatMediaThumbnails& thumbnails() { return m_thumbnails; }

    int rowCount(const QModelIndex& parent = {}) const override;
    // Qt::DecorationRole gives the thumbnail (a QImage) when ready and asks
    // for it otherwise: only cells that are drawn start loads.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void thumbnailChanged(const QUrl& url);

    QStringList m_entries;
    QList<ChatMediaGridItem> m_items;
    QHash<QUrl, QList<int>> m_rowsByUrl;
    mutable ChatMediaThumbnails m_thumbnails;
};

// Paints cells; a thumbnail is cut to its cell's size and rounded corners
// once and kept, so a frame only copies pixels.
class ChatMediaGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QPixmap cellPixmap(const QString& key, const QImage& thumb, const QSize& size, qreal dpr) const;
    mutable QCache<QString, QPixmap> m_cells{16 * 1024}; // KiB
};

// The grid: as tall as its rows (the details screen scrolls as a whole);
// a click or Return on a cell emits itemActivated with its row. Every cell's
// place is worked out from its row and the view's current width alone, when
// it is asked for: nothing is laid out ahead, so no cell can be left where an
// earlier width or an earlier item size put it.
class ChatMediaGridView : public QAbstractItemView {
    Q_OBJECT
public:
    static constexpr int minimumCellWidth = 100;
    static constexpr int cellHeight = 90;
    static constexpr int spacing = 8;

    explicit ChatMediaGridView(QWidget* parent = nullptr);

    // Columns and the width of a grid slot for a viewport width.
    static int columnsFor(int width);
    static int gridWidthFor(int width);
    // The painted cell of a grid slot: the columns share the width less the
    // gaps between them.
    static QRect cellRect(const QRect& gridRect, int viewportWidth);
    // The cell of the item in `row` at a viewport width: row by row from the
    // left, `columnsFor(width)` to a row.
    static QRect cellRectAt(int row, int viewportWidth);
    // The height all rows need at a width.
    static int contentHeightFor(int width, int count);
    void relayout();

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

signals:
    void itemActivated(int row);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override { return 0; }
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override { }
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void reset() override;

private:
    int viewportWidth() const;
};
