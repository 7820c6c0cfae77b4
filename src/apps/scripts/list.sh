#!/bin/sh
# Prints "folder|version|name" for every app folder (hidden ones are never
# matched); the name is the last plain-text "name" member of the folder's
# manifest.json, else of its external.manifest.json (the order AppLoad reads
# them in).
# Set before this script: APPDIR.
cd "$APPDIR" 2>/dev/null || exit 0
for d in */; do
  d=${d%/}
  [ -d "$d" ] || continue
  n=""
  for f in "$d/manifest.json" "$d/external.manifest.json"; do
    if [ -f "$f" ]; then
      n=$(tr -d '\n' <"$f" | sed -n 's/.*"name"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p')
      break
    fi
  done
  v=""
  if [ -f "$d/.inkwren-version" ]; then
    { IFS= read -r v || :; } <"$d/.inkwren-version" 2>/dev/null
  fi
  printf '%s|%s|%s\n' "$d" "$v" "$n"
done
