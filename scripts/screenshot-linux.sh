#!/usr/bin/env bash
# Takes a picture of the tray menu on a Linux desktop: the program runs in a sandboxed home
# with the stand-in engine, its status notifier item sits in a real panel (xfce4-panel's
# status tray under Xvfb, on a private session bus), a click opens the menu and the screen
# is saved as a PNG.
#
#   scripts/screenshot-linux.sh [output.png]      (default: docs/images/tray-linux.png)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
output=${1:-"$repo/docs/images/tray-linux.png"}

source "$repo/scripts/packages.sh"
# Chinese is the menu's first language: without CJK fonts it draws as empty boxes.
ensure_packages xvfb xfce4-panel xdotool imagemagick dbus fonts-noto-cjk

cmake --preset linux-debug >/dev/null
cmake --build --preset linux-debug --target tarnwick fake-engine >/dev/null
program="$repo/build/linux/bin/tarnwick"
engine="$repo/build/linux/bin/fake-engine"

work=$(mktemp -d /tmp/tarnwick-screenshot.XXXXXX)
pids=()
cleanup() {
  # Newest first: the program, the panel, the bus, the X server.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM -- "-${pids[i]}" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-${pids[i]}" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Polls a command until it succeeds, for at most $1 seconds.
until_true() {
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "$0: gave up waiting for: $*" >&2
  return 1
}

# One panel with only the status tray in it, so the first start asks nothing.
home="$work/home"
mkdir -p "$home/.config/xfce4/xfconf/xfce-perchannel-xml"
cat > "$home/.config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML

setsid Xvfb -displayfd 3 -screen 0 1024x1400x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
until_true 20 grep -q '[0-9]' "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" NO_AT_BRIDGE=1 GTK_A11Y=none
unset XDG_RUNTIME_DIR

setsid dbus-daemon --session --nofork --print-address=3 --address="unix:path=$work/bus" 3>"$work/bus-address" \
  2>"$work/bus.log" &
pids+=($!)
until_true 20 grep -q unix: "$work/bus-address"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus-address")

# The panel's settings daemon, started here rather than by the bus so that it stays this
# script's child and is collected at the end.
xfconfd=$(find /usr/lib -path '*/xfconf/xfconfd' -type f | head -n1)
setsid "$xfconfd" >"$work/xfconfd.log" 2>&1 &
pids+=($!)
setsid xfce4-panel --disable-wm-check >"$work/panel.log" 2>&1 &
pids+=($!)
watcher_present() {
  dbus-send --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
    string:org.kde.StatusNotifierWatcher | grep -q 'boolean true'
}
until_true 60 watcher_present

TARNWICK_CORE="$engine" setsid "$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
item_listed() {
  dbus-send --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
    string:RegisteredStatusNotifierItems | grep -q "org.kde.StatusNotifierItem-$program_pid-"
}
until_true 30 item_listed || { cat "$work/program.log" >&2; exit 1; }

# The status tray's button sits at the panel's left end. GTK opens the menu on a press that
# is held for a moment, as a person's is; a bare click is too quick for it.
button_geometry() {
  local id
  for id in $(xdotool search --onlyvisible --class wrapper-2.0); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    if ((X >= 0 && Y >= 0 && WIDTH > 10 && HEIGHT > 10)); then return 0; fi
  done
  return 1
}
until_true 20 button_geometry
button_geometry
sleep 1
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) sleep 0.2 mousedown 1 sleep 0.3 mouseup 1

# The menu is the tallest window the plugin shows; the picture holds the panel's corner and it.
menu_geometry() {
  local id best=0
  for id in $(xdotool search --onlyvisible --class wrapper-2.0); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    if ((HEIGHT > best && Y > 0)); then
      best=$HEIGHT menu_x=$X menu_y=$Y menu_w=$WIDTH menu_h=$HEIGHT
    fi
  done
  ((best > 40))
}
until_true 20 menu_geometry
menu_geometry
sleep 0.5
mkdir -p "$(dirname "$output")"
import -window root -crop "$((menu_x + menu_w + 8))x$((menu_y + menu_h + 8))+0+0" +repage "$output"
echo "wrote $output"
