#!/usr/bin/env bash
# Configures and builds the project into build/ (or $BRISVANER_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRISVANER_BUILD_DIR:-$root/build}
jobs=${BRISVANER_JOBS:-$(nproc)}
# Optimised without debug information: debug info made the objects twenty
# times larger and the clean build half again as long. A developer who wants
# it configures their own folder (for example -DCMAKE_BUILD_TYPE=RelWithDebInfo).
# ccache, where the machine has it, serves objects built before (another
# checkout of the same sources included).
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "${launcher[@]}" "$@"
fi
cmake --build "$build" -j "$jobs"
