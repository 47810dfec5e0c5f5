#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what is missing,
# builds, starts the receiver simulator on 127.0.0.1:8888 with an amplifier
# in front of a noise source and runs the noise-figure clients against it,
# then restarts it with a few tones over a noise floor (sim/scenarios/
# spectrum.json), whose 10 kHz RBW the receiver does not sweep itself, and
# runs the spectrum clients, whose trace the relay computes on the host.
#   scripts/demo.sh                   hotcold_demo, nfgain_demo, the Python
#                                     example (CSV and plot in build/), spectrum_demo,
#                                     the Python spectrum example (CSV and plot in build/)
#   scripts/demo.sh hotcold|nfgain|spectrum|python|spectrum-python
#   scripts/demo.sh panel             the front panel in the browser over the
#                                     spectrum scenario: prints its URL
#                                     (port 8080, or $PANEL_PORT); Ctrl-C ends it
set -euo pipefail
cd "$(dirname "$0")/.."
which="${1:-all}"
case "$which" in
  all|hotcold|nfgain|spectrum|python|spectrum-python|panel) ;;
  *) echo "usage: scripts/demo.sh [hotcold|nfgain|spectrum|python|spectrum-python|panel]" >&2; exit 2 ;;
esac

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target rxsim instlink vinstr fftsrv fft hotcold_demo nfgain_demo spectrum_demo velmar-panel

RXSIM_PID=
stop_rxsim() {
  if [ -n "$RXSIM_PID" ]; then
    kill "$RXSIM_PID" 2>/dev/null || true
    wait "$RXSIM_PID" 2>/dev/null || true
    RXSIM_PID=
  fi
}
trap stop_rxsim EXIT
start_rxsim() {
  stop_rxsim
  build/bin/rxsim --bind 127.0.0.1 --port 8888 --scenario "$1" &
  RXSIM_PID=$!
  for _ in $(seq 1 50); do
    if (exec 3<>/dev/tcp/127.0.0.1/8888) 2>/dev/null; then return 0; fi
    if ! kill -0 "$RXSIM_PID" 2>/dev/null; then echo "rxsim did not start (is port 8888 in use?)" >&2; exit 1; fi
    sleep 0.1
  done
}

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
# The spectrum example through PyVISA: one sweep over the three tones, its
# trace written to a CSV file and a plot with the peaks marked.
spectrum_python_example() {
  echo
  echo "=== examples/python/spectrum_sweep.py ==="
  /usr/bin/python3 examples/python/spectrum_sweep.py --library "$PWD/build/bin/libinstlink.so" \
    --address 127.0.0.1 --port 8888 --center 1000MHz --span 10MHz --rbw 10kHz --vbw 3kHz \
    --points 101 --detector normal \
    --csv "$PWD/build/spectrum_sweep.csv" --png "$PWD/build/spectrum_sweep.png"
  echo "The spectrum's plot:   $PWD/build/spectrum_sweep.png"
  echo "The spectrum's values: $PWD/build/spectrum_sweep.csv"
}
# The front panel over the three tones with the spectrum example's settings;
# it runs until Ctrl-C (or until rxsim goes away).
panel() {
  local port="${PANEL_PORT:-8080}"
  echo
  echo "=== velmar-panel ==="
  echo "Open http://127.0.0.1:$port/ in a browser (Ctrl-C ends the panel)."
  build/bin/velmar-panel "TCPIP::127.0.0.1::8888::SOCKET::SAM" --port "$port" \
    --set center=1e9 --set span=10e6 --set rbw=10e3 --set vbw=3e3 --set points=101 \
    --set detector=NORMal --set reflevel=0 || true
}
case "$which" in
  all|hotcold|nfgain|python) start_rxsim sim/scenarios/amplifier.json ;;
esac
case "$which" in
  all) run hotcold_demo; run nfgain_demo; python_example ;;
  hotcold) run hotcold_demo ;;
  nfgain) run nfgain_demo ;;
  python) python_example ;;
esac
case "$which" in
  all) start_rxsim sim/scenarios/spectrum.json; run spectrum_demo; spectrum_python_example ;;
  spectrum) start_rxsim sim/scenarios/spectrum.json; run spectrum_demo ;;
  spectrum-python) start_rxsim sim/scenarios/spectrum.json; spectrum_python_example ;;
  panel) start_rxsim sim/scenarios/spectrum.json; panel ;;
esac
