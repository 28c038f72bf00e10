#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [seconds-per-target] [target...]
# Every target runs, whatever the others find; then one line per target tells how many
# inputs it ran, how many crashes, hangs, leaks or out-of-memory cases it found and where
# the inputs that caused them were saved. The status is non-zero when any target found one.
# Each target's whole output is kept in build/fuzz/logs/<target>.log.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true

source "$repo/scripts/packages.sh"
# clang 19: older clang cannot compile std::expected from GCC 12's library.
ensure_packages clang-19 libclang-rt-19-dev

build=$repo/build/fuzz
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-19 \
  -DCMAKE_CXX_COMPILER=clang++-19 -DTARNWICK_FUZZ=ON -DTARNWICK_SANITIZE=ON -DTARNWICK_TESTS=OFF >/dev/null
cmake --build "$build"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in "$repo"/fuzz/*_fuzz.cpp; do
    [[ -e "$source" ]] && targets+=("$(basename "$source" .cpp)")
  done
fi

# A folder per run, so the inputs saved by this run are told apart from earlier ones.
artifacts=$build/artifacts/$(date +%Y%m%d-%H%M%S)
logs=$build/logs
mkdir -p "$logs"

summaries=()
failed=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  saved=$artifacts/$target
  log=$logs/$target.log
  mkdir -p "$corpus" "$saved"
  seeds=()
  [[ -d "$repo/fuzz/corpus/$target" ]] && seeds+=("$repo/fuzz/corpus/$target")
  echo "[fuzz] $target for ${seconds}s (log: $log)"
  status=0
  "$build/bin/$target" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$saved/" -print_final_stats=1 >"$log" 2>&1 || status=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  found=()
  for file in "$saved"/crash-* "$saved"/timeout-* "$saved"/leak-* "$saved"/oom-*; do
    [[ -e "$file" ]] && found+=("$file")
  done
  crashes="${#found[@]} crashes"
  ((${#found[@]} == 1)) && crashes="1 crash"
  line="$target: ${runs:-unknown} runs, $crashes"
  if ((${#found[@]} > 0)); then
    failed=1
    line+=", inputs saved in $saved/"
    reason=$(grep -m 1 -E '^SUMMARY: |^==[0-9]+== ERROR: libFuzzer: ' "$log" || true)
    [[ -n "$reason" ]] && line+=" ($reason)"
  elif ((status != 0)); then
    failed=1
    line+=", but the fuzzer ended with status $status; see $log"
  fi
  rmdir "$saved" 2>/dev/null || true
  summaries+=("$line")
done
rmdir "$artifacts" 2>/dev/null || true

echo "[fuzz] summary"
for line in "${summaries[@]}"; do echo "[fuzz]   $line"; done
exit "$failed"
