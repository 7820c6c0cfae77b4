# At each boot the tablet starts from the partition its boot setting names
# (root_part's below software 3.22);
# an installed update waiting for a restart (swu_status 1) starts from the
# other partition and is then done.
S=$1
# shellcheck source-path=SCRIPTDIR source=../partitions.sh
. "${0%/*}/../partitions.sh"
want=$(boot_target)
status=""
read -r status 2>/dev/null <"$LPGPR/swu_status" || :
if [ "$status" = 1 ]; then
  want=$(other_part)
  if [ "$want" = 2 ]; then echo 1 >"$BOOT_PART"; else echo 2 >"$BOOT_PART"; fi
  echo 0 >"$LPGPR/swu_status"
fi
# Armed by sim/ctl STATE os rollback: this start comes back on the other
# partition, as the tablet may at the screen's restart limit right after a
# software update.
if [ -e "$S/parts/rollback" ]; then
  rm -f "$S/parts/rollback"
  want=$(other_part)
  if [ "$want" = 2 ]; then echo 1 >"$BOOT_PART"; else echo 2 >"$BOOT_PART"; fi
fi
run_part "$want"
