# shellcheck shell=sh
# vrun CMD...: runs CMD; when it fails, brings Vellum in step with the
# tablet software (upgrade, re-enable, drop the stale hash table) and runs
# CMD once more.
vrun() {
  if "$@" </dev/null; then
    return 0
  fi
  echo "Bringing Vellum up to date with the tablet's software, then trying again..."
  vellum upgrade -y </dev/null || return
  vellum reenable </dev/null || return
  rm -f /home/root/xovi/exthome/qt-resource-rebuilder/hashtab
  "$@" </dev/null
}
