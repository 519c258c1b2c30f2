#!/usr/bin/env bash
# Sets up the machine, builds the app and starts it. The hosted services run
# embedded in the app, so no server is needed. Without a display, the app runs
# inside a virtual X server (Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
app="${BRISVANER_BUILD_DIR:-$root/build}/src/brisvaner"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x900x24" "$app" "$@"
fi
exec "$app" "$@"
