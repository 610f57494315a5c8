#!/usr/bin/env bash
# Pictures of the login window, the hall window of demo member 10002 and the room window after it
# entered demo room 1001 (with a line said, then with other members present), on a virtual display:
#   scripts/screenshot.sh [login.png [hall.png [room.png [chat.png [members.png [menu.png [settings.png [fireworks.png]]]]]]]]
# (10002 owns room 1001: the menu is the owner's member menu on 10003, then the room settings dialog)
# ZV_SHOT_PRESET picks the build (release by default).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/login-window.png}")
hall_out=$(realpath -m "${2:-build/hall-window.png}")
room_out=$(realpath -m "${3:-build/room-window.png}")
chat_out=$(realpath -m "${4:-build/room-chat.png}")
members_out=$(realpath -m "${5:-build/room-members.png}")
menu_out=$(realpath -m "${6:-build/room-member-menu.png}")
settings_out=$(realpath -m "${7:-build/room-settings.png}")
fireworks_out=$(realpath -m "${8:-build/fireworks.png}")
preset=${ZV_SHOT_PRESET:-release}
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
data=$(mktemp -d)
# the client keeps its user's files in the user's folders: a fresh user for each run
export XDG_CONFIG_HOME="$data/user/config" XDG_DATA_HOME="$data/user/data" XDG_CACHE_HOME="$data/user/cache"
ZV_WEB_PORT=${ZV_WEB_PORT:-18080} source scripts/layout.sh "$preset" "$data"
Xvfb :97 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $SERVER_PID $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$data"' EXIT
sleep 1
DISPLAY=:97 ZV_SCREENSHOT="$out" "$BIN/Ombrel" || true
[[ -s "$out" ]] || { echo "no picture was made" >&2; exit 1; }
# other members in the room: a crowned king, stars, a basic member
web="http://127.0.0.1:${ZV_WEB_PORT:-18080}"
"$BIN/zvserver" account add --id 10005 --password pw10005 --nick 星光 --group 5 --week-star 3 --data "$data" >/dev/null
"$BIN/zvserver" account add --id 10006 --password pw10006 --nick 月亮姐姐 --group 15 --data "$data" >/dev/null
"$BIN/zvserver" account add --id 10007 --password pw10007 --nick 城主大人 --group 4 --data "$data" >/dev/null
"$BIN/zvserver" room castle --id 1001 --king 10007 --amount 88888 --data "$data" >/dev/null
others=()
for who in "10003 user10003" "10005 pw10005" "10006 pw10006" "10007 pw10007"; do
  set -- $who
  DISPLAY=:97 ZV_SHOT_STAY_MS=45000 "$BIN/hall_shot" "$web" "$1" "$2" - - >/dev/null 2>&1 &
  others+=($!)
done
# the options window and the safe box of the same member, beside the hall picture
dialogs_dir=$(dirname "$hall_out")
DISPLAY=:97 ZV_SHOT_DIALOGS="$dialogs_dir" "$BIN/hall_shot" "$web" 10002 vip10002 - >/dev/null 2>&1 || true
DISPLAY=:97 "$BIN/hall_shot" "$web" 10002 vip10002 "$hall_out" "$room_out" "$chat_out" "$members_out" "$menu_out" "$settings_out" "$fireworks_out" || true
kill "${others[@]}" 2>/dev/null || true
echo "$out"
[[ -s "$hall_out" ]] && echo "$hall_out"
[[ -s "$room_out" ]] && echo "$room_out"
[[ -s "$chat_out" ]] && echo "$chat_out"
[[ -s "$members_out" ]] && echo "$members_out"
[[ -s "$menu_out" ]] && echo "$menu_out"
[[ -s "$settings_out" ]] && echo "$settings_out"
[[ -s "$fireworks_out" ]] && echo "$fireworks_out"
[[ -s "$dialogs_dir/options.png" ]] && echo "$dialogs_dir/options.png"
[[ -s "$dialogs_dir/safe-box.png" ]] && echo "$dialogs_dir/safe-box.png"
