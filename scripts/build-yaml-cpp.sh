#!/usr/bin/env bash
# Builds yaml-cpp for the native release build: Debian's bookworm source package (Debian's
# patches applied), static, -O3 and profile-guided. Debian's shared library is built with
# -O2 and no profile; yaml-cpp's scanner, which matches every character against small
# regular-expression trees, takes about a third less time this way.
#
#   scripts/build-yaml-cpp.sh [prefix]
#
# The default prefix is build/deps/linux/prefix in the repository; the download and build
# trees go to the "src" folder beside it. The training run (scripts/yaml-cpp-training.cpp)
# parses a generated subscription. A stamp in <prefix>/.stamps skips the work on the next
# run; delete it (or the prefix) to rebuild. BUILD_JOBS limits the parallel compilations.
#
# Configure with -DTARNWICK_YAML_CPP_PREFIX=<prefix> afterwards (the linux-release preset
# does).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=${1:-"$repo/build/deps/linux/prefix"}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
work="$(dirname "$prefix")/src"
stamp="$prefix/.stamps/yaml-cpp"
jobs=${BUILD_JOBS:-$(nproc)}
# Bump when the way the library is built changes, so that an old stamp no longer counts.
recipe=1

log_tag=yaml-cpp
source "$repo/scripts/debian-source.sh"

if [[ -f "$stamp" && "$(cat "$stamp")" == "recipe $recipe" ]]; then
  log "up to date: $prefix"
  exit 0
fi

source "$repo/scripts/packages.sh"

ensure_packages dpkg-dev cmake ninja-build g++ debian-archive-keyring xz-utils

mkdir -p "$work" "$prefix/.stamps"
logfile="$work/yaml-cpp.log"
: >"$logfile"
unpack_source yaml-cpp
log "building $(source_version yaml-cpp)"

build="$work/yaml-cpp-build"
profile="$work/yaml-cpp-profile"
rm -rf "$build" "$profile"

# Both passes use the same build folder: the compiler finds each object's profile by the
# object's path.
configure() {
  run_logged "$logfile" cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG $1" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DYAML_BUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
    -DYAML_CPP_BUILD_CONTRIB=ON -DYAML_CPP_INSTALL=ON -DBUILD_TESTING=OFF -Wno-dev
}

log "instrumented build"
configure "-fprofile-generate -fprofile-update=single -fprofile-dir=$profile"
run_logged "$logfile" cmake --build "$build" -j "$jobs"

log "training run"
run_logged "$logfile" g++ -std=c++17 -O2 -I"$src/include" "$repo/scripts/yaml-cpp-training.cpp" \
  "$build/libyaml-cpp.a" -fprofile-generate -fprofile-dir="$profile" -o "$build/training"
run_logged "$logfile" "$build/training"

# Code the training never reached is compiled as without a profile, not for size.
log "optimised build"
configure "-fprofile-use -fprofile-partial-training -fprofile-dir=$profile -Wno-missing-profile"
run_logged "$logfile" cmake --build "$build" -j "$jobs"
rm -rf "$prefix/include/yaml-cpp" "$prefix/lib/cmake/yaml-cpp"
run_logged "$logfile" cmake --install "$build"
[[ -f "$prefix/lib/cmake/yaml-cpp/yaml-cpp-config.cmake" ]] || die "yaml-cpp-config.cmake was not installed"

printf 'recipe %s\n' "$recipe" >"$stamp"
log "installed: $prefix"
