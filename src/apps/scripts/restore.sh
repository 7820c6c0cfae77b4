#!/bin/sh
# Restores apps from a cleaned backup read on standard input into APPDIR (set
# ahead of this script). Nothing in APPDIR changes until the whole archive is
# unpacked into the hidden staging folder. Then the unpacked folder becomes
# the swap folder and each app is swapped in: the tablet's copy moved aside,
# the restored copy moved into its place, the copies set aside removed last.
# From that point a dropped link or a closed session does not stop the
# script, and a swap cut short anyway (the tablet lost power, with one app
# set aside) is put right by the next restore, which first moves back every
# set-aside copy whose new copy never arrived.
set -eu
: "${APPDIR:?}"
STAGE="$APPDIR/.iw-restore"
SWAP="$APPDIR/.iw-restore-swap"

# Waits for a swap still running, puts back any old copy whose new copy did
# not move in, and removes the swap folder. A swap that is still running
# after a minute is left alone and this restore fails.
finish_swap() {
  n=0
  while [ -f "$SWAP/.pid" ]; do
    pid=$(cat "$SWAP/.pid" 2>/dev/null) || break
    if [ "$pid" = "$$" ] || ! kill -0 "$pid" 2>/dev/null; then break; fi
    if [ "$n" -ge 600 ]; then
      echo "an earlier restore is still swapping apps in" >&2
      return 1
    fi
    sleep 0.1
    n=$((n + 1))
  done
  [ -d "$SWAP" ] || return 0
  for old in "$SWAP"/.old/*; do
    [ -e "$old" ] || [ -L "$old" ] || continue
    name=${old##*/}
    [ -e "$APPDIR/$name" ] || [ -L "$APPDIR/$name" ] || mv "$old" "$APPDIR/$name"
  done
  rm -rf "$SWAP"
}

mkdir -p "$APPDIR"
finish_swap
rm -rf "$STAGE" "$APPDIR/.iw-restore-dead"
# The archive goes into a folder of this script's own inside the staging
# folder: an earlier restore cut off from its link, whose staging folder was
# removed under it, can then never take a later restore's half-unpacked apps.
NEW="$STAGE/$$"
mkdir -p "$NEW"
tar -xzf - -C "$NEW"

# Unpacked whole: from here on the swap finishes whatever happens to the link.
# Taking the unpacked folder is one rename, and it carries this script's id
# from the start, so a clean-up of the staging folder by the program (after
# it lost this session) either comes first and this script stops here, or
# comes after and finds nothing of this restore to remove; and a later
# restore waits for this swap instead of taking it for an abandoned one.
trap '' HUP INT TERM PIPE
mkdir "$NEW/.old"
echo "$$" >"$NEW/.pid"
mv "$NEW" "$SWAP"
rmdir "$STAGE" 2>/dev/null || :
set +e
failed=0
for new in "$SWAP"/*; do
  [ -e "$new" ] || [ -L "$new" ] || continue
  name=${new##*/}
  app="$APPDIR/$name"
  if [ -e "$app" ] || [ -L "$app" ]; then
    mv "$app" "$SWAP/.old/$name" || { failed=1; continue; }
  fi
  mv "$new" "$app" || failed=1
done
rm -f "$SWAP/.pid"
finish_swap
sync
exit "$failed"
