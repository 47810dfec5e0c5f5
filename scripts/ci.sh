#!/usr/bin/env bash
# What CI runs, cheapest first so that a failure shows early:
#   1. the normal build and every test
#   2. every test under ASan + UBSan (no benchmarks)
#   3. the threaded tests (ctest label "threaded") under TSan
#   4. every fuzz target, FUZZ_SECONDS (60) each from its seed corpus
# Prints the time of each stage at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
times=()
stage() {
  local name="$1"; shift
  local start=$SECONDS
  echo "===== $name"
  "$@"
  times+=("$name: $((SECONDS - start)) s")
}
stage "build and test" scripts/test.sh
stage "ASan+UBSan" env SANITIZE=address,undefined scripts/test.sh
stage "TSan, threaded tests" env SANITIZE=thread TARGETS=threaded_tests LABEL=threaded scripts/test.sh
stage "fuzz" scripts/fuzz.sh
printf '%s\n' "${times[@]}" "total: $SECONDS s"
