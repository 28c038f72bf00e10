#!/usr/bin/env bash
# The Windows tray menu driven from outside, as a person would: a small tray program built
# on the notification-area layer runs under Wine in a fresh prefix; tray_driver opens its
# menu through the icon, reads the entries and marks, and clicks entries by their titles.
#   tray_menu.sh <bin-dir>
set -euo pipefail

bin=$1
if [[ -z "${DISPLAY:-}" ]]; then exec xvfb-run -a "$0" "$@"; fi

work=$(mktemp -d /tmp/tarnwick-tray-menu.XXXXXX)
fixture_pid=
cleanup() {
  [[ -n "$fixture_pid" ]] && kill "$fixture_pid" 2>/dev/null || true
  "$(dirname "$0")/../../scripts/wine-run.sh" --end-server
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [[ -f "$work/fixture.err" ]] && sed 's/^/  fixture: /' "$work/fixture.err" >&2; exit 1; }

# A prefix of its own: tests running beside this one may have tray windows of their own.
export WINEPREFIX=$work/prefix WINEDEBUG=-all
"$(dirname "$0")/../../scripts/wine-run.sh" --setup-prefix >/dev/null 2>&1 || fail "could not set up a Wine prefix"

driver() { wine "$bin/tray_driver.exe" "$@" 2>>"$work/driver.err" | tr -d '\r'; }
wait_for_line() {  # file, text
  for _ in $(seq 1 300); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

wine "$bin/menu_fixture.exe" 2>"$work/fixture.err" >/dev/null &
fixture_pid=$!
wait_for_line "$work/fixture.err" ready || fail "the tray did not get ready"
driver window 30 >/dev/null || fail "no tray window: $(cat "$work/driver.err")"

# Entries, marks, greyed entries, sub-menus and the separator as the menu shows them.
menu=$(driver menu) || fail "could not read the menu: $(cat "$work/driver.err")"
shown=$(printf '%s\n' "$menu" | sed 's/ #[0-9]*$//')
expected='Status: Stopped ○ (disabled)
Start
Nodes
  [x] 香港 01
  Tokyo & Osaka
Settings
  [x] System Proxy
  TUN Mode (Global)
---
Quit'
[[ "$shown" == "$expected" ]] || fail "menu differs; got:
$shown"
ids=$(printf '%s\n' "$menu" | grep -o '#[0-9]*$' | tr -d '#' | tr '\n' ' ')
[[ "$ids" == "1 2 3 4 5 6 7 8 10 " ]] || fail "entries do not carry their ids in creation order: $ids"

# A click reaches that entry's listener, and only that one.
driver click "Tokyo & Osaka" >/dev/null || fail "click failed: $(cat "$work/driver.err")"
wait_for_line "$work/fixture.err" "clicked Tokyo & Osaka" || fail "the click did not arrive"
driver click "System Proxy" >/dev/null || fail "click failed"
wait_for_line "$work/fixture.err" "clicked System Proxy" || fail "the second click did not arrive"
[[ $(grep -c '^clicked' "$work/fixture.err") == 2 ]] || fail "unexpected clicks"
# A greyed entry sends nothing.
driver click "Status: Stopped ○" >/dev/null || fail "could not find the status line"

# Quit ends the loop through the exit callback; the program ends with status 0.
driver click Quit >/dev/null || fail "could not click Quit"
status=0
wait "$fixture_pid" || status=$?
fixture_pid=
[[ "$status" == 0 ]] || fail "the tray exited with $status"
grep -q "exit callback" "$work/fixture.err" || fail "the exit callback did not run"
[[ $(grep -c '^clicked' "$work/fixture.err") == 3 ]] || fail "the greyed status line reported a click"
driver gone 10 || fail "the tray window stayed"
echo "tray menu (windows): passed"
