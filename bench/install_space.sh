#!/bin/sh
# Tablet space left used by a hostile app zip: a few MB that unpack to 2 GiB,
# its last entry's checksum broken, uploaded through the program to a
# simulated tablet. Prints the zip's size, the answer, and the apps folder's
# size on the tablet once the tablet's side has finished (what the failed
# install left behind); then the same with the tablet's free space set to
# 1 GiB (the free-space check).
# usage: bench/install_space.sh [PROGRAM]   (default build/inkwren-installer)
set -eu
cd "$(dirname "$0")/.."
prog=${1:-build/inkwren-installer}
token=0123456789abcdef0123456789abcdef
tmp=$(mktemp -d)
sim=$(sim/start --watch $$)
state=$(printf '%s\n' "$sim" | sed -n 's/^SIM_STATE=//p')
addr=$(printf '%s\n' "$sim" | sed -n 's/^SIM_ADDR=//p')
pw=$(printf '%s\n' "$sim" | sed -n 's/^SIM_PASSWORD=//p')
home=$(printf '%s\n' "$sim" | sed -n 's/^SIM_HOME=//p')
sysroot=$(printf '%s\n' "$sim" | sed -n 's/^SIM_SYSROOT=//p')
pid=
trap '[ -z "$pid" ] || kill "$pid"; sim/stop "$state" >/dev/null 2>&1; rm -rf "$tmp"' EXIT

python3 - "$tmp/bomb.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("external.manifest.json", '{"name":"Bomb","application":"run.sh"}')
    z.writestr("run.sh", "#!/bin/sh\n")
    block = bytes(1 << 20)
    for name in "abcd":
        with z.open(name, "w", force_zip64=True) as f:
            for _ in range(512):
                f.write(block)
    z.writestr(zipfile.ZipInfo("z-last"), b"the quick brown fox", compress_type=zipfile.ZIP_STORED)
data = open(sys.argv[1], "rb").read().replace(b"quick brown", b"quick_brown")
open(sys.argv[1], "wb").write(data)
PY

INKWREN_TOKEN=$token INKWREN_SYSROOT=$sysroot HOME=$tmp XDG_CONFIG_HOME=$tmp/config "$prog" -no-browser 2>"$tmp/log" &
pid=$!
port=
while [ -z "$port" ]; do
  sleep 0.05
  port=$(sed -n 's|.*running at http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$tmp/log" | head -n 1)
done
api() { curl -s -H "X-Inkwren: $token" "$@"; }
api -d "{\"host\":\"$addr\",\"password\":\"$pw\",\"remember\":false}" "http://127.0.0.1:$port/api/connect" >/dev/null

settled() { # the apps folder's size once it stops changing
  last=-1
  while :; do
    now=$(du -sk "$home/xovi/exthome/appload" 2>/dev/null | cut -f1)
    [ "$now" = "$last" ] && break
    last=$now
    sleep 2
  done
  echo "$now"
}
echo "zip: $(wc -c <"$tmp/bomb.zip") bytes"
echo "answer: $(api -F "file=@$tmp/bomb.zip" "http://127.0.0.1:$port/api/install-file")"
echo "left on the tablet: $(settled) KiB"
sim/ctl "$state" space 1048576
echo "with 1 GiB free: $(api -F "file=@$tmp/bomb.zip" "http://127.0.0.1:$port/api/install-file")"
echo "left on the tablet: $(settled) KiB"
