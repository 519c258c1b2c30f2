/*
 * Paints a scrolling list of rows and measures their real heights only as they are needed. Heights
 * begin as estimates or remembered measurements, and m_tops holds their running sums. Before
 * heights or rows change, an Anchor records what is at the top edge, and restore() scrolls back to
 * it afterwards. layoutVisible() measures the rows on screen, sets the scroll range and reports
 * which rows are visible. With a background colour set, repaintChanged() then updates just the
 * areas whose rows changed or moved; without one the whole viewport is repainted.
 */
#include "views/components/PaintedListView.h"

#include <QAbstractItemModel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// A scroll bar that repaints only when what it shows changes. A list that
// grows at its end moves its range on every new row while the handle,
// pinned to the end, stays where it is: a repaint of the tall bar would be
// wasted, and the style's tall gradient fills wait for helper threads.
class SteadyScrollBar : public QScrollBar {
public:
    explicit SteadyScrollBar(Qt::Orientation orientation) : QScrollBar(orientation) { }

    // Range and value set together: the bar compares what it shows once,
    // after both, not in the step between them.
    class Hold {
    public:
        explicit Hold(QScrollBar* bar) : m_bar(dynamic_cast<SteadyScrollBar*>(bar))
        {
            // Holds are counted because they nest: scrollToRow() holds the bar while its
            // layoutVisible() may call restore(), which takes another Hold.
            if (m_bar)
                ++m_bar->m_holds;
        }
        ~Hold()
        {
            // Only the end of the outermost Hold compares, and only if a change was noted
            // meanwhile; the exchange clears that note for the next Hold.
            if (m_bar && --m_bar->m_holds == 0 && std::exchange(m_bar->m_changed, false))
                m_bar->repaintIfChanged();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        SteadyScrollBar* m_bar;
    };

protected:
    // The base class is left out on purpose of the comparison: it would ask for a repaint on every
    // change of range or value.
    void sliderChange(SliderChange) override
    {
        if (m_holds > 0)
            m_changed = true;
        else
            repaintIfChanged();
    }

    void paintEvent(QPaintEvent* event) override
    {
        // Records what is about to be on screen, as the basis for the next comparison.
        m_painted = look();
        QScrollBar::paintEvent(event);
    }

    void changeEvent(QEvent* event) override
    {
        // A new style or palette can alter the picture while the Look stays equal, so the record
        // is dropped and the next change repaints.
        m_painted.reset();
        QScrollBar::changeEvent(event);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        m_painted.reset();
        QScrollBar::resizeEvent(event);
    }

private:
    // Everything about the bar that a change of range or value can make visible: the handle's
    // place, whether either end is reached, and the style state.
    struct Look {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        QStyle::State state;
        bool operator==(const Look&) const = default;
    };

    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return Look {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                     option.sliderPosition <= option.minimum, option.sliderPosition >= option.maximum, option.state};
    }

    void repaintIfChanged()
    {
        if (!m_painted || !(*m_painted == look()))
            update();
    }

    // Empty while it is unknown what the screen shows; repaintIfChanged() then repaints without
    // comparing.
    std::optional<Look> m_painted;
    int m_holds = 0;
    bool m_changed = false;
};

} // namespace

PaintedListView::PaintedListView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));
    verticalScrollBar()->setSingleStep(24);
    viewport()->setAutoFillBackground(false);
    // m_tops has one entry more than there are rows, the last being the total height, so an empty
    // list is a single 0.
    m_tops.assign(1, 0);
}

PaintedListView::~PaintedListView() = default;

void PaintedListView::setRows(PaintedListRows* rows)
{
    m_rows = rows;
    rebuild();
}

void PaintedListView::setBottomAligned(bool aligned)
{
    m_bottomAligned = aligned;
    repaintAll();
}

void PaintedListView::setBackground(std::function<QColor()> color)
{
    m_background = std::move(color);
    // This promises Qt that paintEvent() covers every pixel it is asked for, which holds because
    // it first fills the dirty area with this colour. An empty function withdraws the promise.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, bool(m_background));
    repaintAll();
}

