#!/usr/bin/env bash
# Checks that the programs do not ask the dynamic linker for libcurl or libcrypto at start:
# they open them when a download or a digest first needs them, so that a start without
# either does not load them and the two dozen libraries libcurl brings along. Then runs
# `tarnwick-cli --version` and checks that nothing it loads on the way brings them in.
#
#   tests/integration/linked_libraries.sh TARNWICK TARNWICK_CLI
set -euo pipefail

tray=$1
cli=$2
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
command -v readelf >/dev/null || { fail "readelf is not installed (binutils)"; exit 1; }

for program in "$tray" "$cli"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [[ -n $needed ]] || fail "$program lists no libraries; is it a dynamic executable?"
  for library in $needed; do
    case $library in
      libcurl.so* | libcurl-*.so* | libcrypto.so* | libssl.so*) fail "$(basename "$program") is linked against $library" ;;
    esac
  done
done

# The loader's own account of every library it maps, linked or opened.
loaded=$(LD_DEBUG=files "$cli" --version 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\).*/\1/p' | sort -u)
grep -q '^libc\.so' <<<"$loaded" || fail "no library list from LD_DEBUG=files; got: $loaded"
for library in $(grep -E '^lib(curl|crypto|ssl)[.-]' <<<"$loaded"); do
  fail "tarnwick-cli --version loads $library"
done
exit $status
