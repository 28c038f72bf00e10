#!/usr/bin/env bash
# The Windows program end to end under Wine, as a person uses it through the tray icon:
# tarnwick.exe in a fresh prefix with the stand-in engine as its sing-box.exe in "bin" and a
# proxy of the user's own in the registry. tray_driver opens the menu, reads entries and
# marks, and clicks Start, a node, System Proxy, Stop and Quit. Checked: the engine process,
# the Internet Settings values, the log and the exit status; a second instance exits at once
# with status 0; a log-off (WM_ENDSESSION) stops the engine and leaves the proxy restored.
#   tray_windows.sh <bin-dir>
set -euo pipefail

bin=$1
if [[ -z "${DISPLAY:-}" ]]; then exec xvfb-run -a "$0" "$@"; fi

work=$(mktemp -d /tmp/tarnwick-tray-windows.XXXXXX)
program_pid=
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
  "$(dirname "$0")/../../scripts/wine-run.sh" --end-server
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/program*.err; do [[ -f "$log" ]] && sed "s|^|  $(basename "$log"): |" "$log" >&2; done
  [[ -f "$work/driver.err" ]] && sed 's/^/  driver: /' "$work/driver.err" >&2
  exit 1
}

# A prefix of its own: the program owns the single-instance lock and the tray window class.
export WINEPREFIX=$work/prefix WINEDEBUG=-all
"$(dirname "$0")/../../scripts/wine-run.sh" --setup-prefix >/dev/null 2>&1 || fail "could not set up a Wine prefix"
home=$WINEPREFIX/drive_c/users/$(id -un)
data=$home/.tarnwick
[[ -d "$home" ]] || fail "no Wine user home at $home"

driver() { wine "$bin/tray_driver.exe" "$@" 2>>"$work/driver.err" | tr -d '\r'; }
menu() { driver menu | sed 's/ #[0-9]*$//'; }
# Waits (up to 30 s) until the command succeeds.
eventually() {
  for _ in $(seq 1 150); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}
menu_has() { menu | grep -qxF -- "$1"; }
# Clicks an entry until the menu shows `expected`: a click made while the program is busy
# with an earlier one is dropped, and a person would click again.
click_until() {  # title, expected line
  for _ in 1 2 3 4 5; do
    menu_has "$2" && return 0
    driver click "$1" >/dev/null || fail "no entry \"$1\" in the menu"
    for _ in $(seq 1 40); do menu_has "$2" && return 0; sleep 0.25; done
  done
  fail "clicking \"$1\" never showed \"$2\"; menu now:
$(menu)"
}
registry() {  # value name → its data as reg shows it
  wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings' /v "$1" 2>/dev/null |
    tr -d '\r' | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
proxy_is() {  # enable server
  [[ "$(registry ProxyEnable)" == "$1" && "$(registry ProxyServer)" == "$2" ]]
}
engine_alive() { [[ -s "$work/engine.pid" ]] && wine "$bin/tray_driver.exe" alive "$(tr -d '\r\n' <"$work/engine.pid")"; }
engine_gone() { ! engine_alive; }
start_program() {  # log name
  wine "$bin/tarnwick.exe" >/dev/null 2>"$work/$1.err" &
  program_pid=$!
  driver window 60 >/dev/null || fail "no tray window"
}

# The user's own proxy, which the program must put back whatever happens.
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings' /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings' /v ProxyServer /t REG_SZ /d proxy.corp.example:3128 /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings' /v ProxyOverride /t REG_SZ /d '*.corp.example' /f >/dev/null 2>&1
proxy_is 0x1 proxy.corp.example:3128 || fail "could not set the user's proxy"

# The data folder: the stand-in engine as sing-box, English menus, the system proxy on, and a
# configuration with two nodes whose ports the system chooses.
mkdir -p "$data/bin"
cp "$bin/fake-engine.exe" "$data/bin/sing-box.exe"
cat >"$data/app.json" <<'JSON'
{
  "active_config": "config.json",
  "dashboard_port": 9091,
  "auto_start_proxy": false,
  "system_proxy": true,
  "tun_mode": false,
  "core_channel": "pre",
  "language": "en",
  "core_engine": "sing-box",
  "shoes_secret": "quorvane"
}
JSON
cat >"$data/config.json" <<'JSON'
{
  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 0}],
  "outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["node-a", "node-b"], "default": "node-a"},
    {"type": "socks", "tag": "node-a", "server": "127.0.0.1", "server_port": 1},
    {"type": "socks", "tag": "node-b", "server": "127.0.0.1", "server_port": 1}
  ],
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:0"}}
}
JSON
export FAKE_ENGINE_PID_FILE
FAKE_ENGINE_PID_FILE=$(winepath -w "$work/engine.pid" 2>/dev/null)
export WINEDLLOVERRIDES="mscoree,mshtml="

