#!/usr/bin/env bash
# The Debian package in one command: installs what is missing, configures
# build-package/ for /usr (libraries in /usr/lib/<triplet>), builds only what
# the package holds (not the tests: CPack builds nothing itself here) and packs it.
#   scripts/package.sh            -> build-package/velmar-instlink_<version>_<arch>.deb
#   sudo apt install ./build-package/velmar-instlink_*.deb
# The changelog's date is the last commit's, so that the same commit packs
# the same control data.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
BUILD_DIR=build-package
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
      -DVELMAR_VISA_LINK=ON -DVELMAR_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${LAUNCHER[@]}"
cmake --build "$BUILD_DIR" -j2 --target instlink vinstr fftsrv fft rxsim hotcold_demo nfgain_demo spectrum_demo
(cd "$BUILD_DIR" && cpack -G DEB)
ls "$BUILD_DIR"/*.deb
