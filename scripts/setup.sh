#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Does nothing when everything is already there. Must run as root (or via sudo).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev
  qt6-pdf-dev qt6-multimedia-dev qt6-positioning-dev qt6-websockets-dev
  qt6-httpserver-dev qt6-networkauth-dev
  qt6-image-formats-plugins qt6-qpa-plugins libqt6sql6-sqlite qt6-translations-l10n
  qcoro-qt6-dev
  libsqlite3-dev libsodium-dev libicu-dev libssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-color-emoji fonts-dejavu-core ttf-bitstream-vera
  xvfb xauth desktop-file-utils
  # Qt Multimedia plays videos through GStreamer: without its plugins a
  # picked or posted video cannot be played.
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