void PaintedListView::setFollowsEnd(bool follows) { m_followsEnd = follows; }

void PaintedListView::setModel(QAbstractItemModel* model)
{
    // Signals of the previous model must no longer reach the list, whose heights are about to
    // follow another one.
    for (const auto& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_model = model;
    if (model) {
        // The anchor has to be taken in the "about to" signals, while heights and scroll value
        // still belong to the same rows.
        auto take = [this] { m_pendingAnchor = anchor(); };
        m_connections << connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, take);
        m_connections << connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                 [this](const QModelIndex&, int first, int last) {
                                     m_pendingAnchor = anchor();
                                     // The keys can be asked for only now; after the removal these
                                     // row numbers stand for other rows.
                                     for (int row = first; m_rows && row <= last; ++row)
                                         m_known.remove(m_rows->rowKey(row));
                                 });
        m_connections << connect(model, &QAbstractItemModel::rowsInserted, this,
                                 [this](const QModelIndex&, int first, int last) { onRowsInserted(first, last); });
        m_connections << connect(model, &QAbstractItemModel::rowsRemoved, this,
                                 [this](const QModelIndex&, int first, int last) { onRowsRemoved(first, last); });
        m_connections << connect(model, &QAbstractItemModel::dataChanged, this,
                                 [this](const QModelIndex& a, const QModelIndex& b) { onDataChanged(a.row(), b.row()); });
        // A reset or a reordering keeps the row under the eye by its key.
        auto before = [this] {
            m_pendingAnchor = anchor();
            m_anchorKey = m_rows && m_pendingAnchor.row >= 0 && m_pendingAnchor.row < rowCount()
                ? m_rows->rowKey(m_pendingAnchor.row)
                : QString();
        };
        m_connections << connect(model, &QAbstractItemModel::modelAboutToBeReset, this, before);
        m_connections << connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, before);
        m_connections << connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, before);
        m_connections << connect(model, &QAbstractItemModel::modelReset, this, &PaintedListView::rebuild);
        m_connections << connect(model, &QAbstractItemModel::layoutChanged, this, &PaintedListView::rebuild);
        m_connections << connect(model, &QAbstractItemModel::rowsMoved, this, &PaintedListView::rebuild);
    }
    // An anchor or key left from the old model must not be looked up in the new one.
    m_pendingAnchor = {};
    m_anchorKey.clear();
    rebuild();
}

// --- Geometry ---------------------------------------------------------------

int PaintedListView::contentWidth() const { return viewport()->width(); }

// m_dirtyFrom is the first row whose height may have changed since the sums were made. Several
// changes may pile up before renewTops() runs, so the smallest row wins.
void PaintedListView::markDirty(int row) { m_dirtyFrom = std::min(m_dirtyFrom, row); }

// Brings the running sums up to date on demand, starting at the first changed row. Heights 10, 20,
// 30 give tops 0, 10, 30, 60; if row 1 grows to 25, m_dirtyFrom is 1 and only the last two become
// 35 and 65.
void PaintedListView::renewTops() const
{
    const int n = int(m_heights.size());
    // The size alone does not tell where rows came or went, so whoever inserts or removes heights
    // must also call markDirty() with the first row affected.
    if (int(m_tops.size()) != n + 1) {
        m_tops.resize(n + 1);
        m_dirtyFrom = std::min(m_dirtyFrom, n);
    }
    if (m_dirtyFrom > n)
        return;
    m_tops[0] = 0;
    for (int i = std::max(0, m_dirtyFrom); i < n; ++i)
        m_tops[i + 1] = m_tops[i] + m_heights[i];
    // A value beyond the last entry means that all sums are current.
    m_dirtyFrom = n + 1;
}

qint64 PaintedListView::top(int row) const
{
    renewTops();
    // The row count itself is a valid argument and yields the total height, which contentHeight()
    // relies on.
    return m_tops[std::clamp(row, 0, int(m_heights.size()))];
}

qint64 PaintedListView::contentHeight() const { return top(int(m_heights.size())); }

