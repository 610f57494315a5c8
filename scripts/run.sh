#!/usr/bin/env bash
# Builds everything and starts what can run so far.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
cat <<TXT

Built into build/release/bin:
  libSorvik.so   the datagram transport library the client and servers speak through

Not yet runnable: the client program (Ombrel) and the reference servers (zvserver) are not built
yet, so there is nothing to start. Run scripts/test.sh to exercise what exists.
TXT
