#!/bin/sh
# Matches Vellum's packages to the tablet software after an update; keeps
# AppLoad as it is when only its own packages have no version yet.
. ../../tablet/fragments/vellum-preamble.sh
. ../../tablet/fragments/osv.sh
. ../../tablet/fragments/vellum-check.sh
set -e
core=" xovi xovi-extensions qt-resource-rebuilder appload tripletap mount-utils remarkable-os rm1 rm2 rmpp rmppm rmppure "
vellum update </dev/null
cur=$(osv)
prev=$(cat /home/root/.vellum/state/osver 2>/dev/null || true)
if [ -n "$prev" ] && [ -n "$cur" ] && [ "$prev" != "$cur" ]; then
  echo "The tablet's software changed from $prev to $cur. Updating AppLoad's packages to match..."
  rc=0
  vellum upgrade -y </dev/null >/tmp/inkwren-upgrade.log 2>&1 || rc=$?
  cat /tmp/inkwren-upgrade.log
  if [ "$rc" -ne 0 ]; then
    blocked=$(awk '
      /have no version compatible/ { inblock = 1; next }
      inblock && /^ *- / { sub(/^ *- */, ""); sub(/[ \t\r]+$/, ""); print; next }
      { inblock = 0 }' /tmp/inkwren-upgrade.log)
    if [ -z "$blocked" ]; then
      exit 1
    fi
    for name in $blocked; do
      case "$core" in
        *" $name "*) ;;
        *) exit 1 ;;
      esac
    done
    echo "$cur $(date +%s)" >/home/root/xovi/.inkwren-keep
    echo "KEEP|$cur"
  else
    rm -f /home/root/xovi/.inkwren-keep /home/root/xovi/exthome/qt-resource-rebuilder/hashtab
  fi
fi
if [ "$(vellum reenable status </dev/null || true)" = "needed" ]; then
  echo "Restoring files the tablet update removed..."
  vellum reenable </dev/null
fi
echo "In step with software $cur."
