#!/usr/bin/env bash
# Short libFuzzer runs: builds every harness of the fuzz preset and runs each on a copy of its seed
# corpus (fuzz/corpus/<harness>). Fails when a harness does not build, has no corpus or finds a
# crash; what crashed stays in build/fuzz/fuzz-artifacts/<harness>/.
# Usage: scripts/fuzz.sh [seconds per harness, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
root=$PWD
bin=$root/build/fuzz/bin
started=$SECONDS

cmake --preset fuzz >/dev/null
mapfile -t harnesses <build/fuzz/fuzz/harnesses.txt
# only the harnesses and what they link: the windows of the client are not needed here
nice -n 10 cmake --build --preset fuzz --target fuzzers -- -k 0 >build/fuzz/fuzz-build.log 2>&1 || true

failed=()
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# UBSan only reports unless told to stop, and a report is a finding
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

for h in "${harnesses[@]}"; do
  [[ -n "$h" ]] || continue
  if ! nice -n 10 cmake --build --preset fuzz --target "$h" >"$work/build.log" 2>&1; then
    echo "fuzz: $h does not build:" >&2
    tail -n 30 "$work/build.log" >&2
    failed+=("$h (build)")
    continue
  fi
  if [[ ! -d fuzz/corpus/$h ]]; then
    echo "fuzz: $h has no seed corpus in fuzz/corpus/$h" >&2
    failed+=("$h (no corpus)")
    continue
  fi
  cp -r "fuzz/corpus/$h" "$work/$h"
  artifacts=$root/build/fuzz/fuzz-artifacts/$h
  mkdir -p "$artifacts"
  log=$work/$h.log
  rc=0
  (cd "$work" && timeout $((seconds + 300)) "$bin/$h" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$artifacts/" "$work/$h") >"$log" 2>&1 || rc=$?
  rm -rf "${work:?}/$h"
  if [[ $rc -ne 0 ]]; then
    crash=$(grep -o 'Test unit written to .*' "$log" | tail -n 1 | sed 's/Test unit written to //')
    echo "fuzz: $h FAILED (exit $rc)${crash:+, input: $crash}" >&2
    tail -n 60 "$log" >&2
    failed+=("$h")
    continue
  fi
  runs=$(grep -o 'Done [0-9]* runs' "$log" | tail -n 1 | grep -o '[0-9]*' || echo '?')
  cov=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 | grep -o 'cov: [0-9]* ft: [0-9]*' || echo 'cov: ? ft: ?')
  printf 'fuzz: %-20s %9s runs  %s\n' "$h" "$runs" "$cov"
done

echo "fuzz: ${#harnesses[@]} harnesses, ${seconds} s each, $((SECONDS - started)) s in all"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
