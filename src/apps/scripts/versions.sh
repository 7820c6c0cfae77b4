#!/bin/sh
# Prints "folder|version" for every app folder (hidden ones are never
# matched): the installed state that the catalog list is joined with.
# Set before this script: APPDIR.
cd "$APPDIR" 2>/dev/null || exit 0
for d in */; do
  d=${d%/}
  [ -d "$d" ] || continue
  printf '%s|%s\n' "$d" "$(cat "$d/.inkwren-version" 2>/dev/null)"
done
