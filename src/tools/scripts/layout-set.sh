# shellcheck shell=sh
# Puts the new appload.so that arrives on standard input in place of the old
# one, only after its digest has been checked on the tablet. The file as it
# was before the first change is copied to the backup once and kept.
# Set ahead: T (the file), B (its backup), N (the temporary copy), D (the
# digest the new file must have).
: "${T:?}" "${B:?}" "${N:?}" "${D:?}"
set -e
if [ ! -e "$B" ]; then cp "$T" "$B"; fi
cat >"$N"
if [ "$(sha256sum "$N" | cut -d' ' -f1)" != "$D" ]; then
  rm -f "$N"
  echo "BADCOPY"
  exit 1
fi
mv "$N" "$T"
sync
