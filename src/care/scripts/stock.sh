#!/bin/sh
# Switches AppLoad off: the screen restarts without extensions.
set -e
if [ ! -x /home/root/xovi/stock ]; then
  echo "xovi stock script not found"
  exit 1
fi
/home/root/xovi/stock </dev/null
rm -f /home/root/xovi/.inkwren-trial
echo "stopped"
