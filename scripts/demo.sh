#!/bin/sh
# Starts a simulated tablet, then the program with its settings pointing at
# it, and prints the address and password to connect with. Stopping the
# program (Ctrl-C) stops the simulated tablet too. Needs root (the simulated
# tablet makes a mount namespace). Options are passed to the program.
# A small catalog of sample apps (demo/) is served on 127.0.0.1; one of them
# is already on the tablet in an older version, so that it offers an update.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
info=$(sim/start --watch $$)
state=$(printf '%s\n' "$info" | sed -n 's/^SIM_STATE=//p')
addr=$(printf '%s\n' "$info" | sed -n 's/^SIM_ADDR=//p')
password=$(printf '%s\n' "$info" | sed -n 's/^SIM_PASSWORD=//p')
sysroot=$(printf '%s\n' "$info" | sed -n 's/^SIM_SYSROOT=//p')
catalog_out=$(mktemp)
build/demo-catalog demo >"$catalog_out" 2>&1 &
catalog_pid=$!
trap 'kill "$catalog_pid" 2>/dev/null; rm -f "$catalog_out"; sim/stop "$state"' EXIT
trap 'exit 130' INT TERM
n=0
until grep -q '^CATALOG=' "$catalog_out"; do
  n=$((n + 1))
  if [ "$n" -gt 100 ] || ! kill -0 "$catalog_pid" 2>/dev/null; then
    echo "the sample catalog did not start:" >&2
    cat "$catalog_out" >&2
    exit 1
  fi
  sleep 0.1
done
catalog=$(sed -n 's/^CATALOG=//p' "$catalog_out")
home=$(printf '%s\n' "$info" | sed -n 's/^SIM_HOME=//p')
old="$home/xovi/exthome/appload/battery-log"
mkdir -p "$old"
cp demo/apps/battery-log/* "$old/"
printf '1.0\n' >"$old/.inkwren-version"
echo "Simulated tablet at $addr"
echo "  address:  $addr"
echo "  password: $password"
echo "In the page, open \"Tablet not found?\", type the address, then the password, and Connect."
echo "Sample apps: $catalog"
INKWREN_CATALOG=$catalog INKWREN_SYSROOT=$sysroot build/inkwren-installer "$@" || true
