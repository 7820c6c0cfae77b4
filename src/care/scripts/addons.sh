#!/bin/sh
# Lists the add-on files that xovi loads, one "F|path|owner" line each: the
# path below the xovi folder and the Vellum package that owns the file as
# name-version-rN (empty for a loose file). AppLoad's own two extensions are
# left out. Always exits 0.
. ../../tablet/fragments/vellum-preamble.sh
X=/home/root/xovi
Q=$X/exthome/qt-resource-rebuilder
for f in "$Q"/*.qmd "$Q"/*.rcc "$X"/extensions.d/*.so; do
  [ -e "$f" ] || continue
  case "${f##*/}" in appload.so | qt-resource-rebuilder.so) continue ;; esac
  o=""
  if command -v vellum >/dev/null 2>&1; then
    o=$(vellum info -W "$f" </dev/null 2>/dev/null | grep -F ' is owned by ' | head -n 1 | sed 's/.* is owned by //')
  fi
  echo "F|${f#"$X"/}|$o"
done
true
