#!/bin/bash
# Vellum's bootstrap (release v0.3.2) as the simulated tablet serves it:
# downloads apk, the package signing key and the newest Vellum program,
# checks the program against the digest of this release's, installs them
# into /home/root/.vellum with the software's own packages, refreshes the
# package index and adds mount-utils.
set -eu
VELLUM_SHA256=c729c6c774cae6c3dc8196335a468a9329a9156e9eb6e2971e8fc951266caadd
BASE=https://github.com/vellum-dev/vellum-cli/releases/latest/download
S=${SIM_STATE:?}
V=/home/root/.vellum
echo "Installing Vellum..."
mkdir -p "$V/bin" "$V/lib/apk/db" "$V/state" "$V/hooks/post-os-upgrade" "$V/etc/apk/keys" "$V/etc/apk/cache" "$V/local-repo"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "Downloading apk..."
wget -q -O "$tmp/apk.vellum" "$BASE/apk.vellum"
echo "Downloading the signing key..."
wget -q -O "$V/etc/apk/keys/vellum.rsa.pub" "$BASE/vellum.rsa.pub"
echo "Downloading vellum..."
wget -q -O "$tmp/vellum" "$BASE/vellum"
if ! echo "$VELLUM_SHA256  $tmp/vellum" | sha256sum -c - >/dev/null 2>&1; then
  echo "SHA256 verification failed for vellum" >&2
  exit 1
fi
install -m 755 "$tmp/vellum" "$V/bin/vellum"
install -m 755 "$tmp/apk.vellum" "$V/bin/apk.vellum"
echo "https://packages.vellum.invalid/aarch64" >"$V/etc/apk/repositories"
: >"$V/etc/apk/config"
os=$(sed -n 's/^IMG_VERSION=//p' "$S/sysroot/etc/os-release" | head -n 1 | tr -d '"')
printf 'P:remarkable-os\nV:%s-r0\nA:aarch64\n\nP:rmpp\nV:1.0-r0\nA:aarch64\n\n' "$os" >"$V/lib/apk/db/installed"
printf 'remarkable-os\nrmpp\n' >"$V/etc/apk/world"
printf '%s' "$os" >"$V/state/osver"
printf 'rmpp\n' >"$V/state/device"
# Installed on the running software: nothing a software update removed yet.
mkdir -p "$S/sysroot/etc/vellum"
: >"$S/sysroot/etc/vellum/reenabled"
"$V/bin/vellum" update
"$V/bin/vellum" add mount-utils
echo "Vellum is installed. Run 'vellum add <package>' to install packages."
