#!/usr/bin/env bash
# Runs a Windows program under Wine and exits with the program's exit code.
#
#   scripts/wine-run.sh <program.exe> [args...]
#   scripts/wine-run.sh --setup-prefix
#   scripts/wine-run.sh --end-server
#
# The Windows build's CTest uses this as its cross-compiling emulator. The program runs in
# $WINEPREFIX when the caller has set it (scripts/test-windows.sh does, for a whole test
# run); otherwise a throw-away prefix under /tmp is made for this one run and removed
# afterwards. Without an X display the run is wrapped in xvfb-run, as programs that touch
# the window system need one.
#
# --setup-prefix creates and prepares the (empty or missing) prefix $WINEPREFIX for tests:
#   - the user's Desktop, Documents, Downloads, ... folders become plain folders inside the
#     prefix; Wine makes them links to the Unix home folder, where tests must not write;
#   - no crash debugger: a program that crashes ends at once with a nonzero exit code
#     (the exception code's low byte, e.g. 5 for an access violation). With Wine's default
#     debugger a crash either waits forever on an invisible dialog or, with the dialog
#     turned off, can end with exit code 0.
#
# --end-server ends the Wine server of $WINEPREFIX and every program it runs, and removes
# the server's socket folder. Debian's Wine makes that folder with a random name under
# $TMPDIR (or /tmp), names it in $WINEPREFIX/wineserver, and leaves it behind when the
# server ends; removing the prefix does not remove it.
#
# Wine turns a nonzero exit code whose low byte is zero (256, 512, ...) into 1, so a
# failure never looks like success.
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 <program.exe> [args...] | --setup-prefix" >&2
  exit 2
fi

end_server() {
  local name=""
  [[ -r "$WINEPREFIX/wineserver" ]] && name=$(cat "$WINEPREFIX/wineserver")
  wineserver -k >/dev/null 2>&1 || true
  timeout 30 wineserver -w >/dev/null 2>&1 || true
  if [[ "$name" =~ ^wine-[A-Za-z0-9]{6}$ ]]; then
    rm -rf "${TMPDIR:-/tmp}/$name"
  fi
}

if [[ "$1" == "--end-server" ]]; then
  [[ -n "${WINEPREFIX:-}" ]] || { echo "$0: --end-server needs WINEPREFIX" >&2; exit 2; }
  end_server
  exit 0
fi

if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a "$0" "$@"
fi

export WINEDEBUG=-all

setup_prefix() {
  # mscoree and mshtml off: no offer to install Mono or Gecko into the new prefix.
  if ! WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1; then
    echo "$0: wineboot could not set up $WINEPREFIX" >&2
    return 1
  fi
  local entry
  for entry in "$WINEPREFIX"/drive_c/users/*/*; do
    if [[ -L "$entry" ]]; then
      rm -f "$entry"
      mkdir -p "$entry"
    fi
  done
  if ! wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
         /t REG_SZ /d 'no-crash-debugger.exe' /f >/dev/null 2>&1; then
    echo "$0: could not turn off the crash debugger in $WINEPREFIX" >&2
    return 1
  fi
}

if [[ "$1" == "--setup-prefix" ]]; then
  [[ -n "${WINEPREFIX:-}" ]] || { echo "$0: --setup-prefix needs WINEPREFIX" >&2; exit 2; }
  setup_prefix
  exit 0
fi

# The program's output reaches the caller through a file. A console host that Wine starts
# for a console child can outlive the program while holding the descriptors it was born
# with; given the caller's pipe (CTest's), it would keep that pipe open and the caller
# waiting long after the program has ended.
run_through_file() {
  local output status=0
  output=$(mktemp /tmp/tarnwick-wine-output.XXXXXX)
  wine "$@" >"$output" 2>&1 || status=$?
  cat "$output"
  rm -f "$output"
  return "$status"
}

if [[ -n "${WINEPREFIX:-}" ]]; then
  status=0
  run_through_file "$@" || status=$?
  exit "$status"
fi

WINEPREFIX=$(mktemp -d /tmp/tarnwick-wine.XXXXXX)
export WINEPREFIX
cleanup() {
  end_server
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
setup_prefix
status=0
run_through_file "$@" || status=$?
exit "$status"
