#!/usr/bin/env bash
# Sets up the machine, builds everything (the benchmarks too) and runs all
# tests without a display. ctest runs every benchmark once on small data, so
# a benchmark that no longer builds or runs fails here (no figure is judged).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRISVANER_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DBRISVANER_BUILD_BENCH=ON >/dev/null
fi
bash "$root/scripts/build.sh" -DBRISVANER_BUILD_BENCH=ON
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$(nproc)"
