# shellcheck shell=sh
# Reads the tablet's two software partitions: the machine, which partition
# runs, the version on each, which one starts next and whether an update
# waits for a restart. Prints key=value lines; changes nothing.
# The update status reads 0 idle, 1 installed and waiting for a restart,
# 3 failed, 7 being written: a partition being written is not read.
R=${SYSROOT:-}
swu=$(cat "$R/sys/devices/platform/lpgpr/swu_status" 2>/dev/null)

# Prints the software version found below a root folder.
version_below() {
  _v=""
  if [ -e "$1/usr/share/remarkable/update.conf" ]; then
    _v=$(sed -n '/^RELEASE_VERSION=/{s/^RELEASE_VERSION=//;s/"//g;p;q;}' "$1/usr/share/remarkable/update.conf" 2>/dev/null)
  fi
  if [ -z "$_v" ] && [ -e "$1/etc/os-release" ]; then
    _v=$(sed -n '/^IMG_VERSION=/{s/^IMG_VERSION=//;s/"//g;p;q;}' "$1/etc/os-release" 2>/dev/null)
  fi
  printf '%s' "$_v"
}

echo "machine=$(cat "$R/sys/devices/soc0/machine" 2>/dev/null)"
dev=$(swupdate -g 2>/dev/null </dev/null)
echo "running=${dev##*p}"
echo "runver=$(version_below "${ROOTFS:-}")"

other=3
if [ "${dev##*p}" = 3 ]; then other=2; fi
mp=/tmp/iw_os_p$other
if [ "$swu" != 7 ]; then
  mkdir -p "$mp" 2>/dev/null
  if mount -o ro "${dev%p*}p$other" "$mp" 2>/dev/null </dev/null; then
    echo "otherver=$(version_below "$mp")"
    umount "$mp" 2>/dev/null
  fi
  rmdir "$mp" 2>/dev/null
fi

# From 3.22 the eMMC boot partition names the next start; below, root_part (a or b).
echo "bootpart=$(cat "$R/sys/bus/mmc/devices/mmc0:0001/boot_part" 2>/dev/null)"
echo "rootpart=$(cat "$R/sys/devices/platform/lpgpr/root_part" 2>/dev/null)"
echo "swu=$swu"
true
