#!/bin/sh
# Removes one app folder. It is first renamed to a hidden name, so that a
# link lost halfway never leaves a half-removed app in the list, and the
# shell ignores hang-ups while it deletes.
# Set before this script: APPDIR, NAME.
cd "$APPDIR" 2>/dev/null || exit 0
trap '' HUP PIPE
gone=".iw-$NAME.gone"
rm -rf "$gone"
if [ -e "$NAME" ] || [ -L "$NAME" ]; then
  mv "$NAME" "$gone"
fi
rm -rf "$gone"
