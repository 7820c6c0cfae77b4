#!/bin/sh
# Unpacks an app's tar stream from standard input into a staging folder of
# its own, and swaps it in only when the stream's end entry holds the token
# that the program sent (a stream cut short at an entry boundary looks
# complete to tar). Staging lives one level down, in the hidden folder
# APPDIR/.iw-staging, which AppLoad skips (it has no manifest): a staging
# copy never shows up as an app, and the renames stay on one file system.
# Every failure removes what this run unpacked, and each run first removes
# what a run that died left behind. From the swap on, hang-ups do not stop
# the shell, and the old copy is renamed aside before the new one takes its
# place, so there is always one whole copy.
# Set before this script: APPDIR, ID, TOKEN.
set -e
app="$APPDIR/$ID"
work="$APPDIR/.iw-staging"
staging="$work/$ID.$$.tmp"
old="$work/$ID.old"

# Puts the old copy back when the new one never took its place.
restore_old() {
  if [ -d "$old" ] && [ ! -e "$app" ] && [ ! -L "$app" ]; then mv "$old" "$app" || :; fi
}
cleanup() {
  rm -rf "$staging"
  restore_old
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM PIPE

mkdir -p "$work"
# Leftovers of runs that are gone: staging folders whose shell no longer
# runs, folders of removals cut short, and the names earlier versions used
# beside the apps.
for d in "$work"/*.tmp "$work"/*.gone "$APPDIR"/.iw-*.tmp "$APPDIR"/.iw-*.gone; do
  [ -e "$d" ] || [ -L "$d" ] || continue
  case "$d" in
    "$work"/*.tmp)
      pid=${d%.tmp}
      pid=${pid##*.}
      case "$pid" in '' | *[!0-9]*) ;; *) if kill -0 "$pid" 2>/dev/null; then continue; fi ;; esac
      ;;
  esac
  rm -rf "$d"
done
restore_old
rm -rf "$staging" # a leftover whose shell id this one happens to share
mkdir "$staging"
tar -xf - -C "$staging"
if [ "$(cat "$staging/.iw-complete" 2>/dev/null)" != "$TOKEN" ]; then
  echo "the app's files did not all arrive"
  exit 1
fi
rm -f "$staging/.iw-complete"
trap '' HUP PIPE
rm -rf "$old"
if [ -e "$app" ] || [ -L "$app" ]; then
  mv "$app" "$old"
fi
mv "$staging" "$app"
rm -rf "$old"
sync
