#!/bin/sh
# Starts AppLoad through xovi and watches the screen process; on a crash loop
# it reports what the journal blames and switches back to the normal screen
# (exit status 3).
. ../../tablet/fragments/osv.sh
. ../../tablet/fragments/rebuild.sh
. ../../tablet/fragments/crashlog.sh
set -e
if [ ! -x /home/root/xovi/start ]; then
  echo "xovi start script not found"
  exit 1
fi
cur=$(osv)
hashtab=/home/root/xovi/exthome/qt-resource-rebuilder/hashtab
if [ -x /home/root/xovi/rebuild_hashtable ]; then
  if [ ! -e "$hashtab" ] || { [ -e /home/root/xovi/.inkwren-os ] && [ "$(cat /home/root/xovi/.inkwren-os)" != "$cur" ]; }; then
    echo "Preparing the tablet's interface for software $cur (a few minutes)..."
    rebuildHashtable
    echo "$cur" >/home/root/xovi/.inkwren-os
  fi
fi
date +%s >/home/root/xovi/.inkwren-trial
sync
/home/root/xovi/start </dev/null
echo "Checking the screen starts cleanly..."
# systemd restarts the whole tablet once the screen has restarted 4 times
# within 10 minutes; while the screen is watched here its failed starts are
# forgotten every second or two, so a crash loop is caught by this script
# (and the normal screen brought back) instead.
forgetFailures() {
  systemctl reset-failed xochitl >/dev/null 2>&1 || true
}
s=0
while [ "$s" -lt "${IW_SETTLE:-5}" ]; do
  forgetFailures
  sleep 1
  s=$((s + 1))
done
screenPid() {
  systemctl show -p MainPID --value xochitl 2>/dev/null || true
}
forgetFailures
p0=$(screenPid)
n=0
t=0
while [ "$t" -lt "${IW_WATCH:-24}" ]; do
  sleep 1
  forgetFailures
  sleep 1
  t=$((t + 2))
  pid=$(screenPid)
  if [ "$pid" != "$p0" ]; then
    n=$((n + 1))
    p0=$pid
  fi
done
if [ "$n" -gt 0 ] || [ -z "$p0" ] || [ "$p0" = 0 ]; then
  echo "CRASHLOOP: the screen restarted $n time(s) after AppLoad started. Switching back to the normal screen."
  crashLines 15 --since -3min || true
  reportQmdCrash --since -3min
  /home/root/xovi/stock </dev/null || true
  rm -f /home/root/xovi/.inkwren-trial
  exit 3
fi
rm -f /home/root/xovi/.inkwren-trial
echo "AppLoad is running."
