#!/bin/sh
# Removes one app folder. It is first renamed into the hidden staging folder
# (which AppLoad skips), so that a link lost halfway never leaves a
# half-removed app in the list or in AppLoad's menu, and the shell ignores
# hang-ups while it deletes.
# Set before this script: APPDIR, NAME.
cd "$APPDIR" 2>/dev/null || exit 0
trap '' HUP PIPE
gone=".iw-staging/$NAME.gone"
mkdir -p .iw-staging
rm -rf "$gone"
if [ -e "$NAME" ] || [ -L "$NAME" ]; then
  mv "$NAME" "$gone"
fi
rm -rf "$gone"
