#!/bin/sh
# Removes the packages named as arguments and those that depend on them, then
# reports each package that went ("REMOVED|name", in byte order) and each
# named one still installed ("STILL|name"). Exits with Vellum's status.
. ../../tablet/fragments/vellum-preamble.sh
db=/home/root/.vellum/lib/apk/db/installed
installedNames() {
  sed -n 's/^P://p' "$db" 2>/dev/null | LC_ALL=C sort
}
before=$(installedNames)
rc=0
vellum del -r "$@" </dev/null || rc=$?
after=$(installedNames)
printf '%s\n' "$before" | while IFS= read -r n; do
  [ -n "$n" ] || continue
  if ! printf '%s\n' "$after" | grep -qxF -- "$n"; then
    echo "REMOVED|$n"
  fi
done
for n in "$@"; do
  if grep -qxF -- "P:$n" "$db" 2>/dev/null; then
    echo "STILL|$n"
  fi
done
exit "$rc"