int PaintedListView::alignOffset() const
{
    if (!m_bottomAligned)
        return 0;
    // The empty space above the rows of a bottom-aligned list: content of 300 in a viewport of 500
    // starts at 200. It is 0 once the content fills the viewport.
    return int(std::max<qint64>(0, viewport()->height() - contentHeight()));
}

int PaintedListView::heightFor(int row, bool* measured) const
{
    const int width = contentWidth();
    const QString key = m_rows->rowKey(row);
    const auto it = m_known.constFind(key);
    // A remembered height counts only for the same width and the same revision of the row;
    // otherwise the row gets an estimate and *measured tells the caller to measure it later.
    if (it != m_known.constEnd() && it->width == width && it->revision == m_rows->rowRevision(row)) {
        *measured = true;
        return it->height;
    }
    *measured = false;
    return std::max(1, m_rows->estimatedHeight(row, width));
}

bool PaintedListView::measure(int row)
{
    const int width = contentWidth();
    // At least 1, so that the tops strictly increase and rowAt() can assign each position to
    // exactly one row.
    const int height = std::max(1, m_rows->measureHeight(row, width));
    m_known.insert(m_rows->rowKey(row), Known{width, m_rows->rowRevision(row), height});
    m_measured[row] = 1;
    // True is returned only if the height differs from the one in use, since only then do the rows
    // below move and the scroll position need restoring.
    if (m_heights[row] == height)
        return false;
    m_heights[row] = height;
    markDirty(row);
    return true;
}

bool PaintedListView::isMeasured(int row) const
{
    return row >= 0 && row < rowCount() && m_measured[row];
}

int PaintedListView::rowAt(const QPoint& point) const
{
    if (!viewport()->rect().contains(point) || m_heights.empty())
        return -1;
    // From viewport to content coordinates; rowRect() does the reverse, and the two must stay in
    // step.
    const qint64 y = qint64(point.y()) + verticalScrollBar()->value() - alignOffset();
    if (y < 0 || y >= contentHeight())
        return -1;
    renewTops();
    // Finds the first top greater than y; the row before it contains y. With tops 0, 10, 30, 60, y
    // = 29 gives row 1 and y = 30 gives row 2.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return int(it - m_tops.begin()) - 1;
}

QRect PaintedListView::rowRect(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const qint64 y = top(row) - verticalScrollBar()->value() + alignOffset();
    return QRect(0, int(y), contentWidth(), m_heights[row]);
}

bool PaintedListView::isAtEnd() const
{
    const QScrollBar* bar = verticalScrollBar();
    // A list that fits the viewport has the maximum 0, so it counts as being at its end.
    return bar->value() >= bar->maximum();
}

// --- Anchoring ----------------------------------------------------------------

PaintedListView::Anchor PaintedListView::anchor() const
{
    Anchor a;
    const int value = verticalScrollBar()->value();
    a.atEnd = m_followsEnd && isAtEnd();
    a.atStart = m_followsStart && value <= 0;
    if (m_heights.empty())
        return a;
    renewTops();
    // The total height at the end of m_tops is left out of the search, so the last row is the
    // largest result. With tops 0, 10, 30, 60 and a scroll value of 35 the anchor is row 2 with
    // offset 5.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end() - 1, qint64(value));
    a.row = std::clamp(int(it - m_tops.begin()) - 1, 0, rowCount() - 1);
    a.offset = int(value - m_tops[a.row]);
    return a;
}

// Puts the anchored row back where it was after heights have changed. If row 0 grows from 10 to
// 40, the top of row 2 moves from 30 to 60, and an offset of 5 gives the new value 65. Following
// the end or the start takes precedence over the row.
void PaintedListView::restore(const Anchor& a)
{
    const SteadyScrollBar::Hold hold(verticalScrollBar());
    // The range comes first because the bar limits each value to its current range.
    updateRange();
    QScrollBar* bar = verticalScrollBar();
    const bool was = m_inLayout;
    // Setting the value calls scrollContentsBy(), which would start a layout of its own without
    // this flag. The former state is put back afterwards, as restore() also runs inside
    // layoutVisible().
    m_inLayout = true;
    if (a.atEnd)
        bar->setValue(bar->maximum());
    else if (a.atStart)
        bar->setValue(0);
    else if (a.row >= 0 && a.row < rowCount())
        bar->setValue(int(std::clamp<qint64>(top(a.row) + a.offset, 0, bar->maximum())));
    m_inLayout = was;
}

