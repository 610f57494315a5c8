#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need; only what is missing.
set -euo pipefail

PACKAGES=(
  # tool chain
  g++ cmake ninja-build pkg-config ccache clang clang-format libclang-rt-14-dev openssl curl
  # libraries
  libssl-dev libenet-dev libpugixml-dev qt6-base-dev libsqlite3-dev libpq-dev
  qt6-webengine-dev libgl-dev libcurl4-openssl-dev libcpp-httplib-dev libmicrohttpd-dev
  # windows: a CJK font, and a virtual display for window tests and screenshots
  fonts-wqy-microhei xvfb xauth
  # Qt's own texts (standard buttons of message boxes) in Chinese
  qt6-translations-l10n
  libvpx-dev libyuv-dev libvorbis-dev libogg-dev libkissfft-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools libboost-thread-dev libasound2-dev
  libpulse-dev
  # tests and benchmarks; the PostgreSQL server only for the tests of the several-hosts mode, tshark
  # only for the test of the Wireshark dissector
  libgtest-dev libgmock-dev libbenchmark-dev postgresql tshark
  # the whole-program tests: a session bus with the accessibility bus to drive the windows, sound to
  # the user's sound server, and a recorder of its output
  dbus-daemon at-spi2-core libatspi2.0-dev gstreamer1.0-pulseaudio pulseaudio-utils xdotool
)
# a private sound server for the sound-control library's tests; not where PipeWire serves in its place
[[ $(dpkg-query -W -f='${Status}' pipewire-pulse 2>/dev/null || true) == "install ok installed" ]] ||
  PACKAGES+=(pulseaudio)

# Node.js brings npm, which fetches the Flash player files below; a Node.js installed another way
# (with its own npm) is kept.
command -v npm >/dev/null || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

SUDO=()
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
    SUDO=(sudo)
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  echo "wireshark-common wireshark-common/install-setuid boolean false" | "${SUDO[@]}" debconf-set-selections
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Flash player files at the version pinned in the lock file (checked against its digest), kept in
# the source tree for the build to lay into the program directory; fetched again only when the pin moves.
flash="$(cd "$(dirname "$0")/.." && pwd)/players/flash"
want=$(node -p "require('$flash/package-lock.json').packages['node_modules/@ruffle-rs/ruffle'].version")
have=$(node -p "require('$flash/node_modules/@ruffle-rs/ruffle/package.json').version" 2>/dev/null || true)
if [[ "$have" != "$want" ]]; then
  echo "setup: fetching the Flash player files (@ruffle-rs/ruffle $want)"
  npm ci --prefix "$flash" --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null
fi
