# shellcheck shell=sh
# Shared functions of the simulated tablet's Vellum, xovi and systemd
# stand-ins
# shellcheck disable=SC2034 # used by the scripts that source it
# (sourced). $S is the tablet's state folder; these run inside the tablet,
# where /home/root is the tablet's own.
S=${SIM_STATE:?}
SIMDIR=$(cat "$S/simdir")
# The stand-ins run on the host's tools (see sim/start); the tablet's own PATH
# is kept for the commands they start on its behalf.
[ -n "${IW_TABLET_PATH:-}" ] || { IW_TABLET_PATH=$PATH; export IW_TABLET_PATH; }
PATH=$(sed -n 's/^SIM_PATH=//p' "$S/env"):$PATH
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
  v=$(sed -n 's/^RELEASE_VERSION=//p' "$S/sysroot/usr/share/remarkable/update.conf" 2>/dev/null | head -n 1 | tr -d '"')
  [ -n "$v" ] || v=$(sed -n 's/^IMG_VERSION=//p' "$S/sysroot/etc/os-release" 2>/dev/null | head -n 1 | tr -d '"')
  echo "$v"
}

# Appends a line to the current boot's journal: journal UNIT TEXT.
journal() {
  mkdir -p "$S/journal"
  echo "$(date +%s) $1 $2" >>"$S/journal/$(cat "$S/boot_id").log"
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
