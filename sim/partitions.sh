# shellcheck shell=sh disable=SC2034 # LPGPR is for the scripts that source this
# The simulated tablet's two root partitions (sourced; $S is the state folder).
# The running root's system files are the tablet's system root ($S/sysroot:
# etc/os-release, usr/share/remarkable/update.conf, etc/vellum); the other
# partition's are kept in $S/parts/pN. $S/parts/running holds the running
# partition's number, 2 or 3. The boot setting and the update status are the
# sysfs files below the system root.

BOOT_PART="$S/sysroot/sys/bus/mmc/devices/mmc0:0001/boot_part"
LPGPR="$S/sysroot/sys/devices/platform/lpgpr"
# The system files that belong to one root partition.
ROOT_FILES="etc/os-release usr/share/remarkable/update.conf etc/vellum"
# The small files here are read with the shell's own read: a boot of the
# tablet runs these, and a process start costs more than such a read.

running_part() {
  if [ -e "$S/parts/running" ]; then
    _part=""
    read -r _part <"$S/parts/running" || :
    echo "$_part"
  else
    echo 2
  fi
}
other_part() { if [ "$(running_part)" = 3 ]; then echo 2; else echo 3; fi; }

# The folder that holds partition N's root.
part_root() { if [ "$1" = "$(running_part)" ]; then echo "$S/sysroot"; else echo "$S/parts/p$1"; fi; }

# Writes a software version into a root folder, as the tablet has it:
# update.conf with REMARKABLE_RELEASE_VERSION only, os-release with IMG_VERSION.
write_version() { # root version
  [ -d "$1/etc" ] && [ -d "$1/usr/share/remarkable" ] || mkdir -p "$1/etc" "$1/usr/share/remarkable"
  printf '[General]\nREMARKABLE_RELEASE_VERSION=%s\n' "$2" >"$1/usr/share/remarkable/update.conf"
  if [ -f "$1/etc/os-release" ]; then
    sed -i "s/^IMG_VERSION=.*/IMG_VERSION=\"$2\"/" "$1/etc/os-release"
  else
    printf 'ID=codex\nNAME="Codex Linux"\nVERSION_ID=5.0.58\nPRETTY_NAME="Codex Linux 5.0.58 (scarthgap)"\nIMG_VERSION="%s"\n' \
      "$2" >"$1/etc/os-release"
  fi
}

# Moves one root's system files from folder $1 to folder $2.
move_root() {
  for f in $ROOT_FILES; do
    rm -rf "${2:?}/$f"
    if [ -e "$1/$f" ]; then
      mkdir -p "$2/${f%/*}"
      mv "$1/$f" "$2/$f"
    fi
  done
}

# Makes partition N the running one (what starting from it does).
run_part() {
  cur=$(running_part)
  [ "$1" != "$cur" ] || return 0
  mkdir -p "$S/parts/swap"
  move_root "$S/sysroot" "$S/parts/swap"
  move_root "$S/parts/p$1" "$S/sysroot"
  move_root "$S/parts/swap" "$S/parts/p$cur"
  rmdir "$S/parts/swap" 2>/dev/null || :
  echo "$1" >"$S/parts/running"
}

# True when the running software is older than 3.22, which starts the
# partition root_part names (a or b) rather than the eMMC boot partition's.
below_322() {
  _v=""
  if [ -f "$S/sysroot/usr/share/remarkable/update.conf" ]; then
    while IFS= read -r _line || [ -n "$_line" ]; do
      case "$_line" in REMARKABLE_RELEASE_VERSION=*) _v=${_line#*=} && break ;; esac
    done <"$S/sysroot/usr/share/remarkable/update.conf"
  fi
  _maj=${_v%%.*} _rest=${_v#*.}
  _min=${_rest%%.*}
  case "$_maj$_min" in "" | *[!0-9]*) return 1 ;; esac
  [ "$_maj" -lt 3 ] || { [ "$_maj" = 3 ] && [ "$_min" -lt 22 ]; }
}

# The partition the boot setting names (1: partition 2, 2: partition 3;
# below 3.22 root_part's a: partition 2, b: partition 3).
boot_target() {
  if below_322 && [ -f "$LPGPR/root_part" ]; then
    _root=""
    read -r _root <"$LPGPR/root_part" || :
    case "$_root" in
      a) echo 2; return ;;
      b) echo 3; return ;;
    esac
  fi
  _boot=""
  read -r _boot 2>/dev/null <"$BOOT_PART" || :
  case "$_boot" in
    1) echo 2 ;;
    2) echo 3 ;;
    *) running_part ;;
  esac
}
