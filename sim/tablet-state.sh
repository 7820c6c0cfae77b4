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

# Runs a command inside the tablet (its mount namespace, its PATH), with the
# network available whatever the tablet's state, as a set-up step.
# A set-up step leaves the tablet as a working set-up would: with its SSH host
# keys bound over /etc/dropbear again, should Vellum's mount-rw have run.
tablet_run() {
  _tr_rc=0
  SIM_STATE=$S SIM_NET=1 PATH="$(sed -n 's/^SIM_PATH=//p' "$S/env")" \
    nsenter -t "$(cat "$S/pids/holder.pid")" -m -- "$@" </dev/null || _tr_rc=$?
  nsenter -t "$(cat "$S/pids/holder.pid")" -m -- sh -c \
    '[ "$(stat -c %d:%i /etc/dropbear)" = "$(stat -c %d:%i /home/root/.dropbear)" ] ||
      /bin/mount --bind /home/root/.dropbear /etc/dropbear'
  return "$_tr_rc"
}

# Installs the Vellum command and its state as its bootstrap leaves them
# (index cached, mount-utils added), matched to the current software.
install_vellum() {
  mkdir -p "$V/bin" "$V/lib/apk/db" "$V/state" "$V/hooks/post-os-upgrade" "$V/etc/apk/keys" "$V/etc/apk/cache" "$V/local-repo"
  for t in vellum apk.vellum; do
    printf '#!/bin/sh\nexec %s "$@"\n' "$SIMDIR/care/$t" >"$V/bin/$t"
    chmod 755 "$V/bin/$t"
  done
  : >>"$V/etc/apk/config"
  [ -s "$V/etc/apk/world" ] || printf 'remarkable-os\nrmpp\n' >"$V/etc/apk/world"
  [ -e "$V/lib/apk/db/installed" ] || printf 'P:rmpp\nV:1.0-r0\nA:aarch64\n\n' >"$V/lib/apk/db/installed"
  # the software's own package follows the current version
  awk 'BEGIN { RS = ""; ORS = "\n\n" } { split($0, l, "\n"); if (l[1] != "P:remarkable-os") print }' \
    "$V/lib/apk/db/installed" >"$V/lib/apk/db/installed.new"
  printf 'P:remarkable-os\nV:%s-r0\nA:aarch64\n\n' "$(tablet_version)" >>"$V/lib/apk/db/installed.new"
  mv "$V/lib/apk/db/installed.new" "$V/lib/apk/db/installed"
  printf '%s' "$(tablet_version)" >"$V/state/osver"
  printf 'rmpp\n' >"$V/state/device"
  mkdir -p "$S/sysroot/etc/vellum"
  : >"$S/sysroot/etc/vellum/reenabled"
  tablet_run /home/root/.vellum/bin/vellum update >/dev/null
  grep -qx 'P:mount-utils' "$V/lib/apk/db/installed" || tablet_run /home/root/.vellum/bin/vellum add mount-utils >/dev/null
}
