#!/bin/sh
# Builds the interface hash table for the running tablet software, unless
# it was already built for it.
. ../../tablet/fragments/osv.sh
. ../../tablet/fragments/rebuild.sh
set -e
cur=$(osv)
hashtab=/home/root/xovi/exthome/qt-resource-rebuilder/hashtab
if [ -e "$hashtab" ] && [ -f /home/root/xovi/.inkwren-os ] && [ "$(cat /home/root/xovi/.inkwren-os)" = "$cur" ]; then
  echo "Already prepared for software $cur."
  exit 0
fi
if [ ! -x /home/root/xovi/rebuild_hashtable ]; then
  echo "xovi rebuild_hashtable script not found"
  exit 1
fi
rebuildHashtable
echo "$cur" >/home/root/xovi/.inkwren-os
echo "Prepared for software $cur."
