#!/usr/bin/env bash
# Checks that the programs do not ask the dynamic linker for libcurl or libcrypto at start:
# they open them when a download or a digest first needs them, so that a start without
# either does not load them and the thirty-odd libraries libcurl brings along.
#
#   tests/integration/linked_libraries.sh PROGRAM...
set -euo pipefail

command -v readelf >/dev/null || { echo "FAIL: readelf is not installed (binutils)" >&2; exit 1; }
status=0
for program in "$@"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [[ -n $needed ]] || { echo "FAIL: $program lists no libraries; is it a dynamic executable?" >&2; status=1; }
  for library in $needed; do
    case $library in
      libcurl.so* | libcurl-*.so* | libcrypto.so* | libssl.so*)
        echo "FAIL: $(basename "$program") is linked against $library" >&2
        status=1
        ;;
    esac
  done
done
exit $status
