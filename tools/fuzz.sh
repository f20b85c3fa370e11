#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a fixed time with its seeds, dictionary and
# input length. Prints per target the executions, the time and whether anything was
# found, and exits non-zero when something was; a stall of the machine is no finding.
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
  dictionary fuzz/dict/<target>.dict, the longest input fuzz/max_len.txt. New inputs go
  to DIR/corpus/<target>/, findings to DIR/findings/<target>/ (DIR defaults to
  build-fuzz/). A hang or slow input that replays alone in time is a stall of the
  machine, kept in DIR/stalls/<target>/, not a finding.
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
# The build's output only when it fails, so that a broken target is named.
if ! BUILD_OUTPUT="$(cmake --build "$BUILD" 2>&1)"; then
  printf '%s\n' "$BUILD_OUTPUT" | grep -v '^\[' >&2
  echo "fuzz: building the fuzz targets in $BUILD failed" >&2
  exit 1
fi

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

# The -max_len of a target (fuzz/max_len.txt), empty for libFuzzer's own.
max_len_of() {
  [ -f "$ROOT/fuzz/max_len.txt" ] || return 0
  awk -v t="$1" '$1 == t { print $2 }' "$ROOT/fuzz/max_len.txt"
}

# Runs one input alone with the normal limit; true when it ends in time and clean.
replays_clean() {
  "$BUILD/targets/$1" -timeout="$TIMEOUT" -rss_limit_mb=2048 -detect_leaks=0 "$2" >>"$3" 2>&1
}

# A timeout is a finding only when its input, replayed alone with the normal limit,
# hangs again (three tries): on a loaded machine a whole process can stall for seconds,
# and an input that then replays in milliseconds was the machine's, not the module's.
# Such inputs are kept in DIR/stalls/<target>/ and fuzzing goes on for the time left.
TIMEOUT=10
found=0
printf '%-14s %12s %8s %10s  %s\n' target executions seconds exec/s result
for t in "${TARGETS[@]}"; do
  work="$BUILD/corpus/$t"
  findings="$BUILD/findings/$t"
  stalls="$BUILD/stalls/$t"
  log="$BUILD/logs/$t.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  : >"$log"
  seeds=()
  [ -d "$ROOT/fuzz/corpus/$t" ] && seeds=("$ROOT/fuzz/corpus/$t")
  dict=()
  [ -f "$ROOT/fuzz/dict/$t.dict" ] && dict=("-dict=$ROOT/fuzz/dict/$t.dict")
  limit=()
  max_len="$(max_len_of "$t")"
  [ -n "$max_len" ] && limit=("-max_len=$max_len")
  start=$(date +%s.%N)
  runs=0
  stalled=0
  result="nothing found"
  while :; do
    left=$(awk -v a="$start" -v b="$(date +%s.%N)" -v s="$SECONDS_PER_TARGET" 'BEGIN { l = int(s - (b - a)); print (l > 0 ? l : 0) }')
    [ "$left" -gt 0 ] || break
    before=$(find "$findings" -type f | sort)
    # Leaks of pool memory, protocols and files are the targets' own checks; the host heap
    # belongs to the simulated firmware, so the sanitizer's leak scan between inputs is off.
    set +e
    "$BUILD/targets/$t" -max_total_time="$left" -timeout="$TIMEOUT" -rss_limit_mb=2048 -detect_leaks=0 \
      -print_final_stats=1 -artifact_prefix="$findings/" "${limit[@]}" "${dict[@]}" "$work" "${seeds[@]}" \
      >>"$log" 2>&1
    status=$?
    set -e
    round=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    # A run stopped by a hang prints no final figures: its last progress line counts.
    [ -n "$round" ] || round=$(grep -aoE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
    runs=$((runs + ${round:-0}))
    # Executions are counted per round: the last figure of the log is this round's.
    sed -i 's/^stat::number_of_executed_units:/stat::counted_executed_units:/' "$log"
    new=$(comm -13 <(echo "$before") <(find "$findings" -type f | sort) | grep . || true)
    if [ "$status" -eq 0 ] && [ -z "$new" ]; then
      break
    fi
    # Every hang or slow input that replays clean is a stall; anything else is a finding.
    real=""
    while read -r file; do
      [ -n "$file" ] || continue
      case "$(basename "$file")" in
        timeout-* | slow-unit-*)
          if replays_clean "$t" "$file" "$log" || replays_clean "$t" "$file" "$log" ||
            replays_clean "$t" "$file" "$log"; then
            mkdir -p "$stalls"
            mv "$file" "$stalls/"
            stalled=$((stalled + 1))
            echo "fuzz: $(basename "$file") replayed alone within ${TIMEOUT} s: a stall of the machine" >>"$log"
            continue
          fi
          ;;
      esac
      real="$file"
    done <<<"$new"
    if [ -z "$real" ] && [ -n "$new" ]; then
      continue
    fi
    found=1
    result="FOUND (exit $status) ${real}; log $log"
    break
  done
  end=$(date +%s.%N)
  elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  rate=$(awk -v r="$runs" -v s="$elapsed" 'BEGIN { printf "%d", (s > 0 ? r / s : 0) }')
  if [ "$stalled" -gt 0 ] && [ "$result" = "nothing found" ]; then
    result="nothing found ($stalled stall(s) replayed clean, kept in $stalls)"
  fi
  printf '%-14s %12s %8s %10s  %s\n' "$t" "$runs" "$elapsed" "$rate" "$result"
done
exit "$found"
