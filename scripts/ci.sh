#!/usr/bin/env bash
# What CI runs, cheapest first so that a failure shows early:
#   test  the normal build and every test (scripts/test.sh)
#   bench every benchmark once, briefly, on the normal build (scripts/bench.sh
#         --brief; after "test" or another normal build): none may stop
#         building or running unnoticed
#   asan  every test under ASan + UBSan (no benchmarks), except the packaging
#         tests (label "package"): they check the package's contents and
#         install, which the normal stage has done, not our code's memory
#   tsan  the threaded tests (ctest label "threaded") under TSan, two at a
#         time: under TSan they keep the cores busy, and their time-outs hold
#   fuzz  every fuzz target, FUZZ_SECONDS (60) each from its seed corpus, as
#         many at once as there are cores
#   scripts/ci.sh              all five, in that order
#   scripts/ci.sh asan tsan    only those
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
STAGES=("$@")
((${#STAGES[@]})) || STAGES=(test bench asan tsan fuzz)
for name in "${STAGES[@]}"; do
  case "$name" in
    test) stage "build and test" scripts/test.sh ;;
    bench) stage "benchmarks, brief" scripts/bench.sh --brief ;;
    asan) stage "ASan+UBSan" env SANITIZE=address,undefined LABEL_EXCLUDE=package scripts/test.sh ;;
    tsan) stage "TSan, threaded tests" env SANITIZE=thread TARGETS=threaded_tests LABEL=threaded CTEST_JOBS=2 scripts/test.sh ;;
    fuzz) stage "fuzz" scripts/fuzz.sh ;;
    *) echo "unknown stage: $name (test, bench, asan, tsan, fuzz)"; exit 2 ;;
  esac
done
cat "$TIMES"
echo "total: $SECONDS s"
