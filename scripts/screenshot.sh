#!/usr/bin/env bash
# Pictures of the login window, the hall window of demo member 10002 and the room window after it
# entered demo room 1001 (with a line said, then with other members present), on a virtual display:
#   scripts/screenshot.sh [login.png [hall.png [room.png [chat.png [members.png [menu.png [settings.png [fireworks.png]]]]]]]]
# (10002 owns room 1001: the menu is the owner's member menu on 10003, then the room settings dialog)
# Every picture is taken twice: at 100 % on a 1280x800 screen, and at 200 % (QT_SCALE_FACTOR=2) on a
# 2560x1600 screen as NAME-200.png beside it.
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
trap 'kill $SERVER_PID ${xvfb:-} 2>/dev/null; wait 2>/dev/null; rm -rf "$data"' EXIT
web="http://127.0.0.1:${ZV_WEB_PORT:-18080}"
# other members in the room: a crowned king, stars, a basic member
"$BIN/zvserver" account add --id 10005 --password pw10005 --nick 星光 --group 5 --week-star 3 --data "$data" >/dev/null
"$BIN/zvserver" account add --id 10006 --password pw10006 --nick 月亮姐姐 --group 15 --data "$data" >/dev/null
"$BIN/zvserver" account add --id 10007 --password pw10007 --nick 城主大人 --group 4 --data "$data" >/dev/null
"$BIN/zvserver" room castle --id 1001 --king 10007 --amount 88888 --data "$data" >/dev/null
dialogs_dir=$(dirname "$hall_out")

# shoot DISPLAY SCREEN SCALE SUFFIX: every picture on a virtual display of its own at one scale
shoot() {
  local display=$1 screen=$2 scale=$3 sfx=$4
  at() { echo "${1%.png}$sfx.png"; }
  Xvfb "$display" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  export DISPLAY=$display QT_SCALE_FACTOR=$scale
  ZV_SCREENSHOT="$(at "$out")" "$BIN/Ombrel" || true
  [[ -s "$(at "$out")" ]] || { echo "no picture was made" >&2; exit 1; }
  local others=()
  for who in "10003 user10003" "10005 pw10005" "10006 pw10006" "10007 pw10007"; do
    set -- $who
    ZV_SHOT_STAY_MS=45000 "$BIN/hall_shot" "$web" "$1" "$2" - - >/dev/null 2>&1 &
    others+=($!)
  done
  # the options window, the safe box and the room-password prompt of the same member, beside the hall picture
  ZV_SHOT_DIALOGS="$dialogs_dir" ZV_SHOT_SUFFIX="$sfx" "$BIN/hall_shot" "$web" 10002 vip10002 - >/dev/null 2>&1 || true
  "$BIN/hall_shot" "$web" 10002 vip10002 "$(at "$hall_out")" "$(at "$room_out")" "$(at "$chat_out")" \
    "$(at "$members_out")" "$(at "$menu_out")" "$(at "$settings_out")" "$(at "$fireworks_out")" || true
  kill "${others[@]}" 2>/dev/null || true
  wait "${others[@]}" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  unset DISPLAY QT_SCALE_FACTOR
}
shoot :97 1280x800 1 ""
shoot :98 2560x1600 2 -200

for f in "$out" "$hall_out" "$room_out" "$chat_out" "$members_out" "$menu_out" "$settings_out" "$fireworks_out" \
  "$dialogs_dir/options.png" "$dialogs_dir/safe-box.png" "$dialogs_dir/room-password.png"; do
  for g in "$f" "${f%.png}-200.png"; do
    [[ -s "$g" ]] && echo "$g"
  done
done
