// The media grid of the conversation details with 2 000 photos and videos:
// filling the model and laying the grid out, one frame of the screen with
// thumbnails in memory, and one frame of scrolling through the grid.

#include "viewmodels/components/RemoteImageSource.h"
#include "views/chat/ChatMediaGrid.h"

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int itemCount = 2000;

// Every address is in the cache; nothing is downloaded.
class CachedSource : public RemoteImageSource {
public:
    CachedSource()
        : m_image(1200, 900, QImage::Format_RGB32)
    {
        m_image.fill(QColor(0x2B, 0x4C, 0x7E));
    }
    std::optional<QImage> cachedImage(const QUrl&) override { return m_image; }
    void saveImage(const QImage&, const QUrl&) override {}
    void download(const QUrl&, QObject*, DownloadCompletion) override {}

private:
    QImage m_image;
};

QStringList entries()
{
    QStringList list;
    list.reserve(itemCount);
    for (int i = 0; i < itemCount; ++i)
        list << (i % 9 == 4 ? QStringLiteral("https://files.bench/o/chat_media%2Fg%2Fclip%1.mp4").arg(i)
                            : QStringLiteral("https://files.bench/o/chat_media%2Fg%2Fbild%1.jpg").arg(i));
    return list;
}

bool accept(const QUrl&)
{
    return true;
}

// The grid inside a scrolling page, as on the details screen.
struct Screen {
    CachedSource source;
    ChatMediaGridModel model;
    QScrollArea scroll;
    ChatMediaGridView* grid = nullptr;

    Screen()
    {
        model.thumbnails().setSource(&source);
        model.thumbnails().setMayLoad(&accept);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        grid = new ChatMediaGridView(page);
        grid->setModel(&model);
        column->addWidget(grid);
        scroll.setWidgetResizable(true);
        scroll.setWidget(page);
        scroll.resize(560, 760);
        model.setEntries(entries());
        scroll.show();
        QApplication::processEvents();
    }
};

void BM_MediaGridFill2000(benchmark::State& state)
{
    Screen screen;
    const QStringList list = entries();
    QStringList other = list;
    other.removeLast();
    bool flip = false;
    for (auto _ : state) {
        screen.model.setEntries(flip ? list : other);
        screen.grid->relayout();
        flip = !flip;
        benchmark::DoNotOptimize(screen.grid->height());
    }
}
BENCHMARK(BM_MediaGridFill2000)->Unit(benchmark::kMicrosecond)->Apply(bench::smokeOnce);

void BM_MediaGridFrame2000(benchmark::State& state)
{
    Screen screen;
    QImage frame(screen.scroll.size(), QImage::Format_ARGB32_Premultiplied);
    // Thumbnails of the first screen loaded before timing.
    for (int i = 0; i < 50; ++i) {
        screen.scroll.render(&frame);
        QApplication::processEvents();
    }
    for (auto _ : state)
        screen.scroll.render(&frame);
}
BENCHMARK(BM_MediaGridFrame2000)->Unit(benchmark::kMicrosecond)->Apply(bench::smokeOnce);

// One frame of scrolling by 60 points, with the thumbnail work that the new
// cells start.
void BM_MediaGridScrollFrame2000(benchmark::State& state)
{
    Screen screen;
    QImage frame(screen.scroll.size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = screen.scroll.verticalScrollBar();
    for (auto _ : state) {
        bar->setValue(bar->value() + 60 > bar->maximum() ? 0 : bar->value() + 60);
        screen.scroll.render(&frame);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_MediaGridScrollFrame2000)->Unit(benchmark::kMicrosecond)->Apply(bench::smokeOnce);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
