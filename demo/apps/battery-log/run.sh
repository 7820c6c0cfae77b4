#!/bin/sh
# Appends the battery level to battery.log beside this script every five minutes.
cd "$(dirname "$0")" || exit 1
while :; do
  level=$(cat /sys/class/power_supply/*/capacity 2>/dev/null | head -n 1)
  printf '%s %s%%\n' "$(date '+%Y-%m-%d %H:%M')" "${level:-?}" >>battery.log
  sleep 300
done
