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
