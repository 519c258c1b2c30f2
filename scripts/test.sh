#!/usr/bin/env bash
# Sets up the machine, builds everything and runs all tests without a display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
cd "${BRISVANER_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j "$(nproc)"
