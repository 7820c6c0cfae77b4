# shellcheck shell=sh
# Starts the tablet maker's background services again, in reverse order.
for s in mdm-agent crashuploader swupdate swupdate.socket memfaultd; do
  systemctl start "$s" >/dev/null 2>&1 </dev/null
done
echo "done"
