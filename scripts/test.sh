#!/usr/bin/env bash
# The whole test suite: installs what is missing, configures, builds and runs every test.
# Usage: scripts/test.sh [preset]   (debug by default; asan and tsan build with sanitizers)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-debug}
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j2 --timeout 600
