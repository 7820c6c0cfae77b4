# The tablet's two root partitions, partition 2 running (see sim/partitions.sh),
# the boot setting and the update status, and the boot devices.
S=$1
simdir=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=../partitions.sh
. "$simdir/partitions.sh"
mkdir -p "$S/parts/p3" "$(dirname "$BOOT_PART")" "$LPGPR" "$S/sysroot/dev"
echo 2 >"$S/parts/running"
write_version "$S/parts/p3" 3.22.0.2
echo 1 >"$BOOT_PART"
echo 0 >"$LPGPR/swu_status"
echo 0 >"$LPGPR/roota_errcnt"
echo 0 >"$LPGPR/rootb_errcnt"
: >"$S/sysroot/dev/mmcblk0boot0"
: >"$S/sysroot/dev/mmcblk0boot1"
# The running system's root, as scripts read it through ROOTFS.
mkdir -p "$S/sysroot/rootfs"
ln -sfn ../etc "$S/sysroot/rootfs/etc"
ln -sfn ../usr "$S/sysroot/rootfs/usr"
# The tablet maker's background services' units, so that they can be started again.
mkdir -p "$S/sysroot/usr/lib/systemd/system"
for u in memfaultd.service swupdate.service swupdate.socket crashuploader.service mdm-agent.service; do
  printf '[Unit]\nDescription=%s\n' "${u%.*}" >"$S/sysroot/usr/lib/systemd/system/$u"
done
