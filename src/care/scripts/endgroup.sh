#!/bin/sh
# Ends the commands of a step that was given up on: the process group whose
# number the step recorded in the file P (set ahead of this script). The file
# appears as the step starts and goes when it ends by itself.
. ../../tablet/fragments/killgroup.sh
n=0
while [ ! -s "$P" ] && [ "$n" -lt 10 ]; do
  sleep 0.1
  n=$((n + 1))
done
pid=$(cat "$P" 2>/dev/null)
case "$pid" in '' | *[!0-9]*) exit 0 ;; esac
killgroup TERM "$pid" || true
sleep 1
killgroup KILL "$pid" || true
rm -f "$P"
exit 0
