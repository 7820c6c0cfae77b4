#!/bin/sh
# After the tablet restarted during a start: what the previous boot's
# journal says about the screen, and the trial marker cleared. Right after a
# software update the tablet may come back on its other partition (the
# previous software): the software it came back on is read now, not taken
# from before the restart.
. ../../tablet/fragments/osv.sh
. ../../tablet/fragments/crashlog.sh
echo "CRASHLOOP: the tablet restarted itself while AppLoad was starting. It is back on its normal screen."
now=$(osv)
was=$(cat /home/root/xovi/.inkwren-os 2>/dev/null || true)
if [ -n "$now" ] && [ -n "$was" ] && [ "$now" != "$was" ]; then
  echo "The tablet came back on software $now, its other version: AppLoad was starting on software $was."
fi
crashLines 20 -b -1 || true
reportQmdCrash -b -1
rm -f /home/root/xovi/.inkwren-trial
exit 0
