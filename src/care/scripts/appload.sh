#!/bin/sh
# Installs AppLoad through Vellum; says FORCE when Vellum has no AppLoad
# approved for this tablet software.
. ../../tablet/fragments/vellum-preamble.sh
. ../../tablet/fragments/osv.sh
. ../../tablet/fragments/vrun.sh
log=/tmp/inkwren-appload.log
if vrun vellum add appload >"$log" 2>&1; then
  cat "$log"
  rm -f "$log" /home/root/xovi/.inkwren-forced
  exit 0
fi
cat "$log"
# Not approved for this software: Vellum says so when asked to add it, or,
# while it holds back its update to new software (its add is refused then),
# names appload among the packages without a version for it.
if grep -q "No version of 'appload' is compatible" "$log" ||
  awk '/have no version compatible/ { b = 1; next } b && /^ *- / { sub(/^ *- */, ""); sub(/[ \t\r]+$/, ""); if ($0 == "appload") f = 1; next } { b = 0 } END { exit !f }' "$log"; then
  echo "FORCE|$(osv)"
fi
rm -f "$log"
exit 1
