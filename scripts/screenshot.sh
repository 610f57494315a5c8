#!/usr/bin/env bash
# Pictures of the login window, the hall window of demo member 10002 and the room window after it
# entered demo room 1001, on a virtual display:
#   scripts/screenshot.sh [login.png [hall.png [room.png [chat.png]]]]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/login-window.png}")
hall_out=$(realpath -m "${2:-build/hall-window.png}")
room_out=$(realpath -m "${3:-build/room-window.png}")
chat_out=$(realpath -m "${4:-build/room-chat.png}")
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
data=$(mktemp -d)
# the client keeps its user's files in the user's folders: a fresh user for each run
export XDG_CONFIG_HOME="$data/user/config" XDG_DATA_HOME="$data/user/data" XDG_CACHE_HOME="$data/user/cache"
ZV_WEB_PORT=${ZV_WEB_PORT:-18080} source scripts/layout.sh release "$data"
Xvfb :97 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $SERVER_PID $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$data"' EXIT
sleep 1
DISPLAY=:97 ZV_SCREENSHOT="$out" "$BIN/Ombrel" || true
[[ -s "$out" ]] || { echo "no picture was made" >&2; exit 1; }
DISPLAY=:97 "$BIN/hall_shot" "http://127.0.0.1:${ZV_WEB_PORT:-18080}" 10002 vip10002 "$hall_out" "$room_out" "$chat_out" || true
echo "$out"
[[ -s "$hall_out" ]] && echo "$hall_out"
[[ -s "$room_out" ]] && echo "$room_out"
[[ -s "$chat_out" ]] && echo "$chat_out"
