#!/bin/sh
# Installs AppLoad through Vellum; says FORCE when Vellum has no AppLoad
# approved for this tablet software.
# include: vellum-preamble
# include: osv
# include: vrun
log=/tmp/inkwren-appload.log
if vrun vellum add appload >"$log" 2>&1; then
  cat "$log"
  rm -f "$log" /home/root/xovi/.inkwren-forced
  exit 0
fi
cat "$log"
if grep -q "No version of 'appload' is compatible" "$log"; then
  echo "FORCE|$(osv)"
fi
rm -f "$log"
exit 1
