#!/usr/bin/env bash
# Starts the real program in a sandboxed home and checks what it leaves behind:
#   startup.sh linux|windows <bin-dir> <seed config.json> <rule-set dir>
# First another process holds the single-instance lock: the program must exit with status 0
# and create nothing. Then, with the lock free, the first run must create and seed the data
# folder and write the default settings. A folder standing where a seed file belongs is left
# alone and logged. On Linux, a runtime folder that does not exist makes the lock fall back
# to a private folder in the temporary folder, which still keeps a second instance out.
# The Windows build runs under Wine in a fresh prefix.
set -euo pipefail

mode=$1 bin=$2 seed_config=$3 ruleset_dir=$4
work=$(mktemp -d /tmp/tarnwick-startup.XXXXXX)
holder_pid=
cleanup() {
  touch "$work/stop"
  [ -n "$holder_pid" ] && wait "$holder_pid" 2>/dev/null || true
  if [ "$mode" = windows ]; then "$(dirname "$0")/../../scripts/wine-run.sh" --end-server; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A first instance runs its tray until it is told to end. Runs the program with its output
# in $work/NAME.out and .err until its ready line appears (or it ends by itself), then ends
# it: SIGTERM on Linux, the Quit path, whose status is kept in $status; under Wine it is
# ended from outside and its status not kept.
run_until_ready() {
  local name=$1 pid
  "${program[@]}" </dev/null >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q 'ready — data under' "$work/$name.err" 2>/dev/null && [ -e "$data/app.json" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  status=0
  if [ "$mode" = linux ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" || status=$?
  else
    wine taskkill /F /IM tarnwick.exe >/dev/null 2>&1 || true
    wait "$pid" || true
  fi
}

case "$mode" in
  linux)
    home=$work/home
    mkdir -p "$home" "$work/run"
    export HOME=$home XDG_RUNTIME_DIR=$work/run
    program=("$bin/tarnwick")
    holder=("$bin/lock_holder")
    host_path() { printf '%s' "$1"; }
    ;;
  windows)
    export WINEPREFIX=$work/prefix WINEDEBUG=-all
    "$(dirname "$0")/../../scripts/wine-run.sh" --setup-prefix >/dev/null 2>&1 || fail "could not set up a Wine prefix"
    home=$WINEPREFIX/drive_c/users/$(id -un)
    [ -d "$home" ] || fail "no Wine user home at $home"
    program=(wine "$bin/tarnwick.exe")
    holder=(wine "$bin/lock_holder.exe")
    host_path() { winepath -w "$1" 2>/dev/null; }
    ;;
  *) fail "unknown mode $mode" ;;
esac
data=$home/.tarnwick

# 1. Another instance holds the lock.
"${holder[@]}" "$(host_path "$work/ready")" "$(host_path "$work/stop")" &
holder_pid=$!
for _ in $(seq 1 300); do [ -e "$work/ready" ] && break; sleep 0.1; done
[ -e "$work/ready" ] || fail "the lock holder did not start"

status=0
"${program[@]}" >"$work/second.out" 2>"$work/second.err" || status=$?
[ "$status" -eq 0 ] || { cat "$work/second.err" >&2; fail "second instance exited with $status, want 0"; }
[ ! -e "$data" ] || fail "second instance created $data"
grep -q '已在运行' "$work/second.err" || { cat "$work/second.err" >&2; fail "no already-running notification"; }
touch "$work/stop"
wait "$holder_pid" || fail "the lock holder failed"
holder_pid=

# 2. First run with the lock free.
run_until_ready first
[ "$status" -eq 0 ] || { cat "$work/first.err" >&2; fail "first run exited with $status"; }
grep -q 'Tarnwick .* ready — data under home/.tarnwick' "$work/first.err" || {
  cat "$work/first.err" >&2; fail "no ready line in the log"; }

for folder in "" bin logs runtime rule-set; do
  [ -d "$data/$folder" ] || fail "missing folder $data/$folder"
