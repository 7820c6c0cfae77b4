#!/bin/sh
# After the tablet restarted during a start: what the previous boot's
# journal says about the screen, and the trial marker cleared.
# include: crashlog
echo "CRASHLOOP: the tablet restarted itself while AppLoad was starting. It is back on its normal screen."
crashLines 20 -b -1 || true
reportQmdCrash -b -1
rm -f /home/root/xovi/.inkwren-trial
exit 0
