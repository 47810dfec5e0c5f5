#!/usr/bin/env bash
# Runs the benchmarks of the normal build (build/bin/bench_*, and
# bench/pyvisa_idn.py) and keeps what they measured as records.
#
#   scripts/bench.sh [bench_x ...]          every benchmark program (or those
#       named), at full length; each writes one JSON record (Google
#       Benchmark's --benchmark_out) to docs/measurements/<program>-<UTC
#       date>-<commit>.json, whose "context" holds the commit, the date, the
#       machine's load and the command; pyvisa_idn writes its text output to
#       docs/measurements/pyvisa_idn-<date>-<commit>.txt, panel_rate
#       (bench/panel_rate.py, the front panel's page against the sweep rate)
#       to panel_rate-<date>-<commit>.txt. Commit the records
#       you cite in docs/measurements.md.
#   scripts/bench.sh --brief [bench_x ...]  every benchmark once, briefly
#       (what CI runs): a minimum time of 0.01 s each, records to a temporary
#       folder. Fails when a benchmark program of bench/CMakeLists.txt was not
#       built, or a program fails.
#
# BUILD (default build) is the build tree; it must be built already
# (scripts/test.sh, or cmake --build build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
brief=0
if [ "${1:-}" = "--brief" ]; then
  brief=1
  shift
fi

commit="$(git rev-parse --short=12 HEAD)"
git diff --quiet HEAD -- . 2>/dev/null || commit="$commit-dirty"
date="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
load="$(cut -d' ' -f1-3 /proc/loadavg)"

# The programs bench/CMakeLists.txt declares: each must have been built.
mapfile -t declared < <(sed -n 's/^add_executable(\(bench_[A-Za-z0-9_]*\).*/\1/p' bench/CMakeLists.txt)
programs=("$@")
((${#programs[@]})) || programs=("${declared[@]}" pyvisa_idn panel_rate)

if ((brief)); then
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
  # Google Benchmark 1.7 reads the minimum time in seconds; a benchmark that
  # fixes its own iterations or minimum time keeps them.
  timing=(--benchmark_min_time=0.01)
else
  out=docs/measurements
  mkdir -p "$out"
  timing=()
fi
stamp="${date//:/}-$commit"

# Cases left out of the brief run, each with its reason (a full run still
# measures them).
brief_filter() {
  case "$1" in
    # Two fixed iterations of a 1000-tuning sweep: about 45 s.
    bench_spectrum) echo "--benchmark_filter=BM_HostSweep1001Points/600" ;;
    # The direct DFT of 5461 points from 312500 samples (6 s of CPU), and the
    # FFTW_MEASURE planning from 262144 points out of place and from 65536 in
    # place (seconds to tens of seconds, whether timed alone or before a
    # reused plan).
    bench_fft) echo "--benchmark_filter=-BM_DirectDft/5461/312500|BM_(MeasuredPlanReused|PlanMeasure)/(262144|524288|2097152)|BM_InPlaceMeasuredPlanReused/(65536|262144|524288|2097152)" ;;
    # Its own minimum time of 5 s of 1.9 s runs; the 1 kHz start keeps 5 s.
    bench_phase_noise) echo "--benchmark_filter=BM_PhaseNoiseRun/1000" ;;
    # Real-time sweeps of up to a minute (RBW 10 Hz over 100 MHz); the brief
    # run keeps the two shortest, the receiver's own sweep and 17 tunings.
    bench_sweep_time) echo "--benchmark_filter=BM_PredictedSweepTime/rbw_hz:(100000|10000)/span_mhz:10/" ;;
  esac
}

failed=()
report() { echo "===== $1: $(($SECONDS - began)) s"; }
# A Python benchmark: its text output is its record, the context in the
# first two lines.
text_record() {
  local program="$1"
  shift
  local record="$out/$program-$stamp.txt"
  if { echo "# commit $commit, date $date, load $load"; echo "# $*"; "$@"; } > "$record"; then
    cat "$record"
  else
    cat "$record"
    failed+=("$program")
  fi
  report "$program"
}
for program in "${programs[@]}"; do
  echo "===== $program"
  began=$SECONDS
  if [ "$program" = pyvisa_idn ]; then
    if ! /usr/bin/python3 -c "import pyvisa" 2>/dev/null; then
      echo "skipped: no PyVISA for /usr/bin/python3 (scripts/deps.sh installs python3-pyvisa)"
      continue
    fi
    counts=()
    ((brief)) && counts=(--queries 20 --runs 1)
    command=(/usr/bin/python3 bench/pyvisa_idn.py --library "$BUILD/bin/libinstlink.so" --rxsim "$BUILD/bin/rxsim"
             "${counts[@]}")
    text_record "$program" "${command[@]}"
    continue
  fi
  # The front panel's page in headless Chromium against the sweep rate
  # (bench/panel_rate.py); a text record as pyvisa_idn's.
  if [ "$program" = panel_rate ]; then
    # Briefly: the demo's case for half a second (Chromium's start is most
    # of it).
    seconds=()
    ((brief)) && seconds=(--seconds 0.5 --cases demo)
    command=(/usr/bin/python3 bench/panel_rate.py --panel "$BUILD/bin/velmar-panel" --rxsim "$BUILD/bin/rxsim"
             --scenario sim/scenarios/spectrum.json "${seconds[@]}")
    text_record "$program" "${command[@]}"
    continue
  fi
  binary="$BUILD/bin/$program"
  if [ ! -x "$binary" ]; then
    echo "not built: $binary"
    failed+=("$program")
    continue
  fi
  filter=()
  if ((brief)); then
    f="$(brief_filter "$program")"
    [ -n "$f" ] && filter=("$f")
  fi
  command=("$binary" "${timing[@]}" "${filter[@]}")
  record="$out/$program-$stamp.json"
  if ! "${command[@]}" --benchmark_out="$record" --benchmark_out_format=json; then
    failed+=("$program")
    continue
  fi
  # The record's context gets what the figures need beside them (Google
  # Benchmark's own --benchmark_context cannot carry a command with "=").
  /usr/bin/python3 - "$record" "$commit" "$date" "$load" "${command[*]}" <<'PY'
import json, sys
path, commit, date, load, command = sys.argv[1:]
with open(path, encoding="utf-8") as f:
    record = json.load(f)
record["context"].update({"commit": commit, "date_utc": date, "load_average": load, "command": command})
with open(path, "w", encoding="utf-8") as f:
    json.dump(record, f, indent=2)
    f.write("\n")
PY
  report "$program"
done

if ((${#failed[@]})); then
  echo "benchmarks failed or missing: ${failed[*]}" >&2
  exit 1
fi
((brief)) || echo "records in $out/ ($stamp)"
