#!/bin/bash
# Vellum's bootstrap as the simulated tablet serves it: installs the
# simulated tablet's Vellum into /home/root/.vellum, matched to the software.
set -eu
S=${SIM_STATE:?}
simdir=$(cat "$S/simdir")
V=/home/root/.vellum
echo "Installing Vellum..."
mkdir -p "$V/bin" "$V/lib/apk/db" "$V/state" "$V/hooks/post-os-upgrade" "$V/etc/apk/keys" "$V/local-repo"
for t in vellum apk.vellum; do
  printf '#!/bin/sh\nexec %s "$@"\n' "$simdir/care/$t" >"$V/bin/$t"
  chmod 755 "$V/bin/$t"
done
os=$(sed -n 's/^REMARKABLE_RELEASE_VERSION=//p' "$S/sysroot/usr/share/remarkable/update.conf" | head -n 1)
printf 'P:remarkable-os\nV:%s-r0\nA:aarch64\n\nP:rmpp\nV:1.0-r0\nA:aarch64\n\n' "$os" >"$V/lib/apk/db/installed"
printf '%s' "$os" >"$V/state/osver"
printf 'rmpp\n' >"$V/state/device"
# Installed on the running software: nothing a software update removed yet.
mkdir -p "$S/sysroot/etc/vellum"
: >"$S/sysroot/etc/vellum/reenabled"
: >"$V/etc/apk/world"
: >"$V/etc/apk/config"
echo "Vellum is installed. Run 'vellum add <package>' to install packages."
