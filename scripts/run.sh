#!/usr/bin/env bash
# The whole job: set-up, build, a program directory with its deployment data, the reference servers
# on loopback with the demo community, and the client pointed at them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  cat >&2 <<TXT
No display: the client needs a desktop session (X11 or Wayland). Run this command from a terminal
of your desktop, or start the servers alone with
  build/release/bin/zvserver --data zvdata
and the client with build/release/bin/Ombrel on a machine with a display.
TXT
  exit 2
fi

source scripts/layout.sh release zvdata
trap 'kill $SERVER_PID 2>/dev/null; wait $SERVER_PID 2>/dev/null || true' EXIT
cat <<TXT
Reference servers running (data in ./zvdata, log in zvdata/zvserver.log). Demo members:
  10001 / admin10001, 10002 / vip10002, 10003 / user10003 (or log in as a guest).
TXT
"$BIN/Ombrel"
