#!/bin/sh
# Starts a simulated tablet, then the program with its settings pointing at
# it, and prints the address and password to connect with. Stopping the
# program (Ctrl-C) stops the simulated tablet too. Needs root (the simulated
# tablet makes a mount namespace). Options are passed to the program.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
info=$(sim/start --watch $$)
state=$(printf '%s\n' "$info" | sed -n 's/^SIM_STATE=//p')
addr=$(printf '%s\n' "$info" | sed -n 's/^SIM_ADDR=//p')
password=$(printf '%s\n' "$info" | sed -n 's/^SIM_PASSWORD=//p')
sysroot=$(printf '%s\n' "$info" | sed -n 's/^SIM_SYSROOT=//p')
trap 'sim/stop "$state"' EXIT
trap 'exit 130' INT TERM
echo "Simulated tablet at $addr"
echo "  address:  $addr"
echo "  password: $password"
echo "In the page, open \"Tablet not found?\", type the address, then the password, and Connect."
INKWREN_SYSROOT=$sysroot build/inkwren-installer "$@" || true
