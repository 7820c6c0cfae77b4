# The package repository that the simulated tablet's Vellum installs from:
# which release of each package supports which tablet software, and the
# files of each package.
S=$1
simdir=$(cd "$(dirname "$0")/.." && pwd)
echo "$simdir" >"$S/simdir"
mkdir -p "$S/unit-files" "$S/units"
R=$S/repo
rm -rf "$R"
mkdir -p "$R/post"
cat >"$R/index" <<'INDEX'
xovi 0.3.3-r1 *
xovi-extensions 0.2.0-r1 *
qt-resource-rebuilder 0.4.1-r1 * xovi
mount-utils 0.1.0-r1 *
appload 0.5.0-r1 3.20,3.21,3.22 xovi,xovi-extensions,qt-resource-rebuilder
appload 0.5.1-r1 3.23 xovi,xovi-extensions,qt-resource-rebuilder
tripletap 0.1.2-r1 3.20,3.21,3.22,3.23 xovi,mount-utils
INDEX
f=$R/files
mkdir -p "$f/xovi/home/root/xovi/extensions.d" "$f/xovi-extensions" \
  "$f/qt-resource-rebuilder/home/root/xovi/extensions.d" "$f/appload/home/root/xovi/extensions.d" \
  "$f/mount-utils/home/root/.vellum/bin" "$f/tripletap/home/root/.vellum/hooks/post-os-upgrade"
: >"$f/xovi/home/root/xovi/xovi.so"
for s in start stock rebuild_hashtable; do cp "$simdir/care/xovi/$s" "$f/xovi/home/root/xovi/$s"; done
: >"$f/qt-resource-rebuilder/home/root/xovi/extensions.d/qt-resource-rebuilder.so"
: >"$f/appload/home/root/xovi/extensions.d/appload.so"
cp "$simdir/care/mount-rw" "$simdir/care/mount-restore" "$f/mount-utils/home/root/.vellum/bin/"
cp "$simdir/care/tripletap-hook" "$f/tripletap/home/root/.vellum/hooks/post-os-upgrade/tripletap"
cp "$simdir/care/tripletap-hook" "$R/post/tripletap"
chmod 755 "$f"/xovi/home/root/xovi/* "$f"/mount-utils/home/root/.vellum/bin/* \
  "$f/tripletap/home/root/.vellum/hooks/post-os-upgrade/tripletap" "$R/post/tripletap"
