#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, ASan + UBSan) in build-fuzz/
# and runs each for a bounded time from its committed seed corpus.
#   scripts/fuzz.sh                    60 s per target, one per core at a time
#   FUZZ_SECONDS=1800 scripts/fuzz.sh  a long local run
#   FUZZ_TARGETS="fuzz_ring" scripts/fuzz.sh
# A target is a file fuzz/fuzz_<name>.cpp, named after the file, with its
# seeds in fuzz/corpus_<name>/ or else fuzz/corpus/. Each run works on a copy
# of the corpus in a scratch folder of its own (fuzz_execute stores files
# where it runs), so the tree stays untouched; a finding leaves its crash
# file in the run's folder, named in the output, and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
scripts/deps.sh
SECONDS_EACH="${FUZZ_SECONDS:-60}"
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"

declare -A CORPUS
for source in $(find . -path './build*' -prune -o -path '*/fuzz/fuzz_*.cpp' -printf '%P\n'); do
  target=$(basename "$source" .cpp)
  dir="$ROOT/$(dirname "$source")"
  if [ -d "$dir/corpus_${target#fuzz_}" ]; then CORPUS[$target]="$dir/corpus_${target#fuzz_}"
  else CORPUS[$target]="$dir/corpus"; fi
done
read -r -a TARGET_LIST <<<"${FUZZ_TARGETS:-${!CORPUS[*]}}"
((${#TARGET_LIST[@]})) || { echo "no fuzz targets found"; exit 1; }

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMAR_FUZZ=ON -DVELMAR_SANITIZE=address,undefined -DVELMAR_BENCH=OFF
cmake --build "$BUILD_DIR" -j2 --target "${TARGET_LIST[@]}"
BIN="$(cd "$BUILD_DIR" && pwd)/bin"

OUT="${FUZZ_OUT:-$(mktemp -d /tmp/velmar-fuzz.XXXXXX)}"
mkdir -p "$OUT"
# Runs one target in its own folder; its status is the file "$work/failed"
# (present after a finding), its summary the end of its log.
run_target() {
  local target="$1" work="$OUT/$1"
  mkdir -p "$work/corpus" "$work/scratch"
  cp -r "${CORPUS[$target]}/." "$work/corpus/"
  echo "== $target: ${SECONDS_EACH} s from $(ls "$work/corpus" | wc -l) seeds"
  # UBSan findings end the run like ASan's, so none passes unnoticed.
  if ! (cd "$work/scratch" &&
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$BIN/$target" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
        -artifact_prefix="$work/" "$work/corpus" >"$work/log.txt" 2>&1); then
    touch "$work/failed"
  fi
}
# Each target is one process on one core: as many run at once as there are
# cores, so every target still gets its full time of a core.
PARALLEL="${FUZZ_PARALLEL:-$(nproc)}"
for target in "${TARGET_LIST[@]}"; do
  while (($(jobs -rp | wc -l) >= PARALLEL)); do wait -n || true; done
  run_target "$target" &
done
wait
failed=()
for target in "${TARGET_LIST[@]}"; do
  work="$OUT/$target"
  if [ -e "$work/failed" ]; then
    echo "FINDING in $target (log $work/log.txt):"; tail -n 40 "$work/log.txt"
    failed+=("$target")
  else
    echo "$target: $(grep -E '^stat::number_of_executed_units|^Done' "$work/log.txt" | tr '\n' ' ')"
  fi
done
((${#failed[@]} == 0)) || { echo "fuzz targets with findings: ${failed[*]}"; exit 1; }
