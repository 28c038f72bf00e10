#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [seconds-per-target] [target...]
# Crashes, hangs and sanitizer reports stop the run with a non-zero status; the input that
# caused them is left in build/fuzz/artifacts/.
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
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  seeds=()
  [[ -d "$repo/fuzz/corpus/$target" ]] && seeds+=("$repo/fuzz/corpus/$target")
  echo "[fuzz] $target for ${seconds}s"
  "$build/bin/$target" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 2>&1 | tail -n 20
done