void PaintedListView::updateRange()
{
    QScrollBar* bar = verticalScrollBar();
    const qint64 maximum = std::max<qint64>(0, contentHeight() - viewport()->height());
    // A smaller range can change the scroll value and so scroll the contents; the flag keeps that
    // from starting a layout here.
    const bool was = m_inLayout;
    m_inLayout = true;
    // The sums are 64 bits wide but the bar takes an int, so a very tall list is capped.
    bar->setRange(0, int(std::min<qint64>(maximum, std::numeric_limits<int>::max())));
    bar->setPageStep(viewport()->height());
    m_inLayout = was;
}

// --- Model changes --------------------------------------------------------------

void PaintedListView::rebuild()
{
    // Other rows, or rows in another order: the whole viewport is painted.
    repaintAll();
    // Without a model or without rows the list is simply empty.
    const int n = m_model && m_rows ? m_model->rowCount() : 0;
    m_heights.assign(n, 0);
    m_measured.assign(n, 0);
    for (int row = 0; row < n; ++row) {
        bool measured = false;
        m_heights[row] = heightFor(row, &measured);
        m_measured[row] = measured;
    }
    m_dirtyFrom = 0;
    m_width = contentWidth();
    Anchor a = m_pendingAnchor;
    // The row number belongs to the old order, so it is discarded and the row is searched for by
    // its key.
    a.row = -1;
    if (!m_anchorKey.isEmpty()) {
        for (int row = 0; row < n; ++row) {
            if (m_rows->rowKey(row) == m_anchorKey) {
                a.row = row;
                break;
            }
        }
    }
    // The anchored row is gone, and an offset into it would mean nothing for another one.
    if (a.row < 0)
        a.offset = 0;
    m_anchorKey.clear();
    m_pendingAnchor = {};
    // With neither a row to return to nor an end to follow, the list starts at the top.
    restore(a.row < 0 && !a.atEnd ? Anchor{0, 0, false, true} : a);
    scheduleLayout();
}

void PaintedListView::onRowsInserted(int first, int last)
{
    if (!m_rows)
        return;
    const int count = last - first + 1;
    // Takes over the anchor from rowsAboutToBeInserted and clears it, so that no later change uses
    // it.
    Anchor a = m_pendingAnchor;
    m_pendingAnchor = {};
    std::vector<int> heights(count);
    std::vector<char> measured(count);
    for (int i = 0; i < count; ++i) {
        bool known = false;
        heights[i] = heightFor(first + i, &known);
        measured[i] = known;
    }
    m_heights.insert(m_heights.begin() + first, heights.begin(), heights.end());
    m_measured.insert(m_measured.begin() + first, measured.begin(), measured.end());
    markDirty(first);
    // Rows inserted at or above the anchor push it down: with the anchor at row 4, three rows
    // inserted at 2 make it row 7, and the view stays still.
    if (a.row >= first)
        a.row += count;
    // An opaque list lays out at once (settle): a few rows that arrive at
    // the end of a list that follows it are measured before it scrolls, so
    // that its pixels move once, by the rows' real height.
    constexpr int measuredAtOnce = 8;
    if (m_background && a.atEnd && last == rowCount() - 1 && count <= measuredAtOnce && isVisible())
        for (int row = first; row <= last; ++row)
            if (!m_measured[row])
                measure(row);
    restore(a);
    settle();
}

