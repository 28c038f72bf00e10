#!/usr/bin/env bash
# Installs a build into a throw-away DESTDIR, as `make install` does, and checks what a
# desktop reads from it: both programs, the desktop module where the program looks for it,
# a launcher that desktop-file-validate accepts, an AppStream description that appstreamcli
# accepts, and the icon in every hicolor size.
#
#   tests/integration/install.sh BUILD_DIR
set -euo pipefail

build=$1
app_id=io.github.tarnwick.Tarnwick
sizes=(16 24 32 48 64 128 256)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in desktop-file-validate appstreamcli python3 readelf; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done

dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix /usr --component tarnwick >"$dest.log" 2>&1 ||
  { cat "$dest.log"; rm -f "$dest.log"; fail "cmake --install"; }
rm -f "$dest.log"
root=$dest/usr

for program in tarnwick tarnwick-cli; do
  [[ -f $root/bin/$program && -x $root/bin/$program ]] || fail "bin/$program is not installed"
done
version=$("$root/bin/tarnwick-cli" --version 2>&1) || fail "the installed tarnwick-cli does not run: $version"

# The program links no GLib; it opens the module from bin/../lib/tarnwick on a desktop.
module=$root/bin/../lib/tarnwick/tarnwick-desktop.so
[[ -f $module ]] || fail "the desktop module is not at lib/tarnwick/tarnwick-desktop.so"
readelf -d "$module" | grep -q "NEEDED.*libgio-2.0" || fail "lib/tarnwick/tarnwick-desktop.so is not the desktop module"
if readelf -d "$root/bin/tarnwick" | grep -E "NEEDED.*lib(glib|gio|gobject|gdk_pixbuf)-2.0"; then
  fail "the installed program links GLib itself"
fi

desktop=$root/share/applications/$app_id.desktop
[[ -f $desktop ]] || fail "no launcher at share/applications/$app_id.desktop"
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[[ -z $report ]] || fail "desktop-file-validate has remarks: $report"
grep -qx "Icon=$app_id" "$desktop" || fail "the launcher does not name the installed icon"
grep -qx "Exec=tarnwick" "$desktop" || fail "the launcher does not start the installed program"

metainfo=$root/share/metainfo/$app_id.metainfo.xml
[[ -f $metainfo ]] || fail "no AppStream file at share/metainfo/$app_id.metainfo.xml"
report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $report"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the AppStream file does not point at the launcher"
grep -q "version=\"${version##* }\"" "$metainfo" || fail "the AppStream release is not the program's version ($version)"

for size in "${sizes[@]}"; do
  icon=$root/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [[ -f $icon ]] || fail "no ${size}x${size} icon"
  dimensions=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$icon") || fail "${size}x${size} icon is not a PNG"
  [[ $dimensions == "${size}x${size}" ]] || fail "the ${size}x${size} icon is $dimensions"
done
echo "installed and valid: $version"
