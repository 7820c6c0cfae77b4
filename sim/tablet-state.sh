# shellcheck shell=sh disable=SC2034 # X and SIMDIR are for the scripts that source this
# Shared functions of the tablet-state controls in ctl.d (sourced). The
# tablet's files are written from outside: $S/home is its /home/root and
# $S/sysroot its system root.

X="$S/home/xovi"
V="$S/home/.vellum"
SIMDIR=$(cd "$(dirname "$0")/.." && pwd)

# The tablet software version, as the status script's osv reads it.
tablet_version() {
  sed -n 's/^REMARKABLE_RELEASE_VERSION=//p' "$S/sysroot/usr/share/remarkable/update.conf" 2>/dev/null | head -n 1
}

# Installs the Vellum command and its state, matched to the current software.
install_vellum() {
  mkdir -p "$V/bin" "$V/lib/apk/db" "$V/state" "$V/hooks/post-os-upgrade" "$V/etc/apk"
  for t in vellum apk.vellum; do
    printf '#!/bin/sh\nexec %s "$@"\n' "$SIMDIR/care/$t" >"$V/bin/$t"
    chmod 755 "$V/bin/$t"
  done
  [ -e "$V/etc/apk/world" ] || : >"$V/etc/apk/world"
  [ -e "$V/lib/apk/db/installed" ] || printf 'P:remarkable-os\nV:%s-r0\nA:aarch64\n\nP:rmpp\nV:1.0-r0\nA:aarch64\n\n' "$(tablet_version)" >"$V/lib/apk/db/installed"
  printf '%s' "$(tablet_version)" >"$V/state/osver"
  mkdir -p "$S/sysroot/etc/vellum"
  : >"$S/sysroot/etc/vellum/reenabled"
}

# Adds a package entry with its files (paths relative to /home/root/xovi).
add_package() { # name version folder files...
  name=$1 version=$2 folder=$3
  shift 3
  grep -qx "P:$name" "$V/lib/apk/db/installed" 2>/dev/null && return 0
  {
    printf 'P:%s\nV:%s\nA:aarch64\nF:home/root/xovi%s\n' "$name" "$version" "${folder:+/$folder}"
    for f in "$@"; do printf 'R:%s\n' "$f"; done
    echo
  } >>"$V/lib/apk/db/installed"
}