void PaintedListView::onRowsRemoved(int first, int last)
{
    Anchor a = m_pendingAnchor;
    m_pendingAnchor = {};
    last = std::min(last, rowCount() - 1);
    if (first > last)
        return;
    m_heights.erase(m_heights.begin() + first, m_heights.begin() + last + 1);
    m_measured.erase(m_measured.begin() + first, m_measured.begin() + last + 1);
    markDirty(first);
    // If rows 2 to 4 go, an anchor at row 6 becomes row 3. An anchor that was itself removed moves
    // to the row now in that place, or to the last one, and begins at its top.
    if (a.row > last) {
        a.row -= last - first + 1;
    } else if (a.row >= first) {
        a.row = std::min(first, rowCount() - 1);
        a.offset = 0;
    }
    restore(a);
    settle();
}

void PaintedListView::onDataChanged(int first, int last)
{
    if (!m_rows || first < 0)
        return;
    last = std::min(last, rowCount() - 1);
    // The heights stay in use until the rows are measured again, so changes off screen do not move
    // the list now.
    for (int row = first; row <= last; ++row)
        m_measured[row] = 0;
    settle();
}

void PaintedListView::rowChanged(int row)
{
    if (row < 0 || row >= rowCount() || !m_rows)
        return;
    const QString key = m_rows->rowKey(row);
    // The remembered height goes too, or heightFor() could bring it back if the row's revision is
    // unchanged.
    m_known.remove(key);
    m_measured[row] = 0;
    const QRect rect = rowRect(row);
    if (m_background) {
        // Painted again where it was and where it goes, whatever its stamp.
        const auto shown = m_shown.find(key);
        if (shown != m_shown.end()) {
            viewport()->update(shown->rect);
            // Without its entry the row looks new to repaintChanged(), which then paints it at its
            // current place.
            m_shown.erase(shown);
        }
    }
    // A row off screen is left unmeasured until it is scrolled into view or asked for.
    if (rect.bottom() >= 0 && rect.top() < viewport()->height())
        layoutVisible();
    if (!m_background)
        viewport()->update();
}

void PaintedListView::invalidateAll()
{
    m_known.clear();
    // The current heights remain as guesses, so the list keeps its shape until rows are measured
    // again.
    std::fill(m_measured.begin(), m_measured.end(), 0);
    scheduleLayout();
    repaintAll();
}

void PaintedListView::measureRows(int first, int last)
{
    if (!m_rows || rowCount() == 0)
        return;
    // Callers may ask beyond either end: scrollToRow(0) asks for rows -2 to 2 and gets 0 to 2.
    first = std::max(0, first);
    last = std::min(last, rowCount() - 1);
    const Anchor a = anchor();
    bool changed = false;
    for (int row = first; row <= last; ++row)
        if (!m_measured[row])
            changed |= measure(row);
    if (changed)
        restore(a);
}

// --- Layout and painting -----------------------------------------------------------

void PaintedListView::scheduleLayout()
{
    // Many changes in one turn of the event loop share a single layout.
    if (m_layoutQueued)
        return;
    m_layoutQueued = true;
    // If a layout has run in the meantime, it has cleared the flag and the timer finds nothing to
    // do.
    QTimer::singleShot(0, this, [this] {
        if (m_layoutQueued)
            layoutVisible();
    });
}

void PaintedListView::settle()
{
    if (m_background) {
        // Laid out before the next frame, so that what moved is known when
        // it is painted: a frame painted before its layout would paint only
        // the strip a scroll uncovered.
        layoutVisible();
        return;
    }
    scheduleLayout();
    viewport()->update();
}

void PaintedListView::repaintAll()
{
    // What is on screen no longer counts as known: scrollContentsBy() stops shifting its pixels,
    // and the next repaintChanged() covers the whole viewport.
    m_shownKnown = false;
    viewport()->update();
}

