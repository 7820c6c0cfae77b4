#!/bin/sh
# Puts back add-on files set aside by an unfinished check, then restores
# AppLoad's core files through Vellum when some are missing.
. ../../tablet/fragments/vellum-preamble.sh
set -e
held=/home/root/xovi/.inkwren-held
if [ -d "$held" ]; then
  echo "Putting back add-on files set aside during an earlier check..."
  cp -a "$held/." /home/root/xovi/
  rm -rf "$held"
fi
. ../../tablet/fragments/vellum-check.sh
. ../../tablet/fragments/corefiles.sh
missing=$(missing_core_files)
if [ -z "$missing" ]; then
  echo "All of AppLoad's files are in place."
  exit 0
fi
echo "Missing: $missing. Reinstalling them..."
pkgs=""
for p in xovi xovi-extensions qt-resource-rebuilder appload; do
  if grep -qx "P:$p" /home/root/.vellum/lib/apk/db/installed 2>/dev/null; then
    pkgs="$pkgs $p"
  fi
done
if [ -z "$pkgs" ]; then
  echo "AppLoad's packages aren't installed."
  exit 1
fi
# shellcheck disable=SC2086 # one word per package
vellum fix $pkgs </dev/null
missing=$(missing_core_files)
if [ -n "$missing" ]; then
  echo "Still missing: $missing"
  exit 1
fi
echo "AppLoad's files are back."
