// The painted list of the feed and the chat on its own: one row added at the
// end of a list of 1 000, 10 000 or 100 000 rows (the list follows its end)
// until the frame is painted, and one row added above the rows on screen.
// Rows are measured and painted by a cheap stand-in, so the figures are the
// list's own cost.
#include "BenchSupport.h"
#include "views/components/PaintedListView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QStringListModel>

namespace {

class Rows : public PaintedListRows {
public:
    explicit Rows(QStringListModel& model)
        : m_model(model)
    {
    }
    QString rowKey(int row) const override { return m_model.index(row).data().toString(); }
    int estimatedHeight(int row, int) const override { return 40 + (row % 5) * 6; }
    int measureHeight(int row, int) override { return 44 + (row % 7) * 5; }
    void paintRow(QPainter& painter, int row, const QRect& rect) override
    {
        painter.fillRect(rect.adjusted(8, 2, -8, -2), row % 2 ? Qt::lightGray : Qt::gray);
    }

private:
    QStringListModel& m_model;
};

struct List {
    QStringListModel model;
    Rows rows {model};
    PaintedListView view;

    explicit List(int size)
    {
        QStringList keys;
        keys.reserve(size);
        for (int i = 0; i < size; ++i)
            keys << QStringLiteral("r%1").arg(i);
        model.setStringList(keys);
        view.setFollowsEnd(true);
        view.setBottomAligned(true);
        view.setRows(&rows);
        view.setModel(&model);
        view.resize(900, 700);
        view.show();
        view.scrollToEnd();
        QCoreApplication::processEvents();
    }
};

void paintFrame(QWidget& widget)
{
    QPixmap frame(widget.size());
    widget.render(&frame);
    benchmark::DoNotOptimize(frame);
}

void BM_RowAddedAtTheEnd(benchmark::State& state)
{
    List list(int(state.range(0)));
    int next = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const int row = list.model.rowCount();
        list.model.insertRows(row, 1);
        list.model.setData(list.model.index(row), QStringLiteral("n%1").arg(next++));
        list.view.layoutVisible();
        paintFrame(list.view);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_RowAddedAtTheEnd)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200)->Apply(bench::smokeOnce);

void BM_RowAddedAboveTheRowsOnScreen(benchmark::State& state)
{
    List list(int(state.range(0)));
    list.view.scrollToRow(list.model.rowCount() / 2, PaintedListView::ScrollHint::PositionAtTop);
    int next = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        list.model.insertRows(10, 1);
        list.model.setData(list.model.index(10), QStringLiteral("a%1").arg(next++));
        list.view.layoutVisible();
        paintFrame(list.view);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_RowAddedAboveTheRowsOnScreen)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200)->Apply(bench::smokeOnce);

} // namespace

int main(int argc, char** argv)
{
    bench::prepareScreens();
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
