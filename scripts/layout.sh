#!/usr/bin/env bash
# Lays out a program directory and starts the reference servers for it.
#   scripts/layout.sh PRESET DATA_DIR   (sourced by run.sh and screenshot.sh; sets BIN and SERVER_PID)
set -euo pipefail
preset=$1
data=$2
BIN=build/$preset/bin
web_port=${ZV_WEB_PORT:-8080}

# deployment data beside the program
cp -r assets/. "$BIN/"

mkdir -p "$data"
"$BIN/zvserver" --data "$data" --web-port "$web_port" > "$data/zvserver.out" 2> "$data/zvserver.log" &
SERVER_PID=$!
for _ in $(seq 1 100); do
  grep -q "web server listening" "$data/zvserver.out" 2>/dev/null && break
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$data/zvserver.log" >&2; echo "zvserver did not start" >&2; exit 1; }
  sleep 0.1
done
base="http://127.0.0.1:$web_port"
# the program starts from the server list this deployment publishes, and checks its version there
mkdir -p "$BIN/Setting"
curl -fsS --max-time 5 "$base/Server.xml" -o "$BIN/Setting/Server.xml"
published=$(curl -fsS --max-time 5 "$base/Version.xml" | sed -n 's/^Version=\([0-9]*\).*/\1/p' | head -n 1)
printf '[Update]\r\nVersionUrl=%s/Version.xml\r\n[Version]\r\nVersion=%s\r\n' "$base" "${published:-0}" > "$BIN/Version.xml"

# Stand-ins for a camera or microphone this machine lacks, unless the caller chose already.
if [[ -z "${ZV_SYNTHETIC_DEVICES+set}" ]]; then
  stand_ins=()
  compgen -G '/dev/video*' > /dev/null || stand_ins+=(camera)
  microphone=no
  if [[ -d /proc/asound ]]; then
    if command -v arecord > /dev/null; then
      # grep reads it all: with pipefail an early exit would fail arecord on a closed pipe
      arecord -l 2> /dev/null | grep '^card' > /dev/null && microphone=yes
    else
      grep -qi 'capture' /proc/asound/pcm 2> /dev/null && microphone=yes
    fi
  fi
  [[ $microphone == yes ]] || stand_ins+=(microphone)
  if ((${#stand_ins[@]})); then
    ZV_SYNTHETIC_DEVICES=$(IFS=,; echo "${stand_ins[*]}")
    export ZV_SYNTHETIC_DEVICES
    case $ZV_SYNTHETIC_DEVICES in
      camera) what="no camera: the client shows a test pattern in its place" ;;
      microphone) what="no microphone: the client sends a tone in its place" ;;
      *) what="no camera and no microphone: the client sends a test pattern and a tone in their place" ;;
    esac
    echo "This machine has $what (ZV_SYNTHETIC_DEVICES=$ZV_SYNTHETIC_DEVICES)."
  fi
fi
