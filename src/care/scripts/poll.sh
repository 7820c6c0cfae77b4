#!/bin/sh
# One look at a detached start: its log so far, then the boot identity.
cat /home/root/xovi/.inkwren-start.log 2>/dev/null
echo "BOOT=$(cat /proc/sys/kernel/random/boot_id)"
