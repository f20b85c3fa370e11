#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a fixed time with its seeds and dictionary.
# Prints per target the executions, the time and whether anything was found, and exits
# non-zero when something was.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QUELMAR_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
SECONDS_PER_TARGET=60
TARGETS=()

usage() {
  cat <<USAGE
usage: tools/fuzz.sh [--seconds N] [--build-dir DIR] [TARGET...]
  Runs every fuzz target (or the ones named) for N seconds each (default 60).
  Targets are the files fuzz/<target>.cpp; seeds are fuzz/corpus/<target>/, the
  dictionary fuzz/dict/<target>.dict. New inputs go to DIR/corpus/<target>/, findings
  to DIR/findings/<target>/ (DIR defaults to build-fuzz/).
USAGE
}

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) SECONDS_PER_TARGET="${2:?--seconds needs a number}"; shift 2 ;;
    --seconds=*) SECONDS_PER_TARGET="${1#*=}"; shift ;;
    --build-dir) BUILD="${2:?--build-dir needs a directory}"; shift 2 ;;
    --build-dir=*) BUILD="${1#*=}"; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "fuzz: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) TARGETS+=("$1"); shift ;;
  esac
done
case "$SECONDS_PER_TARGET" in
  ''|*[!0-9]*|0) echo "fuzz: --seconds takes a whole number above 0" >&2; exit 2 ;;
esac

# Build the fuzz configuration (clang with libFuzzer) in a tree of its own.
if [ ! -f "$BUILD/build.ninja" ]; then
  CLANGXX="$(command -v clang++-14 || command -v clang++ || true)"
  if [ -z "$CLANGXX" ]; then
    echo "fuzz: clang++ is needed (./quelmar setup installs it)" >&2
    exit 2
  fi
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUELMAR_FUZZ=ON -DCMAKE_CXX_COMPILER="$CLANGXX" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" >/dev/null

mapfile -t KNOWN <"$BUILD/targets.txt"
if [ ${#TARGETS[@]} -eq 0 ]; then
  TARGETS=("${KNOWN[@]}")
fi
for t in "${TARGETS[@]}"; do
  if [[ ! " ${KNOWN[*]} " == *" $t "* ]]; then
    echo "fuzz: no target '$t' (targets: ${KNOWN[*]})" >&2
    exit 2
  fi
done

found=0
printf '%-14s %12s %8s %10s  %s\n' target executions seconds exec/s result
for t in "${TARGETS[@]}"; do
  work="$BUILD/corpus/$t"
  findings="$BUILD/findings/$t"
  log="$BUILD/logs/$t.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  seeds=()
  [ -d "$ROOT/fuzz/corpus/$t" ] && seeds=("$ROOT/fuzz/corpus/$t")
  dict=()
  [ -f "$ROOT/fuzz/dict/$t.dict" ] && dict=("-dict=$ROOT/fuzz/dict/$t.dict")
  before=$(find "$findings" -type f | wc -l)
  start=$(date +%s.%N)
  # Leaks of pool memory, protocols and files are the targets' own checks; the host heap
  # belongs to the simulated firmware, so the sanitizer's leak scan between inputs is off.
  set +e
  "$BUILD/targets/$t" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 -detect_leaks=0 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" "$work" "${seeds[@]}" >"$log" 2>&1
  status=$?
  set -e
  end=$(date +%s.%N)
  after=$(find "$findings" -type f | wc -l)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  runs="${runs:-0}"
  elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  rate=$(awk -v r="$runs" -v s="$elapsed" 'BEGIN { printf "%d", (s > 0 ? r / s : 0) }')
  if [ "$status" -ne 0 ] || [ "$after" -gt "$before" ]; then
    found=1
    newest=$(ls -t "$findings" 2>/dev/null | head -1)
    result="FOUND (exit $status) ${newest:+$findings/$newest}; log $log"
  else
    result="nothing found"
  fi
  printf '%-14s %12s %8s %10s  %s\n' "$t" "$runs" "$elapsed" "$rate" "$result"
done
exit "$found"
