#pragma once

// A scrolling list whose rows are painted, not widgets, for lists that grow
// without bound (the feed, a chat room).
//
// The list keeps one height per row. A row it has not measured yet gets the
// estimate its rows object gives; rows are measured only when they come on
// screen (or when a caller asks for a range), and each measured height is
// remembered per row key and width, so a row that returns, or a list built
// again with the same rows, is not measured twice. Row tops are prefix sums
// renewed from the first row that changed, so a row added at the end, or a
// row whose height changed, costs what that row costs.
//
// The row under the reader's eye stays still: when rows are inserted or
// removed above it, or rows above it turn out taller or shorter than
// estimated, the scroll position moves by the same amount. A list that
// follows its end (a chat) stays at the end when it was there. A list that is
// bottom-aligned draws a short content next to its lower edge.
//
// A list given a background of its own is opaque: when it scrolls, the
// pixels on screen move and only the uncovered strip is painted, and a change
// paints again only the rows whose look (their paint stamp) or place changed.

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QPointer>

#include <functional>
#include <vector>

class QAbstractItemModel;

// What a painted list asks of its rows; rows are those of the list's model.
class PaintedListRows {
public:
    virtual ~PaintedListRows() = default;
    // A stable key for the row's content (a message or post id).
    virtual QString rowKey(int row) const = 0;
    // Changes when the row's content changed in a way that alters its height.
    virtual quint64 rowRevision(int row) const { Q_UNUSED(row); return 0; }
    // A cheap guess of the row's height at `width`.
    virtual int estimatedHeight(int row, int width) const = 0;
    // The row's real height at `width`.
    virtual int measureHeight(int row, int width) = 0;
    // Changes whenever what the row paints changes (read by lists with a
    // background of their own, which paint only changed rows again).
    virtual quint64 paintStamp(int row) const { return rowRevision(row); }
    // Paints the row into `rect` (viewport coordinates).
    virtual void paintRow(QPainter& painter, int row, const QRect& rect) = 0;
};

class PaintedListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class ScrollHint { EnsureVisible, PositionAtTop, PositionAtCenter, PositionAtBottom };

    explicit PaintedListView(QWidget* parent = nullptr);
    ~PaintedListView() override;

    void setModel(QAbstractItemModel* model);
    QAbstractItemModel* model() const { return m_model; }
    void setRows(PaintedListRows* rows);

    // Short contents sit at the bottom of the viewport.
    void setBottomAligned(bool aligned);
    // At the end, the list stays at the end when rows are added or grow.
    void setFollowsEnd(bool follows);
    // At the start, the list stays at the start when rows are added above.
    void setFollowsStart(bool follows) { m_followsStart = follows; }
    // The list fills its background with `color()` itself (see above).
    void setBackground(std::function<QColor()> color);

    int rowCount() const { return int(m_heights.size()); }
    // The row at a viewport position, -1 when none.
    int rowAt(const QPoint& point) const;
    // The row's rectangle in viewport coordinates (possibly off screen).
    QRect rowRect(int row) const;
    // The rows on screen, first and last; {-1, -1} when none.
    QPair<int, int> visibleRows() const { return {m_firstVisible, m_lastVisible}; }
    bool isAtEnd() const;
    bool isMeasured(int row) const;

    void scrollToRow(int row, ScrollHint hint = ScrollHint::EnsureVisible);
    void scrollToEnd();

    // The row's content changed its size or look: measured again (at once
    // when on screen) and painted again.
    void rowChanged(int row);
    // Every height is stale (appearance, fonts): measured again as needed.
    void invalidateAll();
    // Measures rows first..last now (clamped); the row on screen stays still.
    void measureRows(int first, int last);
    // Lays the visible rows out now (normally done before painting).
    void layoutVisible();

signals:
    // The rows on screen changed: rows first..last are shown ({-1, -1}: none).
    void visibleRowsChanged(int first, int last);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Anchor {
        int row = -1;
        int offset = 0; // scroll position minus the row's top
        bool atEnd = false;
        bool atStart = false;
    };
    struct Known {
        int width = 0;
        quint64 revision = 0;
        int height = 0;
    };

    int contentWidth() const;
    qint64 top(int row) const;
    qint64 contentHeight() const;
    int alignOffset() const;
    void renewTops() const;
    void markDirty(int row);
    int heightFor(int row, bool* measured) const;
    bool measure(int row);
    Anchor anchor() const;
    void restore(const Anchor& anchor);
    void updateRange();
    void updateVisible(bool onScreen = true);
    void rebuild();
    void scheduleLayout();
    // After a model change: laid out and painted again as needed.
    void settle();
    // Asks for the rows whose look or place differs from what is on screen.
    void repaintChanged();
    void repaintAll();

    void onRowsInserted(int first, int last);
    void onRowsRemoved(int first, int last);
    void onDataChanged(int first, int last);

    QPointer<QAbstractItemModel> m_model;
    PaintedListRows* m_rows = nullptr;
    bool m_bottomAligned = false;
    bool m_followsEnd = false;
    bool m_followsStart = false;
    QString m_anchorKey;
    bool m_layoutQueued = false;
    bool m_inLayout = false;
    bool m_paintsLayout = false; // a full frame is being painted after its layout
    int m_width = -1;

    std::vector<int> m_heights;
    std::vector<char> m_measured;
    mutable std::vector<qint64> m_tops; // m_tops[i] = top of row i; size rows + 1
    mutable int m_dirtyFrom = 0;
    QHash<QString, Known> m_known;
    Anchor m_pendingAnchor; // taken before a model change
    int m_firstVisible = -1;
    int m_lastVisible = -1;
    QList<QMetaObject::Connection> m_connections;
    // With a background of its own: the rows on screen as their pixels are
    // (or will be, once the asked-for paint ran), in viewport coordinates.
    struct Shown {
        quint64 stamp = 0;
        QRect rect;
    };
    std::function<QColor()> m_background;
    QHash<QString, Shown> m_shown;
    QColor m_shownBackground;
    bool m_shownKnown = false;
};
