#!/usr/bin/env bash
# The glass-to-glass benchmark in one command: installs what is missing, builds the release preset and
# runs bench/g2g_bench (1 publisher + 1 viewer, then 1 publisher + 4 viewers, 60 s each, 320*240 at 15
# pictures a second). Run it on an otherwise idle machine: other work skews every figure.
# Usage: scripts/g2g-bench.sh [--viewers 1,4] [--seconds 60] [--idle-seconds 20] [--size 2] [--rate 15]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target g2g_bench
exec build/release/bin/g2g_bench "$@"
