#!/usr/bin/env bash
# Installs the Debian packages the native build and its tests need, skipping those already
# installed. With "windows" it also installs the cross toolchain and Wine and builds the
# Windows build's libraries (scripts/build-windows-deps.sh). The native builds take
# cpp-httplib's single header from its source package (scripts/install-httplib.sh).
#
#   scripts/setup.sh [windows]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git python3
  nlohmann-json3-dev libyaml-cpp-dev libcurl4-openssl-dev
  zlib1g-dev libminizip-dev libutf8proc-dev libssl-dev libbrotli-dev
  # The programs open libcurl.so.4 and libcrypto.so.3 by name when they first download,
  # rather than linking them, so they are named here and not only through the -dev packages.
  libcurl4 libssl3
  libgtest-dev libgmock-dev libbenchmark-dev
  xclip xvfb xauth dbus xfce4-panel xdotool openssl
  libglib2.0-dev libgdk-pixbuf-2.0-dev gsettings-desktop-schemas libcap2-bin libkf5config-bin
  desktop-file-utils appstream xdg-utils
  chromium chromium-driver
)
if [[ "${1:-}" == windows ]]; then
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 xvfb xauth dpkg-dev)
fi

source "$repo/scripts/packages.sh"
ensure_packages "${packages[@]}"
"$repo/scripts/install-httplib.sh"

if [[ "${1:-}" == windows ]]; then
  "$repo/scripts/build-windows-deps.sh"
fi
