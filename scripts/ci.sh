#!/usr/bin/env bash
# What CI runs, cheapest first so that a failure shows early:
#   1. the normal build and every test
#   2. every test under ASan + UBSan (no benchmarks)
#   3. the threaded tests (ctest label "threaded") under TSan
#   4. every fuzz target, FUZZ_SECONDS (60) each from its seed corpus
# Prints the wall and CPU time of each stage at the end (the CPU time says
# what a stage costs on a machine that others share).
set -euo pipefail
cd "$(dirname "$0")/.."
TIMES=$(mktemp)
trap 'rm -f "$TIMES"' EXIT
stage() {
  local name="$1"; shift
  echo "===== $name"
  local TIMEFORMAT="$name: %0R s wall, %0U s user, %0S s system"
  { time "$@" 2>&4; } 4>&2 2>>"$TIMES"
}
stage "build and test" scripts/test.sh
stage "ASan+UBSan" env SANITIZE=address,undefined scripts/test.sh
stage "TSan, threaded tests" env SANITIZE=thread TARGETS=threaded_tests LABEL=threaded scripts/test.sh
stage "fuzz" scripts/fuzz.sh
cat "$TIMES"
echo "total: $SECONDS s"
