#!/bin/sh
# Upgrades those of AppLoad's own packages that are installed.
. ../../tablet/fragments/vellum-preamble.sh
. ../../tablet/fragments/vellum-check.sh
set -e
db=/home/root/.vellum/lib/apk/db/installed
set --
for p in xovi xovi-extensions qt-resource-rebuilder appload tripletap; do
  if grep -qx "P:$p" "$db" 2>/dev/null; then
    set -- "$@" "$p"
  fi
done
if [ $# -eq 0 ]; then
  echo "Nothing to update."
  exit 0
fi
vellum upgrade -y "$@" </dev/null
