#!/usr/bin/env bash
# Set-up and tests on a fresh Debian 12 machine: installs what is missing,
# configures, builds with both cores and runs every test.
#   scripts/test.sh               normal build in build/
#   SANITIZE=thread scripts/test.sh        ThreadSanitizer build in build-thread/
#   SANITIZE=address,undefined scripts/test.sh
# Narrowing a run (the sanitizer stages of scripts/ci.sh use them):
#   TARGETS="a b"   build only these targets (default: all)
#   LABEL=x         run only the tests labelled x (ctest -L)
#   LABEL_EXCLUDE=x skip the tests labelled x (ctest -LE)
# The tests run four at a time on two cores: most of their time is spent
# waiting on sockets and time-outs (the whole suite takes about a third of its
# test time in CPU), so more of them at once shortens the run. CTEST_JOBS
# changes that.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
BUILD_DIR=build
EXTRA=()
if [ -n "${SANITIZE:-}" ]; then
  BUILD_DIR="build-${SANITIZE//,/-}"
  # -O1 and line tables only: the sanitized build is most of CI's time, and
  # reports still name the file and line of every frame.
  EXTRA+=(-DVELMAR_SANITIZE="$SANITIZE" -DVELMAR_BENCH=OFF
          -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
fi
read -r -a BUILD_TARGETS <<<"${TARGETS:-all}"
CTEST_EXTRA=()
[ -n "${LABEL:-}" ] && CTEST_EXTRA+=(-L "$LABEL")
[ -n "${LABEL_EXCLUDE:-}" ] && CTEST_EXTRA+=(-LE "$LABEL_EXCLUDE")
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${EXTRA[@]}"
cmake --build "$BUILD_DIR" -j2 --target "${BUILD_TARGETS[@]}"
cd "$BUILD_DIR"
ctest -j"${CTEST_JOBS:-4}" --output-on-failure --timeout 300 "${CTEST_EXTRA[@]}"
