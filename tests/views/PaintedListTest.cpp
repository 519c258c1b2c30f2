#include "views/components/PaintedListView.h"

#include "TestSupport.h"

#include <QHash>
#include <QScrollBar>
#include <QStringListModel>

#include <gtest/gtest.h>

using testing_support::drainEvents;

namespace {

// Rows whose real height is known only when measured: every row guesses 50.
class Rows : public PaintedListRows {
public:
    explicit Rows(QStringListModel& model)
        : m_model(model)
    {
    }
    QString rowKey(int row) const override { return m_model.index(row).data().toString(); }
    int estimatedHeight(int, int) const override { return 50; }
    int measureHeight(int row, int) override
    {
        measured << rowKey(row);
        return heights.value(rowKey(row), 80);
    }
    void paintRow(QPainter&, int, const QRect&) override {}

    QHash<QString, int> heights;
    QStringList measured;

private:
    QStringListModel& m_model;
};

QStringList keys(int first, int count)
{
    QStringList out;
    for (int i = first; i < first + count; ++i)
        out << QString("r%1").arg(i);
    return out;
}

struct Fixture {
    QStringListModel model;
    Rows rows {model};
    PaintedListView list;

    explicit Fixture(int count)
    {
        model.setStringList(keys(1000, count));
        list.setRows(&rows);
        list.setModel(&model);
        list.resize(400, 600);
        list.show();
        drainEvents();
    }
    int rowOf(const QString& key) const { return int(model.stringList().indexOf(key)); }
};

} // namespace

TEST(PaintedListTest, MeasuresOnlyWhatComesOnScreen)
{
    Fixture f(10000);
    // 600 px of 80 px rows: eight rows measured, nowhere near ten thousand.
    EXPECT_LE(f.rows.measured.size(), 10);
    EXPECT_TRUE(f.list.isMeasured(0));
    EXPECT_FALSE(f.list.isMeasured(5000));
    f.list.scrollToRow(5000, PaintedListView::ScrollHint::PositionAtTop);
    EXPECT_TRUE(f.list.isMeasured(5000));
    EXPECT_EQ(f.list.rowRect(5000).top(), 0);
    EXPECT_LE(f.rows.measured.size(), 30);
}

TEST(PaintedListTest, RowsInsertedOrMeasuredAboveKeepTheVisibleRowInPlace)
{
    Fixture f(200);
    f.list.scrollToRow(100, PaintedListView::ScrollHint::PositionAtTop);
    f.list.verticalScrollBar()->setValue(f.list.verticalScrollBar()->value() + 17);
    drainEvents();
    const QString key = f.rows.rowKey(100);
    const int top = f.list.rowRect(100).top();
    ASSERT_EQ(top, -17);

    // Inserted above: the row read moves down in the list, not on screen.
    f.model.insertRows(0, 5);
    for (int i = 0; i < 5; ++i)
        f.model.setData(f.model.index(i), QString("neu%1").arg(i));
    EXPECT_EQ(f.list.rowRect(f.rowOf(key)).top(), top);
    // Removed above.
    f.model.removeRows(10, 3);
    EXPECT_EQ(f.list.rowRect(f.rowOf(key)).top(), top);
    // Rows above measured taller than their guess.
    f.list.measureRows(0, f.rowOf(key) - 1);
    EXPECT_EQ(f.list.rowRect(f.rowOf(key)).top(), top);
    // A row above that grows.
    f.rows.heights.insert(f.rows.rowKey(3), 300);
    f.list.rowChanged(3);
    f.list.measureRows(3, 3);
    EXPECT_EQ(f.list.rowRect(f.rowOf(key)).top(), top);
    // A reset with the same rows keeps it by key.
    f.model.setStringList(f.model.stringList());
    drainEvents();
    EXPECT_EQ(f.list.rowRect(f.rowOf(key)).top(), top);
}

TEST(PaintedListTest, AListThatFollowsItsEndStaysThereAndAShortOneSitsAtTheBottom)
{
    Fixture f(3);
    f.list.setFollowsEnd(true);
    f.list.setBottomAligned(true);
    f.list.layoutVisible();
    // Three rows of 80 next to the lower edge.
    EXPECT_EQ(f.list.rowRect(2).bottom(), f.list.viewport()->height() - 1);
    EXPECT_EQ(f.list.rowRect(0).top(), f.list.viewport()->height() - 240);

    f.model.setStringList(keys(0, 100));
    f.list.scrollToEnd();
    drainEvents(); // the scroll bar came and took its width
    EXPECT_TRUE(f.list.isAtEnd());
    const int measured = int(f.rows.measured.size());
    f.model.insertRows(100, 1);
    f.model.setData(f.model.index(100), QString("neu"));
    drainEvents();
    EXPECT_TRUE(f.list.isAtEnd());
    EXPECT_EQ(f.list.rowRect(100).bottom(), f.list.viewport()->height() - 1);
    // The new row is the only one measured for it.
    EXPECT_EQ(f.rows.measured.mid(measured), QStringList {"neu"});
}

namespace {

// Whether a widget was painted since the flag was cleared.
struct PaintSeen : QObject {
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

} // namespace

TEST(PaintedListTest, TheScrollBarRepaintsWhenItsHandleMovesAndOnlyThen)
{
    Fixture f(2000);
    f.list.setFollowsEnd(true);
    f.list.scrollToEnd();
    drainEvents();
    QScrollBar* bar = f.list.verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    PaintSeen seen;
    bar->installEventFilter(&seen);

    // A row arriving at the end of a long list leaves the handle where it is.
    f.model.insertRows(2000, 1);
    f.model.setData(f.model.index(2000), QString("neu"));
    drainEvents();
    EXPECT_TRUE(f.list.isAtEnd());
    EXPECT_FALSE(seen.painted);

    // Moving to the middle moves the handle: the bar shows it there.
    f.list.scrollToRow(1000, PaintedListView::ScrollHint::PositionAtTop);
    drainEvents();
    EXPECT_TRUE(seen.painted);
    seen.painted = false;
    // Rows going away shorten the range: the handle grows and moves.
    f.model.removeRows(1100, 901);
    drainEvents();
    EXPECT_TRUE(seen.painted);
}
