#!/bin/sh
# Unpacks an app's tar stream from standard input into a hidden staging
# folder beside the app folders, and swaps it in only when the stream's end
# entry holds the token that the program sent (a stream cut short at an
# entry boundary looks complete to tar). From the swap on, hang-ups do not
# stop the shell, and the old copy is renamed aside before the new one takes
# its place, so there is always one whole copy.
# Set before this script: APPDIR, ID, TOKEN.
set -e
app="$APPDIR/$ID"
staging="$APPDIR/.iw-$ID.tmp"
old="$APPDIR/.iw-$ID.old"
mkdir -p "$APPDIR"
rm -rf "$staging"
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
