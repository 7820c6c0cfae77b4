# shellcheck shell=sh
# Stops the tablet maker's background services until the next restart.
for s in memfaultd swupdate.socket swupdate crashuploader mdm-agent; do
  systemctl stop "$s" >/dev/null 2>&1 </dev/null
done
echo "done"
