# shellcheck shell=sh
# Puts the new appload.so that arrives on standard input in place of the old
# one, only after its digest has been checked on the tablet. Each run writes
# to a temporary name of its own beside the file (N followed by this shell's
# id; the name does not end in .so, so xovi never loads it) and renames it
# into place once checked: a cut upload, or another change running at the
# same time, can never leave a partial or mixed file. The file as it was
# before the first change is copied to the backup once, the same way.
# Set ahead: T (the file), B (its backup), N (the temporary name's start), D
# (the digest the new file must have).
: "${T:?}" "${B:?}" "${N:?}" "${D:?}"
set -e
new="$N.$$"
trap 'rm -f "$new" "$B.iw-new.$$"' EXIT
trap 'exit 1' HUP INT TERM PIPE
if [ ! -e "$B" ]; then
  cp "$T" "$B.iw-new.$$"
  mv "$B.iw-new.$$" "$B"
fi
dd of="$new" bs=65536 2>/dev/null
if [ "$(sha256sum "$new" | cut -d' ' -f1)" != "$D" ]; then
  echo "BADCOPY"
  exit 1
fi
mv "$new" "$T"
sync