// Compares the visible rows, by key, with those recorded at the last call and updates the areas
// that differ. This needs m_firstVisible and m_lastVisible to be current, and m_shown to have
// moved along with any scrolled pixels.
void PaintedListView::repaintChanged()
{
    if (!m_background || !m_rows)
        return;
    QHash<QString, Shown> now;
    QRegion dirty;
    for (int row = m_firstVisible; row >= 0 && row <= m_lastVisible; ++row) {
        const QString key = m_rows->rowKey(row);
        const Shown shown {m_rows->paintStamp(row), rowRect(row)};
        const auto was = m_shown.constFind(key);
        if (was == m_shown.constEnd()) {
            dirty += shown.rect;
        } else if (was->stamp != shown.stamp || was->rect != shown.rect) {
            // A row that moved leaves its old place behind, so both areas are painted.
            dirty += shown.rect;
            dirty += was->rect;
        }
        now.insert(key, shown);
    }
    // Rows that are no longer visible or no longer exist must be painted over where they last
    // stood.
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it)
        if (!now.contains(it.key()))
            dirty += it->rect;
    m_shown = std::move(now);
    // The colour comes from a function and may differ from the last time; then every pixel is out
    // of date, not just the rows.
    const QColor background = m_background();
    if (background != m_shownBackground) {
        m_shownBackground = background;
        m_shownKnown = false;
    }
    if (!m_shownKnown) {
        m_shownKnown = true;
        dirty = viewport()->rect();
    }
    // A whole frame being painted shows the rows as they are now.
    if (!m_paintsLayout && !dirty.isEmpty())
        viewport()->update(dirty & viewport()->rect());
}

void PaintedListView::layoutVisible()
{
    // Cleared before the early return as well, so that a later change can queue a layout again.
    m_layoutQueued = false;
    if (!m_rows || !m_model || m_inLayout)
        return;
    m_inLayout = true;
    if (m_width != contentWidth()) {
        // Another width: what was measured at the old one is only a guess now.
        const Anchor a = anchor();
        m_width = contentWidth();
        // Rows already measured at this width take that height; the others keep the old one as
        // their guess instead of going back to the estimate.
        for (int row = 0; row < rowCount(); ++row) {
            bool measured = false;
            const int h = heightFor(row, &measured);
            m_measured[row] = measured;
            if (measured)
                m_heights[row] = h;
        }
        m_dirtyFrom = 0;
        restore(a);
    }
    // Measuring visible rows can change what is visible: repeat until it holds.
    for (int pass = 0; pass < 6; ++pass) {
        // Taken anew in each pass, since the restore() of the pass before may have scrolled.
        const Anchor a = anchor();
        const int value = verticalScrollBar()->value() - alignOffset();
        const int height = viewport()->height();
        bool changed = false;
        int row = std::max(0, a.row);
        // Goes from the row at the top edge to the first one starting below the viewport. top()
        // already includes heights measured in this loop, so a row that shrinks lets further rows
        // in.
        for (; row < rowCount() && top(row) < qint64(value) + height; ++row)
            if (!m_measured[row])
                changed |= measure(row);
        // Nothing moved, so the set of visible rows is final. The limit on passes ends the loop
        // even if heights keep shifting.
        if (!changed)
            break;
        restore(a);
    }
    updateRange();
    m_inLayout = false;
    // The visible range must be set first, because repaintChanged() walks through it.
    updateVisible();
    repaintChanged();
}

void PaintedListView::updateVisible(bool onScreen)
{
    int first = -1;
    int last = -1;
    if (rowCount() > 0 && onScreen && isVisible()) {
        const int height = viewport()->height();
        // The rows of a short bottom-aligned list begin at alignOffset(); looking at y = 0 would
        // hit the empty space and find none.
        first = rowAt(QPoint(0, std::max(0, alignOffset())));
        if (first >= 0) {
            last = first;
            while (last + 1 < rowCount() && rowRect(last + 1).top() < height)
                ++last;
        }
    }
    // The signal is sent only when the range differs; -1, -1 stands for nothing visible.
    if (first == m_firstVisible && last == m_lastVisible)
        return;
    m_firstVisible = first;
    m_lastVisible = last;
    emit visibleRowsChanged(first, last);
}

