# The tablet's two root partitions, partition 2 running (see sim/partitions.sh),
# the boot setting and the update status, the boot devices, and the watcher
# that turns the tablet's reboot into a restart of the simulated tablet.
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
# The background services' units, so that they can be started again.
mkdir -p "$S/unit-files"
for u in memfaultd swupdate swupdate.socket crashuploader mdm-agent; do
  [ -e "$S/unit-files/$u.service" ] || printf '[Unit]\nDescription=%s\n' "$u" >"$S/unit-files/$u.service"
done
# sim/bin/reboot writes to the fifo; the watcher, outside the tablet, restarts it.
rm -f "$S/reboot.fifo"
mkfifo "$S/reboot.fifo"
setsid sh -c 'while :; do if read -r _ <"$1/reboot.fifo"; then "$2/ctl" "$1" restart 2; fi; done' \
  _ "$S" "$simdir" </dev/null >>"$S/log/reboot.log" 2>&1 &
echo $! >"$S/pids/reboot.pid"
