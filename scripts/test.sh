#!/usr/bin/env bash
# The whole test suite: installs what is missing, configures, builds and runs every test.
# Usage: scripts/test.sh [preset]   (debug by default; asan and tsan build with sanitizers)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-debug}
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
# two client programs on two shared cores can miss a step's wait when everything else runs too; a
# whole-program test that fails is run once more, alone, and its first failure stays in the log
ctest --preset "$preset" -j2 --timeout 600 -LE e2e
ctest --preset "$preset" --timeout 600 -L e2e --repeat until-pass:2
