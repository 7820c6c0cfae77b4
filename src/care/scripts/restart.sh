#!/bin/sh
# Restarts AppLoad after an update, but only when it is on right now.
pid=$(pidof xochitl 2>/dev/null | awk '{ print $1 }')
if [ -z "$pid" ] || ! grep -q xovi "/proc/$pid/maps" 2>/dev/null; then
  echo "AppLoad is off right now; the update is used the next time it starts."
  exit 0
fi
. ./start.sh
