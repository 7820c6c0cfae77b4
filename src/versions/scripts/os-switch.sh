# shellcheck shell=sh
# Makes partition $1 (2 or 3) start next. Before anything changes, a
# partition other than the running one must pass a read-only file system
# check, open read-only and hold a software version. Writes only its root's
# error counter and the boot setting, then checks the result.
set -e
R=${SYSROOT:-}
n=${1:-}
if [ "$n" != 2 ] && [ "$n" != 3 ]; then
  echo "bad partition"
  exit 2
fi
if [ "$(cat "$R/sys/devices/platform/lpgpr/swu_status" 2>/dev/null)" = 7 ]; then
  echo "WRITING: an update is being written to the other partition"
  exit 5
fi
dev=$(swupdate -g </dev/null)
base=${dev%p*}
running=${dev##*p}

if [ "$n" != "$running" ]; then
  if command -v e2fsck >/dev/null 2>&1; then
    rc=0
    e2fsck -fn "${base}p$n" >/dev/null 2>&1 </dev/null || rc=$?
    if [ "$rc" != 0 ]; then
      echo "UNHEALTHY: the other partition failed its check (e2fsck $rc)"
      exit 3
    fi
  fi
  mp=/tmp/iw_os_chk$n
  mkdir -p "$mp"
  if ! mount -o ro "${base}p$n" "$mp" 2>/dev/null </dev/null; then
    rmdir "$mp" 2>/dev/null || :
    echo "UNHEALTHY: the other partition could not be opened"
    exit 3
  fi
  found=""
  if grep -q '^RELEASE_VERSION=.' "$mp/usr/share/remarkable/update.conf" 2>/dev/null ||
    grep -q '^IMG_VERSION=.' "$mp/etc/os-release" 2>/dev/null; then
    found=1
  fi
  umount "$mp" 2>/dev/null || :
  rmdir "$mp" 2>/dev/null || :
  if [ -z "$found" ]; then
    echo "UNHEALTHY: no software version found on the other partition"
    exit 3
  fi
fi

if [ "$n" = 2 ]; then
  letter=a value=1 bootdev=/dev/mmcblk0boot0
else
  letter=b value=2 bootdev=/dev/mmcblk0boot1
fi
{ echo 0 >"$R/sys/devices/platform/lpgpr/root${letter}_errcnt"; } 2>/dev/null || :
mmc bootpart enable "$value" 0 "$R$bootdev" </dev/null
if [ "$(cat "$R/sys/bus/mmc/devices/mmc0:0001/boot_part" 2>/dev/null)" != "$value" ]; then
  echo "the boot setting did not change"
  exit 4
fi
echo "switched"
