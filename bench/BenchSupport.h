#pragma once

// Shared by the benchmarks. A smoke run (BRISVANER_BENCH_SMOKE set, as the
// test suite runs every benchmark) does each benchmark once on small data:
// it proves that the benchmark still builds and runs, no figure is judged.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

namespace bench {

inline bool smokeRun()
{
    static const bool on = qEnvironmentVariableIsSet("BRISVANER_BENCH_SMOKE");
    return on;
}

// A data size: the given one, a small one in a smoke run.
inline int64_t sized(int64_t n)
{
    return smokeRun() ? std::min<int64_t>(n, 300) : n;
}

// Ends a benchmark's settings: one iteration in a smoke run.
inline void smokeOnce(benchmark::internal::Benchmark* b)
{
    if (smokeRun())
        b->Iterations(1);
}

// A benchmark of screens renders offscreen (unless a display is named) and
// keeps its files in the test folders. Called before the application object.
inline void prepareScreens()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
}

// Runs the event loop until `done` holds; false when it still does not
// after `limit` (a message that never comes fails the benchmark instead of
// letting it wait for ever).
inline bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120))
{
    if (done())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QTimer tick; // wakes the wait below now and then to look at the clock
    tick.start(100);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// As waitUntil; a wait that runs out ends the whole run with `what` (for
// helpers that have no benchmark state to fail).
inline void waitOrEnd(const std::function<bool()>& done, const char* what)
{
    if (!waitUntil(done))
        qFatal("Benchmark stopped: %s", what);
}

// Runs the benchmarks the command line selects.
inline int runBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
