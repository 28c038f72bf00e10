#!/usr/bin/env bash
# Pictures of the Windows tray menu for the README: tarnwick.exe under Wine in a virtual
# desktop with a taskbar, on a virtual X display, its menu opened at the notification-area
# icon by tests' tray_driver. Writes docs/images/tray-menu-windows-en.png and
# tray-menu-windows-zh.png. Not part of `make test`.
#
#   scripts/screenshot-windows.sh [build-dir]      (default: build/windows)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-"$repo/build/windows"}
source "$repo/scripts/packages.sh"
# ImageMagick's import takes the picture; the CJK fonts give the Chinese menu its glyphs.
ensure_packages wine wine64 xvfb xauth imagemagick fonts-noto-cjk
cmake --build "$build" --target tarnwick tray_driver menu_reader >/dev/null
bin=$build/bin
out=$repo/docs/images
mkdir -p "$out"

work=$(mktemp -d /tmp/tarnwick-screenshot.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$repo/scripts/wine-run.sh" --end-server
  rm -rf "$work"
}
trap cleanup EXIT

session='
  set -euo pipefail
  bin=$1 out=$2 work=$3 wine_run=$4
  width=1024 height=640
  desktop="explorer /desktop=shell,${width}x${height}"
  "$wine_run" --setup-prefix >/dev/null 2>&1
  # Menus are drawn in Tahoma, which has no Chinese; Windows links it to a CJK font, and so
  # does this prefix, with the Noto font of the host.
  for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
    wine reg add "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink" /v "$face" \
      /t REG_MULTI_SZ /d "NotoSansCJK-Regular.ttc,Noto Sans CJK SC" /f >/dev/null 2>&1
  done
  data=$WINEPREFIX/drive_c/users/$(id -un)/.tarnwick
  for language in en zh; do
    # The desktop first: the explorer that opens it stays until the end, while those started
    # later in the same desktop return when their program ends.
    wine $desktop >/dev/null 2>&1 &
    sleep 5
    mkdir -p "$data"
    printf "{\n  \"language\": \"%s\",\n  \"system_proxy\": true\n}" "$language" >"$data/app.json"
    wine $desktop "$bin/tarnwick.exe" >/dev/null 2>"$work/program-$language.err" &
    program=$!
    # Programs outside the virtual desktop cannot see its windows: the driver runs inside.
    timeout 90 wine $desktop "$bin/tray_driver.exe" window 60 >/dev/null || { cat "$work/program-$language.err" >&2; exit 1; }
    sleep 15  # the icon and the menu entries settle, the greeting balloon goes
    read -r left top _ _ < <(timeout 90 wine $desktop "$bin/tray_driver.exe" open $((width - 11)) $((height - 11)) | tr -d "\r")
    sleep 3  # the hover text of the icon goes
    x=$((left > 160 ? left - 160 : 0)) y=$((top > 40 ? top - 40 : 0))
    import -window root -crop "$((width - x))x$((height - y))+$x+$y" +repage "$out/tray-menu-windows-$language.png"
    echo "[screenshot] $out/tray-menu-windows-$language.png"
    kill "$program" 2>/dev/null || true
    "$wine_run" --end-server
    wait 2>/dev/null || true
  done
'
xvfb-run -a -s "-screen 0 1024x640x24" bash -c "$session" screenshot "$bin" "$out" "$work" "$repo/scripts/wine-run.sh"
