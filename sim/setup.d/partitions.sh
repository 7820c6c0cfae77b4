# The tablet's two root partitions, partition 2 running (see sim/partitions.sh),
# the boot setting and the update status, and the boot devices.
S=$1
# shellcheck source-path=SCRIPTDIR source=../partitions.sh
. "${0%/*}/../partitions.sh"
mkdir -p "$S/parts/p3/etc" "$S/parts/p3/usr/share/remarkable" "${BOOT_PART%/*}" "$LPGPR" "$S/sysroot/dev" \
  "$S/sysroot/rootfs" "$S/sysroot/usr/lib/systemd/system"
echo 2 >"$S/parts/running"
write_version "$S/parts/p3" 3.22.0.2
echo 1 >"$BOOT_PART"
echo 0 >"$LPGPR/swu_status"
echo 0 >"$LPGPR/roota_errcnt"
echo 0 >"$LPGPR/rootb_errcnt"
: >"$S/sysroot/dev/mmcblk0boot0"
: >"$S/sysroot/dev/mmcblk0boot1"
# The running system's root, as scripts read it through ROOTFS.
ln -sfn ../etc ../usr "$S/sysroot/rootfs/"
# The tablet maker's background services' units, so that they can be started again.
for u in memfaultd.service swupdate.service swupdate.socket crashuploader.service mdm-agent.service; do
  printf '[Unit]\nDescription=%s\n' "${u%.*}" >"$S/sysroot/usr/lib/systemd/system/$u"
done
