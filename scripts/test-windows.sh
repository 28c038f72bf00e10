#!/usr/bin/env bash
# Runs the Windows build's tests under Wine.
#
#   scripts/test-windows.sh [build-dir [ctest options...]]      (default: build/windows)
#
# One throw-away Wine prefix serves the whole run and one virtual X display (Xvfb) serves
# all tests, so DISPLAY is set for every test program. The prefix is exported as both
# WINEPREFIX and TARNWICK_WINEPREFIX; tests use the latter to find the Wine user's files
# from the Unix side (the Wine user's home is $TARNWICK_WINEPREFIX/drive_c/users/<user>).
# Exits with ctest's status.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-"$repo/build/windows"}
shift $(($# > 0 ? 1 : 0))
[[ -d "$build" ]] || { echo "$0: no build folder $build" >&2; exit 2; }
build=$(cd "$build" && pwd)

source "$repo/scripts/packages.sh"
ensure_packages wine wine64 xvfb xauth cmake

WINEPREFIX=$(mktemp -d /tmp/tarnwick-wine.XXXXXX)
export WINEPREFIX TARNWICK_WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all
cleanup() {
  "$repo/scripts/wine-run.sh" --end-server
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# The prefix is set up inside the same X session as the tests, so that Wine's desktop
# process (which also hosts the notification area) runs with the virtual display. See
# wine-run.sh for what the setup changes in a fresh prefix.
session='
  set -u
  echo "[test-windows] setting up the Wine prefix $WINEPREFIX"
  "$1" --setup-prefix || exit 1
  status=0
  ctest --test-dir "$2" --output-on-failure -j "$(nproc)" "${@:3}" || status=$?
  "$1" --end-server
  exit "$status"
'
status=0
xvfb-run -a bash -c "$session" test-windows "$repo/scripts/wine-run.sh" "$build" "$@" || status=$?
exit "$status"
