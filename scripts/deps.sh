#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
# python3-pyvisa, -pyvisa-py and -matplotlib: the Python tests, the Python
# example and its benchmark (they run with Debian's /usr/bin/python3).
PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libfftw3-dev nlohmann-json3-dev libcli11-dev python3 clang-format-14
          python3-pyvisa python3-pyvisa-py python3-matplotlib
          clang  # clang: the fuzz targets (libFuzzer)
          dpkg-dev file lintian  # the Debian package: dpkg-shlibdeps, CPack's file, its check
          libcpp-httplib-dev  # velmar-panel's HTTP server (nlohmann-json3-dev: its JSON)
          chromium chromium-driver python3-selenium)  # velmar-panel's browser test, headless
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
