#!/bin/sh
# Hands an AppLoad installed without Vellum's approval back to Vellum once
# Vellum supports it on this software.
. ../../tablet/fragments/vellum-preamble.sh
. ../../tablet/fragments/osv.sh
if [ ! -e /home/root/xovi/.inkwren-forced ]; then
  echo "AppLoad is managed by Vellum."
  exit 0
fi
. ../../tablet/fragments/vellum-check.sh
if vellum add appload </dev/null; then
  rm -f /home/root/xovi/.inkwren-forced /home/root/xovi/exthome/qt-resource-rebuilder/hashtab
  echo "Vellum now supports AppLoad on software $(osv) and has taken it over."
else
  echo "SOFT|Vellum doesn't support AppLoad on software $(osv) yet, so the AppLoad installed anyway is kept"
fi
exit 0
