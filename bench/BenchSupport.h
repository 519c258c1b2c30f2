#pragma once

// Shared by the benchmarks. A smoke run (BRISVANER_BENCH_SMOKE set, as the
// test suite runs every benchmark) does each benchmark once on small data:
// it proves that the benchmark still builds and runs, no figure is judged.

#include <benchmark/benchmark.h>

#include <QtGlobal>

#include <algorithm>
#include <cstdint>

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

} // namespace bench
