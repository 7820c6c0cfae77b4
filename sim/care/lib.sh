# Shared functions of the simulated tablet's Vellum and xovi stand-ins
# shellcheck disable=SC2034 # used by the scripts that source it
# (sourced). $S is the tablet's state folder; these run inside the tablet,
# where /home/root is the tablet's own.
S=${SIM_STATE:?}
V=/home/root/.vellum
X=/home/root/xovi
DB=$V/lib/apk/db/installed
REPO=$S/repo

# The tablet software version (update.conf, else os-release).
cur_os() {
  v=$(sed -n 's/^REMARKABLE_RELEASE_VERSION=//p' "$S/sysroot/usr/share/remarkable/update.conf" 2>/dev/null | head -n 1 | tr -d '"')
  [ -n "$v" ] || v=$(sed -n 's/^IMG_VERSION=//p' "$S/sysroot/etc/os-release" 2>/dev/null | head -n 1 | tr -d '"')
  echo "$v"
}

# Appends a line to the current boot's journal: journal UNIT TEXT.
journal() {
  mkdir -p "$S/journal"
  echo "$(date +%s) $1 $2" >>"$S/journal/$(cat "$S/boot_id").log"
}

# True when the tablet has no internet.
offline() { [ -e "$S/offline" ]; }