void PaintedListView::paintEvent(QPaintEvent* event)
{
    if (m_layoutQueued || m_width != contentWidth()) {
        // A frame of the whole viewport paints the rows where this layout
        // puts them: a scroll it makes needs no frame of its own.
        m_paintsLayout = event->rect().contains(viewport()->rect());
        layoutVisible();
        m_paintsLayout = false;
    }
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    // The fill comes first and covers the whole dirty area, including the parts without rows.
    if (m_background)
        painter.fillRect(dirty, m_background());
    if (!m_rows)
        return;
    int row = rowAt(QPoint(0, std::max(dirty.top(), alignOffset())));
    for (; row >= 0 && row < rowCount(); ++row) {
        const QRect rect = rowRect(row);
        if (rect.top() > dirty.bottom())
            break;
        // Saving around each row keeps its pen, font or clipping from reaching the next one.
        painter.save();
        m_rows->paintRow(painter, row, rect);
        painter.restore();
    }
}

void PaintedListView::resizeEvent(QResizeEvent* event)
{
    // Read before restore() changes the range, so that a list standing at its old maximum still
    // counts as being at the end.
    const Anchor a = anchor();
    QAbstractScrollArea::resizeEvent(event);
    restore(a);
    repaintAll();
    layoutVisible();
}

void PaintedListView::scrollContentsBy(int, int dy)
{
    if (m_background && m_shownKnown && !m_paintsLayout) {
        // The pixels move with the rows; the uncovered strip is painted.
        viewport()->scroll(0, dy);
        // The recorded places move with the pixels: a value going from 100 to 130 gives dy = -30,
        // and each rect shifts by the same. Otherwise repaintChanged() would take every row for
        // moved.
        for (Shown& shown : m_shown)
            shown.rect.translate(0, dy);
    } else if (!m_paintsLayout) {
        viewport()->update();
    }
    // A scroll made by a running layout is finished by that layout; one from the user needs its
    // own to measure the rows it reveals.
    if (!m_inLayout)
        layoutVisible();
}

void PaintedListView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    repaintAll();
    layoutVisible();
}

void PaintedListView::hideEvent(QHideEvent* event)
{
    QAbstractScrollArea::hideEvent(event);
    // The pixels do not count as known once the list has been hidden, so the next frame is painted
    // in full.
    m_shownKnown = false;
    // Nothing is on screen now: the rows' listeners and parts may go.
    updateVisible(false);
}

void PaintedListView::scrollToRow(int row, ScrollHint hint)
{
    if (row < 0 || row >= rowCount())
        return;
    // The row and two neighbours on each side get real heights before its position is read, so the
    // target does not rest on their estimates.
    measureRows(row - 2, row + 2);
    QScrollBar* bar = verticalScrollBar();
    const SteadyScrollBar::Hold hold(bar);
    const qint64 rowTop = top(row);
    const int h = m_heights[row];
    const int view = viewport()->height();
    qint64 value = bar->value();
    switch (hint) {
    case ScrollHint::PositionAtTop: value = rowTop; break;
    case ScrollHint::PositionAtBottom: value = rowTop + h - view; break;
    // A row at 600 with height 40 in a viewport of 500 gives 600 + 20 - 250 = 370, which puts its
    // middle in the middle of the view.
    case ScrollHint::PositionAtCenter: value = rowTop + h / 2 - view / 2; break;
    case ScrollHint::EnsureVisible:
        // Scrolls as little as possible, and not at all if the row is fully visible. For a row
        // taller than the viewport, the minimum below picks its top, so its beginning is what
        // shows.
        if (rowTop < value)
            value = rowTop;
        else if (rowTop + h > value + view)
            value = std::min(rowTop, rowTop + h - view);
        break;
    }
    updateRange();
    // Rows near either end cannot always reach the wished position, so the value is limited to the
    // range just set.
    bar->setValue(int(std::clamp<qint64>(value, 0, bar->maximum())));
    layoutVisible();
}

void PaintedListView::scrollToEnd()
{
    // Measuring the last eight rows first makes the maximum rest on their real heights; in a
    // shorter list the range is cut to the rows there are.
    measureRows(rowCount() - 8, rowCount() - 1);
    const SteadyScrollBar::Hold hold(verticalScrollBar());
    updateRange();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    layoutVisible();
}
