#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what is missing,
# builds, starts the receiver simulator on 127.0.0.1:8888 with an amplifier
# in front of a noise source, and runs the noise-figure clients against it.
#   scripts/demo.sh                   hotcold_demo, nfgain_demo, then the Python
#                                     example (CSV and plot in build/)
#   scripts/demo.sh hotcold|nfgain|spectrum|python
set -euo pipefail
cd "$(dirname "$0")/.."
which="${1:-all}"
case "$which" in
  all|hotcold|nfgain|spectrum|python) ;;
  *) echo "usage: scripts/demo.sh [hotcold|nfgain|spectrum|python]" >&2; exit 2 ;;
esac

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target rxsim instlink vinstr hotcold_demo nfgain_demo spectrum_demo

if [ "$which" = spectrum ]; then
  echo "The spectrum-analyser personality (::SAM) is not available yet: it reaches the receiver"
  echo "through the relay library libfftsrv.so, which this build does not have. spectrum_demo says:"
fi

build/bin/rxsim --bind 127.0.0.1 --port 8888 --scenario sim/scenarios/amplifier.json &
RXSIM_PID=$!
trap 'kill "$RXSIM_PID" 2>/dev/null; wait "$RXSIM_PID" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  if (exec 3<>/dev/tcp/127.0.0.1/8888) 2>/dev/null; then break; fi
  if ! kill -0 "$RXSIM_PID" 2>/dev/null; then echo "rxsim did not start (is port 8888 in use?)" >&2; exit 1; fi
  sleep 0.1
done

run() {
  echo
  echo "=== $1 ==="
  # The address prompt, then the key presses.
  printf '127.0.0.1\n\n\n' | "build/bin/$1"
  echo
}
# The Python example through PyVISA (Debian's python3-pyvisa, hence Debian's
# interpreter): a sweep over the amplifier, written to a CSV file and a plot.
python_example() {
  echo
  echo "=== examples/python/nf_sweep.py ==="
  /usr/bin/python3 examples/python/nf_sweep.py --library "$PWD/build/bin/libinstlink.so" \
    --address 127.0.0.1 --port 8888 --start 10MHz --stop 18GHz --points 91 --bandwidth 1MHz \
    --csv "$PWD/build/nf_sweep.csv" --png "$PWD/build/nf_sweep.png"
  echo "The sweep's values: $PWD/build/nf_sweep.csv"
  echo "Its plot:           $PWD/build/nf_sweep.png"
}
case "$which" in
  all) run hotcold_demo; run nfgain_demo; python_example ;;
  hotcold) run hotcold_demo ;;
  nfgain) run nfgain_demo ;;
  spectrum) run spectrum_demo ;;
  python) python_example ;;
esac
