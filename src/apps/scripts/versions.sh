#!/bin/sh
# Prints "folder|version" for every app folder (hidden ones are never
# matched): the installed state that the catalog list is joined with. Only
# shell built-ins run per folder, so hundreds of folders take no time.
# Set before this script: APPDIR.
cd "$APPDIR" 2>/dev/null || exit 0
for d in */; do
  d=${d%/}
  [ -d "$d" ] || continue
  v=""
  if [ -f "$d/.inkwren-version" ]; then
    { IFS= read -r v || :; } <"$d/.inkwren-version" 2>/dev/null
  fi
  printf '%s|%s\n' "$d" "$v"
done