# 1. The menu as it opens at the icon.
start_program program
eventually menu_has "Status: Stopped ○ (disabled)" || fail "no stopped status line; menu:
$(menu)"
shown=$(menu)
for line in "Start" "Dashboard" "Settings" "  [x] System Proxy" "  TUN Mode (Global)" "---" "Quit"; do
  grep -qxF -- "$line" <<<"$shown" || fail "menu lacks \"$line\":
$shown"
done
grep -qx "Restart" <<<"$shown" && fail "Restart shows while stopped"
# The leftover check at start leaves a proxy of the user's own alone.
proxy_is 0x1 proxy.corp.example:3128 || fail "the user's proxy changed at start"

# 2. A second instance exits at once with status 0 and leaves the first alone.
second=0
timeout 60 wine "$bin/tarnwick.exe" >/dev/null 2>"$work/program-second.err" || second=$?
[[ "$second" == 0 ]] || fail "the second instance exited with $second"
grep -q '已在运行' "$work/program-second.err" || fail "the second instance gave no notice"
driver window 5 >/dev/null || fail "the first instance's tray went away"

# 3. Start: the engine runs and the system proxy points at it.
click_until "Start" "Status: Running ● (disabled)"
eventually engine_alive || fail "no engine process after Start"
eventually proxy_is 0x1 127.0.0.1:7890 || fail "the system proxy does not point at the engine: $(registry ProxyServer)"
[[ "$(registry ProxyOverride)" == '<local>;localhost;127.*;10.*;192.168.*;*.local' ]] || fail "bypass list: $(registry ProxyOverride)"
grep -q 'starting core' "$work/program.err" || fail "no start in the log"

# 4. A node from the Nodes menu becomes the selector's default.
click_until "node-b" "  [x] node-b"
eventually grep -q '"default": "node-b"' "$data/config.json" || fail "the node choice was not saved"

# 5. System Proxy off puts the user's proxy back; on again points it at the engine.
click_until "System Proxy" "  System Proxy"
eventually proxy_is 0x1 proxy.corp.example:3128 || fail "System Proxy off did not restore: $(registry ProxyServer)"
[[ "$(registry ProxyOverride)" == '*.corp.example' ]] || fail "the user's bypass list was not restored"
click_until "System Proxy" "  [x] System Proxy"
eventually proxy_is 0x1 127.0.0.1:7890 || fail "System Proxy on did not point at the engine"

# 6. Stop: the engine ends and the user's proxy is back.
click_until "Stop" "Status: Stopped ○ (disabled)"
eventually engine_gone || fail "the engine still runs after Stop"
eventually proxy_is 0x1 proxy.corp.example:3128 || fail "Stop did not restore the user's proxy"

# 7. Start again and Quit: status 0, no engine left, the proxy restored.
rm -f "$work/engine.pid"
click_until "Start" "Status: Running ● (disabled)"
eventually engine_alive || fail "no engine after the second Start"
eventually proxy_is 0x1 127.0.0.1:7890 || fail "no system proxy after the second Start"
driver click "Quit" >/dev/null || fail "no Quit entry"
status=0
wait "$program_pid" || status=$?
program_pid=
[[ "$status" == 0 ]] || fail "the program exited with $status after Quit"
eventually engine_gone || fail "the engine outlived Quit"
proxy_is 0x1 proxy.corp.example:3128 || fail "Quit left the proxy at $(registry ProxyServer)"
grep -q 'ready — data under home/.tarnwick' "$work/program.err" || fail "no ready line in the log"

# 8. A log-off while the engine runs: the engine stops and the proxy is restored.
rm -f "$work/engine.pid"
start_program program-session
click_until "Start" "Status: Running ● (disabled)"
eventually engine_alive || fail "no engine before the log-off"
eventually proxy_is 0x1 127.0.0.1:7890 || fail "no system proxy before the log-off"
driver end-session || fail "could not send the session end"
eventually proxy_is 0x1 proxy.corp.example:3128 || fail "the log-off left the proxy at $(registry ProxyServer)"
eventually engine_gone || fail "the engine outlived the log-off"
status=0
timeout 60 tail --pid="$program_pid" -f /dev/null || true
wait "$program_pid" || status=$?
program_pid=
[[ "$status" == 0 ]] || fail "the program exited with $status after the log-off"

echo "tray (windows): passed"
