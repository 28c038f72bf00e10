#!/usr/bin/env bash
# Installs cpp-httplib's single header for the native builds, from Debian's bookworm source
# package (Debian's patches applied). Debian's binary package splits the library into a
# shared object built with OpenSSL, zlib and Brotli, which every process then loads at
# start-up; our servers and the controller client speak plain HTTP on the loopback
# interface and need none of them.
#
#   scripts/install-httplib.sh [folder]
#
# The header goes to <folder>/include/httplib.h; the default folder is
# build/deps/linux/httplib in the repository, and the download goes to the "src" folder
# beside it. A stamp skips the work on the next run; delete the folder to fetch it again.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${1:-"$repo/build/deps/linux/httplib"}
mkdir -p "$target"
target=$(cd "$target" && pwd)
work="$(dirname "$target")/src"
stamp="$target/.stamp"
# Bump when the way the header is installed changes, so that an old stamp no longer counts.
recipe=1

log_tag=cpp-httplib
source "$repo/scripts/debian-source.sh"

if [[ -f "$stamp" && "$(cat "$stamp")" == "recipe $recipe" && -f "$target/include/httplib.h" ]]; then
  exit 0
fi

source "$repo/scripts/packages.sh"
ensure_packages dpkg-dev debian-archive-keyring xz-utils

mkdir -p "$work"
: >"$work/cpp-httplib.log"
unpack_source cpp-httplib
[[ -f "$src/httplib.h" ]] || die "no httplib.h in $(source_version cpp-httplib)"
mkdir -p "$target/include"
install -m 644 "$src/httplib.h" "$target/include/httplib.h"
printf 'recipe %s\n' "$recipe" >"$stamp"
log "installed the header of $(source_version cpp-httplib): $target/include"
