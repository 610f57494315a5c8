#!/usr/bin/env bash
# Builds everything and starts what can run so far.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
cat <<TXT

Built into build/release/bin. The client program (Ombrel) is not built yet, so only the reference
servers start now: chat 127.0.0.1:8190, hall 127.0.0.1:3000, data in ./zvdata (Ctrl-C stops them).
TXT
exec build/release/bin/zvserver --data zvdata
