#!/bin/sh
# Installs Vellum's AppLoad package without Vellum's software-version check:
# fetches it, unpacks it and copies its files into place.
. ../../tablet/fragments/vellum-preamble.sh
. ../../tablet/fragments/osv.sh
set -e
apk=/home/root/.vellum/bin/apk.vellum
if [ ! -x "$apk" ]; then
  echo "Vellum's package tool wasn't found."
  exit 1
fi
pkgtool() {
  APK_CONFIG=/home/root/.vellum/etc/apk/config "$apk" --root /home/root/.vellum --install-root / --no-logfile "$@" </dev/null
}
echo "Installing the parts AppLoad needs through Vellum..."
# Vellum refuses every add while it holds back its update to new software;
# the parts that are installed already need none.
if grep -qx "P:qt-resource-rebuilder" /home/root/.vellum/lib/apk/db/installed 2>/dev/null; then
  echo "qt-resource-rebuilder is installed already."
else
  vellum add qt-resource-rebuilder </dev/null
fi
T=/tmp/inkwren-force
rm -rf "$T"
mkdir -p "$T/x"
echo "Downloading Vellum's AppLoad package..."
pkgtool fetch -o "$T" appload
f=""
for c in "$T"/appload-[0-9]*.apk; do
  if [ -f "$c" ]; then
    f=$c
    break
  fi
done
if [ -z "$f" ]; then
  echo "Couldn't download AppLoad from Vellum."
  exit 1
fi
echo "Unpacking ${f##*/}, skipping only Vellum's software-version check..."
pkgtool extract --destination "$T/x" "$f"
if [ ! -f "$T/x/home/root/xovi/extensions.d/appload.so" ]; then
  echo "The package didn't contain AppLoad."
  exit 1
fi
cp -a "$T/x/home/root/." /home/root/
echo "$(osv) ${f##*/}" >/home/root/xovi/.inkwren-forced
rm -rf "$T"
sync
echo "AppLoad (${f##*/}) is installed. Vellum will take it over once it supports software $(osv)."
