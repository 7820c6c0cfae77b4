# The package repository that the simulated tablet's Vellum installs from:
# which release of each package supports which tablet software, the files of
# each package (laid out as Vellum's packages have them), and their scripts.
S=$1
simdir=$(cd "${0%/*}/.." && pwd)
echo "$simdir" >"$S/simdir"
R=$S/repo
f=$R/files
x=home/root/xovi
[ ! -e "$R" ] || rm -rf "$R"
mkdir -p "$S/unit-files" "$S/units" "$S/enabled" "$R/post" \
  "$f/xovi/$x" "$f/xovi-extensions/$x/services/xochitl" "$f/xovi-extensions/home/root/.vellum/hooks/post-os-upgrade" \
  "$f/qt-resource-rebuilder/$x/extensions.d" "$f/appload/$x/extensions.d" \
  "$f/mount-utils/home/root/.vellum/bin" "$f/tripletap/home/root/xovi-tripletap" \
  "$f/tripletap/home/root/.vellum/hooks/post-os-upgrade"

# Copies text file $1 to each file after it, with the shell's own read (this
# runs for every tablet, and the scripts are short).
copy_text() {
  text=""
  while IFS= read -r line; do
    text="$text$line
"
  done <"$1"
  text=$text$line # a last line without a newline
  shift
  for to; do printf '%s' "$text" >"$to"; done
}

index='xovi 0.3.3-r1 *
xovi-extensions 0.2.0-r1 * xovi
qt-resource-rebuilder 0.4.1-r1 * xovi,xovi-extensions
mount-utils 0.1.0-r1 *
appload 0.5.0-r1 3.20,3.21,3.22 xovi,xovi-extensions,qt-resource-rebuilder
appload 0.5.1-r1 3.23 xovi,xovi-extensions,qt-resource-rebuilder
tripletap 0.1.2-r1 3.20,3.21,3.22,3.23 xovi,xovi-extensions,mount-utils
'
printf '%s' "$index" >"$R/index"
# xovi is the loader alone; start, stock and the services it loads into come
# with xovi-extensions; rebuild_hashtable with qt-resource-rebuilder.
echo "xovi loader" >"$f/xovi/$x/xovi.so"
copy_text "$simdir/care/xovi/start" "$f/xovi-extensions/$x/start"
copy_text "$simdir/care/xovi/stock" "$f/xovi-extensions/$x/stock"
echo "LD_PRELOAD=/home/root/xovi/xovi.so" >"$f/xovi-extensions/$x/services/xochitl/environment"
printf '#!/bin/sh\n# xovi after a software update: nothing of it lives on the system partition.\nexit 0\n' \
  >"$f/xovi-extensions/home/root/.vellum/hooks/post-os-upgrade/xovi"
echo "qt-resource-rebuilder extension" >"$f/qt-resource-rebuilder/$x/extensions.d/qt-resource-rebuilder.so"
copy_text "$simdir/care/xovi/rebuild_hashtable" "$f/qt-resource-rebuilder/$x/rebuild_hashtable"
echo "appload extension" >"$f/appload/$x/extensions.d/appload.so"
copy_text "$simdir/care/mount-rw" "$f/mount-utils/home/root/.vellum/bin/mount-rw"
copy_text "$simdir/care/mount-restore" "$f/mount-utils/home/root/.vellum/bin/mount-restore"
# tripletap lives in its own folder; installing it (and its hook after a
# software update) puts its unit on the system and enables it.
printf '#!/bin/sh\nexec sleep infinity\n' >"$f/tripletap/home/root/xovi-tripletap/tripletap"
printf '[Unit]\nDescription=Start xovi with a triple press of the power button\n[Service]\nExecStart=/home/root/xovi-tripletap/tripletap\n[Install]\nWantedBy=multi-user.target\n' \
  >"$f/tripletap/home/root/xovi-tripletap/xovi-tripletap.service"
copy_text "$simdir/care/tripletap-hook" "$f/tripletap/home/root/.vellum/hooks/post-os-upgrade/tripletap" \
  "$R/post/tripletap.post-install"
printf '#!/bin/sh\nsystemctl disable --now xovi-tripletap >/dev/null 2>&1\nrm -f "$SIM_STATE/sysroot/etc/systemd/system/xovi-tripletap.service"\nexit 0\n' \
  >"$R/post/tripletap.pre-deinstall"
chmod 755 "$f"/xovi-extensions/$x/start "$f"/xovi-extensions/$x/stock "$f"/qt-resource-rebuilder/$x/rebuild_hashtable \
  "$f"/mount-utils/home/root/.vellum/bin/* "$f"/*/home/root/.vellum/hooks/post-os-upgrade/* \
  "$f/tripletap/home/root/xovi-tripletap/tripletap" "$R"/post/*
# A process outside the tablet, whose mount namespace a restart that the
# tablet itself asks for (systemd's start limit, systemctl reboot) is driven
# from; sim/stop ends it with the rest.
setsid sleep infinity </dev/null >/dev/null 2>&1 &
echo $! >"$S/pids/outside.pid"
# What sim/ctl STATE repository reset goes back to.
printf '%s' "$index" >"$R/index.orig"
for p in "$f"/*; do echo "${p##*/}"; done >"$R/packages.orig"
