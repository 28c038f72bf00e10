# Sourced by the scripts that build libraries from Debian's bookworm source packages.
# The caller sets $log_tag (the name its messages start with) and $work (downloads,
# unpacked sources and logs go there).
#
#   log MESSAGE, die MESSAGE
#   run_logged LOGFILE COMMAND...
#                         runs COMMAND with its output appended to LOGFILE; on failure
#                         shows the end of the log and exits
#   unpack_source PKG     downloads PKG's source package once and unpacks a fresh copy of
#                         it (Debian's patches applied) into $work/PKG, left in $src
#   source_version PKG    the downloaded version, e.g. yaml-cpp_0.7.0+dfsg-8

log() { printf '[%s] %s\n' "$log_tag" "$*"; }
die() { printf '[%s] error: %s\n' "$log_tag" "$*" >&2; exit 1; }

run_logged() {
  local logfile=$1
  shift
  if ! "$@" >>"$logfile" 2>&1; then
    printf '[%s] error: command failed: %s\n' "$log_tag" "$*" >&2
    printf '[%s] last lines of %s:\n' "$log_tag" "$logfile" >&2
    tail -n 40 "$logfile" >&2
    exit 1
  fi
}

# A private apt configuration (source list, package lists and caches under $work/apt), so
# that the machine's own apt setup stays untouched.
debian_source_ready=0

debian_source_prepare() {
  ((debian_source_ready)) && return 0
  aptdir="$work/apt"
  apt_private=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$aptdir/sources"
               -o "Dir::State::Lists=$aptdir/lists" -o "Dir::Cache=$aptdir/cache"
               -o APT::Sandbox::User="$(id -un)")
  mkdir -p "$aptdir/sources" "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    >"$aptdir/sources/bookworm-src.sources"
  log "updating the bookworm source index"
  run_logged "$work/apt.log" apt-get -q "${apt_private[@]}" update
  debian_source_ready=1
}

unpack_source() {
  local pkg=$1 dl="$work/download/$1" dsc
  mkdir -p "$dl"
  dsc=$(find "$dl" -maxdepth 1 -name "${pkg}_*.dsc" | head -n 1)
  if [[ -z "$dsc" ]]; then
    debian_source_prepare
    log "$pkg: downloading the source package"
    (cd "$dl" && run_logged "$work/$pkg.log" apt-get -q "${apt_private[@]}" source --download-only "$pkg")
    dsc=$(find "$dl" -maxdepth 1 -name "${pkg}_*.dsc" | head -n 1)
    [[ -n "$dsc" ]] || die "$pkg: no .dsc file after the download"
  fi
  rm -rf "${work:?}/$pkg"
  run_logged "$work/$pkg.log" dpkg-source --no-copy -x "$dsc" "$work/$pkg"
  src="$work/$pkg"
}

source_version() {
  basename "$(find "$work/download/$1" -maxdepth 1 -name "${1}_*.dsc" | head -n 1)" .dsc
}
