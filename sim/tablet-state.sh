# shellcheck shell=sh disable=SC2034 # X and SIMDIR are for the scripts that source this
# Shared functions of the tablet-state controls in ctl.d (sourced). The
# tablet's files are written from outside: $S/home is its /home/root and
# $S/sysroot its system root. Small files are read with the shell's own
# read: tests set their tablets up with these, and a process start costs
# more than such a read.

X="$S/home/xovi"
V="$S/home/.vellum"
# (sim/ctl starts the controls by their path)
SIMDIR=$(cd "${0%/*}/.." && pwd)

# The tablet software version, as the status script's osv reads it.
tablet_version() {
  [ -f "$S/sysroot/usr/share/remarkable/update.conf" ] || return 0
  while IFS= read -r _line || [ -n "$_line" ]; do
    case "$_line" in REMARKABLE_RELEASE_VERSION=*) echo "${_line#*=}" && return 0 ;; esac
  done <"$S/sysroot/usr/share/remarkable/update.conf"
}

# True when file $2 has a line that is $1.
has_line() {
  [ -f "$2" ] || return 1
  while IFS= read -r _line || [ -n "$_line" ]; do
    [ "$_line" != "$1" ] || return 0
  done <"$2"
  return 1
}

# Runs a command inside the tablet (its mount namespace, its PATH), with the
# network available whatever the tablet's state, as a set-up step.
# A set-up step leaves the tablet as a working set-up would: with its SSH host
# keys bound over /etc/dropbear again, should Vellum's mount-rw have run.
tablet_run() {
  _tr_rc=0
  _tr_path=""
  while IFS= read -r _line; do
    case "$_line" in SIM_PATH=*) _tr_path=${_line#SIM_PATH=} && break ;; esac
  done <"$S/env"
  _tr_holder=""
  read -r _tr_holder <"$S/pids/holder.pid" || :
  SIM_STATE=$S SIM_NET=1 PATH="$_tr_path" nsenter -t "$_tr_holder" -m -- "$@" </dev/null || _tr_rc=$?
  # (-ef: the same device and inode)
  nsenter -t "$_tr_holder" -m -- sh -c \
    '[ /etc/dropbear -ef /home/root/.dropbear ] || /bin/mount --bind /home/root/.dropbear /etc/dropbear'
  return "$_tr_rc"
}

# Adds the database entry read so far ($_entry) to $_db, unless it is
# remarkable-os's.
keep_entry() {
  case "$_entry" in
    "" | "P:remarkable-os
"*) ;;
    *) _db="$_db$_entry
" ;;
  esac
  _entry=""
}

# Installs the Vellum command and its state as its bootstrap leaves them
# (index cached, mount-utils added), matched to the current software.
install_vellum() {
  mkdir -p "$V/bin" "$V/lib/apk/db" "$V/state" "$V/hooks/post-os-upgrade" "$V/etc/apk/keys" "$V/etc/apk/cache" "$V/local-repo" \
    "$S/sysroot/etc/vellum"
  for t in vellum apk.vellum; do
    printf '#!/bin/sh\nexec %s "$@"\n' "$SIMDIR/care/$t" >"$V/bin/$t"
  done
  chmod 755 "$V/bin/vellum" "$V/bin/apk.vellum"
  : >>"$V/etc/apk/config"
  [ -s "$V/etc/apk/world" ] || printf 'remarkable-os\nrmpp\n' >"$V/etc/apk/world"
  [ -e "$V/lib/apk/db/installed" ] || printf 'P:rmpp\nV:1.0-r0\nA:aarch64\n\n' >"$V/lib/apk/db/installed"
  # The software's own package follows the current version. The database
  # is a list of entries, each of lines ended by an empty line: every entry
  # but remarkable-os's stays (ended by one empty line), and a new one for it
  # goes last.
  _ver=$(tablet_version)
  _db=""
  _entry=""
  while IFS= read -r _line || [ -n "$_line" ]; do
    if [ -n "$_line" ]; then
      _entry="$_entry$_line
"
    else
      keep_entry
    fi
  done <"$V/lib/apk/db/installed"
  keep_entry
  printf '%sP:remarkable-os\nV:%s-r0\nA:aarch64\n\n' "$_db" "$_ver" >"$V/lib/apk/db/installed"
  printf '%s' "$_ver" >"$V/state/osver"
  printf 'rmpp\n' >"$V/state/device"
  : >"$S/sysroot/etc/vellum/reenabled"
  tablet_run /home/root/.vellum/bin/vellum update >/dev/null
  has_line P:mount-utils "$V/lib/apk/db/installed" || tablet_run /home/root/.vellum/bin/vellum add mount-utils >/dev/null
}
