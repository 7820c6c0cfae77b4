# shellcheck shell=sh
# Shared functions of the simulated tablet's Vellum, xovi and systemd
# stand-ins
# shellcheck disable=SC2034 # used by the scripts that source it
# (sourced). $S is the tablet's state folder; these run inside the tablet,
# where /home/root is the tablet's own.
# The stand-ins run for every command a test's tablet is given, so what runs
# on each start reads its files with the shell's own read: a process start
# costs more than all the rest of it.
S=${SIM_STATE:?}
read -r SIMDIR <"$S/simdir"
# The stand-ins run on the host's tools (see sim/start); the tablet's own PATH
# is kept for the commands they start on its behalf.
[ -n "${IW_TABLET_PATH:-}" ] || { IW_TABLET_PATH=$PATH; export IW_TABLET_PATH; }
while IFS= read -r _line; do
  case "$_line" in SIM_PATH=*) PATH=${_line#SIM_PATH=}:$PATH ;; esac
done <"$S/env"

# readv VAR FILE: VAR is the first line of FILE, empty when FILE is missing
# or empty.
readv() {
  eval "$1=''"
  IFS= read -r "$1" 2>/dev/null <"$2" || :
}

# first_value KEY FILE: the value of the first line KEY=VALUE of FILE, its
# double quotes dropped (empty when there is none).
first_value() {
  _v=""
  [ -f "$2" ] || return 0
  while IFS= read -r _line || [ -n "$_line" ]; do
    case "$_line" in "$1="*) _v=${_line#"$1="} && break ;; esac
  done <"$2"
  while :; do
    case "$_v" in *'"'*) _v=${_v%%'"'*}${_v#*'"'} ;; *) break ;; esac
  done
  echo "$_v"
}
V=/home/root/.vellum
X=/home/root/xovi
DB=$V/lib/apk/db/installed
REPO=$S/repo
# The tablet's /etc/systemd/system (service drop-ins and installed units).
SYSTEMD_ETC=$S/sysroot/etc/systemd/system

# The tablet software version as Vellum reads it: a line "RELEASE_VERSION="
# in update.conf (the tablet's file has only REMARKABLE_RELEASE_VERSION=, so
# normally none), else IMG_VERSION in os-release.
cur_os() {
  v=$(first_value RELEASE_VERSION "$S/sysroot/usr/share/remarkable/update.conf")
  [ -n "$v" ] || v=$(first_value IMG_VERSION "$S/sysroot/etc/os-release")
  echo "$v"
}

# Appends a line to the current boot's journal: journal UNIT TEXT.
journal() {
  mkdir -p "$S/journal"
  read -r _boot <"$S/boot_id"
  echo "$(date +%s) $1 $2" >>"$S/journal/$_boot.log"
}

# True when the tablet has no internet (scenario controls pass SIM_NET=1 to
# set the tablet up regardless).
offline() { [ "${SIM_NET:-}" != 1 ] && [ -e "$S/offline" ]; }

# Restarts the whole tablet (as systemd's reboot does): every process of it
# ends, a new boot identity, back after a few seconds. Run from inside the
# tablet, so the restart is driven from outside its mount namespace.
reboot_tablet() {
  journal systemd "Rebooting: ${1:-requested}"
  setsid nsenter -t "$(cat "$S/pids/outside.pid")" -m -- "$SIMDIR/ctl" "$S" restart "${SIM_REBOOT_DELAY:-3}" </dev/null >/dev/null 2>&1 &
  # this process ends with the rest of the tablet
  sleep 30
}

# Counts a start of a unit against systemd's start limit for it (xochitl:
# 4 restarts within 10 minutes make systemd restart the tablet). Returns 1
# when the limit was hit, after asking for the restart.
count_start() {
  mkdir -p "$S/start-limit"
  f=$S/start-limit/$1
  now=$(date +%s)
  echo "$now" >>"$f"
  n=$(awk -v now="$now" 'now - $1 < 600' "$f" | wc -l)
  if [ "$n" -gt 4 ]; then
    journal "$1" "$1.service: Start request repeated too quickly."
    journal "$1" "$1.service: Failed with result 'exit-code'."
    journal "$1" "$1.service: Start limit hit; rebooting."
    reboot_tablet "$1.service start limit"
    return 1
  fi
  return 0
}
