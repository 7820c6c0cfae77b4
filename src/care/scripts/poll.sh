#!/bin/sh
# One look at a detached start: its log so far, the identity of the current
# launch, then the boot identity.
cat /home/root/xovi/.inkwren-start.log 2>/dev/null
echo "RUN=$(cat /home/root/xovi/.inkwren-start.id 2>/dev/null)"
echo "BOOT=$(cat /proc/sys/kernel/random/boot_id)"