done
cmp -s "$seed_config" "$data/config.json" || fail "config.json differs from the compiled-in default"
cmp -s "$ruleset_dir/geosite-cn.srs" "$data/rule-set/geosite-cn.srs" || fail "geosite-cn.srs differs"
cmp -s "$ruleset_dir/geoip-cn.srs" "$data/rule-set/geoip-cn.srs" || fail "geoip-cn.srs differs"
for image in icon.png logo.png; do
  [ -s "$data/$image" ] || fail "missing $image"
done

expected='{
  "active_config": "config.json",
  "dashboard_port": 9091,
  "auto_start_proxy": false,
  "system_proxy": true,
  "tun_mode": false,
  "core_channel": "pre",
  "language": "zh",
  "core_engine": "sing-box",
  "shoes_secret": "quorvane",
  "controller_secret": "SECRET"
}'
# The controller secret is random: 32 hexadecimal digits, made at the first run.
secret=$(sed -n 's/^  "controller_secret": "\([0-9a-f]\{32\}\)"$/\1/p' "$data/app.json")
[ -n "$secret" ] || { cat "$data/app.json" >&2; fail "app.json holds no controller secret of 32 hexadecimal digits"; }
[ "$(sed "s/$secret/SECRET/" "$data/app.json")" = "$expected" ] || {
  cat "$data/app.json" >&2; fail "app.json does not hold the defaults"; }
! grep -q "$secret" "$work/first.err" "$work/first.out" || fail "the controller secret was written to the log"
[ "$(tail -c 1 "$data/app.json")" = "}" ] || fail "app.json ends with a line break"

# 3. Folders where seed files belong are the user's: start goes on and leaves them alone.
rm -rf "$data"
mkdir -p "$data/rule-set/geoip-cn.srs/kept" "$data/icon.png"
run_until_ready third
[ "$status" -eq 0 ] || { cat "$work/third.err" >&2; fail "start with folders at seed files exited with $status"; }
[ -d "$data/rule-set/geoip-cn.srs/kept" ] && [ -d "$data/icon.png" ] || fail "a folder at a seed file was touched"
for seeded in geoip-cn.srs icon.png; do
  grep -q "$seeded is not a file" "$work/third.err" || { cat "$work/third.err" >&2; fail "$seeded not logged"; }
done
cmp -s "$seed_config" "$data/config.json" || fail "config.json not seeded beside the folders"
passed=3

# 4. A runtime folder that does not exist.
if [ "$mode" = linux ]; then
  mkdir -p "$work/tmp"
  export XDG_RUNTIME_DIR=$work/run-missing TMPDIR=$work/tmp
  rm -f "$work/ready" "$work/stop"
  "${holder[@]}" "$work/ready" "$work/stop" &
  holder_pid=$!
  for _ in $(seq 1 300); do [ -e "$work/ready" ] && break; sleep 0.1; done
  [ -e "$work/ready" ] || fail "the lock holder did not start without a runtime folder"
  private=$work/tmp/tarnwick-$(id -u)
  [ -f "$private/Tarnwick-single-instance.lock" ] || fail "no lock file in $private"
  [ "$(stat -c %a "$private")" = 700 ] || fail "$private is not private"
  status=0
  "${program[@]}" >"$work/fourth.out" 2>"$work/fourth.err" || status=$?
  [ "$status" -eq 0 ] || { cat "$work/fourth.err" >&2; fail "second instance exited with $status, want 0"; }
  grep -q '已在运行' "$work/fourth.err" || { cat "$work/fourth.err" >&2; fail "fallback lock did not keep the second instance out"; }
  touch "$work/stop"
  wait "$holder_pid" || fail "the lock holder failed"
  holder_pid=
  run_until_ready fifth
  [ "$status" -eq 0 ] || { cat "$work/fifth.err" >&2; fail "start without a runtime folder exited with $status"; }
  grep -q 'ready — data under' "$work/fifth.err" || { cat "$work/fifth.err" >&2; fail "no ready line"; }
  [ ! -e "$XDG_RUNTIME_DIR" ] || fail "the missing runtime folder was created"
  passed=4
fi

echo "startup ($mode): $passed passed, 0 failed"
