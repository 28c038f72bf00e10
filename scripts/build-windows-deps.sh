#!/usr/bin/env bash
# Cross-compiles the third-party libraries of the Windows build into a prefix.
#
#   scripts/build-windows-deps.sh [prefix]
#
# The default prefix is build/deps/windows/prefix in the repository; downloads and build
# trees go to the "src" folder beside the prefix. The libraries are built from Debian's
# bookworm source packages (Debian's patches applied) with the mingw-w64 toolchain, as
# static libraries. Each library leaves a stamp in <prefix>/.stamps and is skipped on the
# next run while its stamp exists; delete the stamp (or the prefix) to rebuild it.
#
# Configure the project with -DTARNWICK_DEPS_PREFIX=<prefix> afterwards.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=${1:-"$repo/build/deps/windows/prefix"}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
work="$(dirname "$prefix")/src"
stamps="$prefix/.stamps"
toolchain="$repo/cmake/toolchain-mingw64.cmake"
jobs=$(nproc)
triple=x86_64-w64-mingw32
# Bump when the way a library is built changes, so that old stamps no longer count.
recipe=1

log_tag=windows-deps
source "$repo/scripts/debian-source.sh"

source "$repo/scripts/packages.sh"

ensure_packages dpkg-dev cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev \
  nlohmann-json3-dev libcpp-httplib-dev debian-archive-keyring xz-utils

mkdir -p "$work" "$stamps"

is_done() { [[ -f "$stamps/$1" && "$(cat "$stamps/$1")" == "recipe $recipe" ]]; }
mark_done() { printf 'recipe %s\n' "$recipe" >"$stamps/$1"; }

# Configures, builds and installs a CMake project with the mingw-w64 toolchain.
cmake_build() {
  local pkg=$1 src=$2
  shift 2
  local build="$work/$pkg-build"
  rm -rf "$build"
  run_logged "$work/$pkg.log" cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -Wno-dev "$@"
  run_logged "$work/$pkg.log" cmake --build "$build" -j "$jobs"
  run_logged "$work/$pkg.log" cmake --install "$build"
}

build_googletest() {
  unpack_source googletest
  log "googletest: building $(source_version googletest)"
  cmake_build googletest "$src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF \
    -Dgtest_force_shared_crt=OFF -Dgtest_build_tests=OFF -Dgmock_build_tests=OFF
  [[ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]] || die "googletest: GTestConfig.cmake was not installed"
}

build_yaml_cpp() {
  unpack_source yaml-cpp
  log "yaml-cpp: building $(source_version yaml-cpp)"
  cmake_build yaml-cpp "$src" -DYAML_BUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF \
    -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=ON -DYAML_CPP_INSTALL=ON -DBUILD_TESTING=OFF
  [[ -f "$prefix/lib/cmake/yaml-cpp/yaml-cpp-config.cmake" ]] || die "yaml-cpp: yaml-cpp-config.cmake was not installed"
}

build_utf8proc() {
  unpack_source utf8proc
  log "utf8proc: building $(source_version utf8proc)"
  cmake_build utf8proc "$src" -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF
  [[ -f "$prefix/lib/libutf8proc.a" ]] || die "utf8proc: libutf8proc.a was not installed"
}

# minizip is a handful of C files; compiling them directly avoids its autotools setup.
build_minizip() {
  local build obj f
  unpack_source minizip
  log "minizip: building $(source_version minizip)"
  build="$work/minizip-build"
  rm -rf "$build"
  mkdir -p "$build"
  local pids=()
  for f in ioapi iowin32 unzip zip mztools; do
    "$triple-gcc-posix" -O2 -I"$src" -c "$src/$f.c" -o "$build/$f.o" >>"$work/minizip.log" 2>&1 &
    pids+=($!)
  done
  for obj in "${pids[@]}"; do
    wait "$obj" || { tail -n 40 "$work/minizip.log" >&2; die "minizip: compilation failed"; }
  done
  rm -f "$prefix/lib/libminizip.a"
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include/minizip"
  run_logged "$work/minizip.log" "$triple-ar" rcs "$prefix/lib/libminizip.a" \
    "$build"/ioapi.o "$build"/iowin32.o "$build"/unzip.o "$build"/zip.o "$build"/mztools.o
  for f in crypt.h ioapi.h iowin32.h mztools.h unzip.h zip.h; do
    install -m 644 "$src/$f" "$prefix/include/minizip/$f"
  done
  local version
  version=$(source_version minizip)
  version=${version#minizip_}
  cat >"$prefix/lib/pkgconfig/minizip.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/minizip

Name: minizip
Description: zip archive reading and writing on top of zlib
Version: ${version%%-*}
Libs: -L\${libdir} -lminizip
Libs.private: -lz
Cflags: -I\${includedir}
EOF
}

# Debian's binary package splits cpp-httplib into a shared library; the source package
# carries the single-header form, which the Windows build compiles in directly.
build_cpp_httplib() {
  unpack_source cpp-httplib
  log "cpp-httplib: installing the header of $(source_version cpp-httplib)"
  [[ -f "$src/httplib.h" ]] || die "cpp-httplib: no httplib.h in the source package"
  mkdir -p "$prefix/include"
  install -m 644 "$src/httplib.h" "$prefix/include/httplib.h"
}

for lib in googletest yaml-cpp utf8proc minizip cpp-httplib; do
  if is_done "$lib"; then
    log "$lib: up to date"
    continue
  fi
  : >"$work/$lib.log"
  "build_${lib//-/_}"
  mark_done "$lib"
  log "$lib: installed"
done

# Header-only libraries: the build machine's Debian packages, copied so that the cross
# build does not have to look into /usr/include.
log "copying the nlohmann-json headers"
rm -rf "$prefix/host-include"
mkdir -p "$prefix/host-include"
cp -a /usr/include/nlohmann "$prefix/host-include/"

log "done: $prefix"
