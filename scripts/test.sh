#!/usr/bin/env bash
# Set-up and tests on a fresh Debian 12 machine: installs what is missing,
# configures, builds with both cores and runs every test.
#   scripts/test.sh               normal build in build/
#   SANITIZE=thread scripts/test.sh        ThreadSanitizer build in build-thread/
#   SANITIZE=address,undefined scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
BUILD_DIR=build
EXTRA=()
if [ -n "${SANITIZE:-}" ]; then
  BUILD_DIR="build-${SANITIZE//,/-}"
  EXTRA+=(-DVELMAR_SANITIZE="$SANITIZE" -DVELMAR_BENCH=OFF)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${EXTRA[@]}"
cmake --build "$BUILD_DIR" -j2
cd "$BUILD_DIR"
ctest -j2 --output-on-failure --timeout 300
