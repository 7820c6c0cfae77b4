# shellcheck shell=sh
# rebuildHashtable: runs xovi's rebuild_hashtable, which stops the screen and
# leaves it off. When it fails, the normal screen is brought back (xovi's
# drop-in removed, the screen started) before the failure is passed on.
rebuildHashtable() {
  if /home/root/xovi/rebuild_hashtable </dev/null; then
    return 0
  else
    _rc=$?
  fi
  echo "Bringing the tablet's normal screen back..."
  /home/root/xovi/stock </dev/null >/dev/null 2>&1 || true
  systemctl start xochitl </dev/null >/dev/null 2>&1 || true
  return "$_rc"
}
