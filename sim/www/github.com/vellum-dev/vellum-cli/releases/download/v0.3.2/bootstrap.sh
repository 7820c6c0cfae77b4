#!/bin/bash
# Vellum's bootstrap (release v0.3.2) as the simulated tablet serves it:
# downloads apk (the apk-tools release it names), the package signing key and
# the newest Vellum program, or with --offline DIR takes them from DIR
# (apk-ARCH, vellum-linux-ARCH, packages.rsa.pub); checks each against the
# digests written into this release, installs them into /home/root/.vellum
# with the software's own packages, refreshes the package index and adds
# mount-utils.
set -eu
APK_TOOLS_VERSION="v3.0.0-vellum.2"
VELLUM_AARCH64_SHA256="c729c6c774cae6c3dc8196335a468a9329a9156e9eb6e2971e8fc951266caadd"
APK_AARCH64_SHA256="3944ff6c172bc42886b70835db9f6ff6b90484eda9861be47e70b70541fd2ea9"
SIGNING_KEY_SHA256="5b39b27a30a988dc52fe49e5edffab5b5229a03cf810764620063025902b2fb1"
VELLUM_CLI_RELEASES=https://github.com/vellum-dev/vellum-cli/releases/latest/download
VELLUM_APK_RELEASES="https://github.com/vellum-dev/apk-tools/releases/download/$APK_TOOLS_VERSION"
VELLUM_PACKAGES_REPO=https://raw.githubusercontent.com/vellum-dev/vellum/main
S=${SIM_STATE:?}
V=/home/root/.vellum

OFFLINE=""
while [ $# -gt 0 ]; do
  case "$1" in
    --offline) OFFLINE=${2:?--offline needs a folder}; shift 2 ;;
    *) echo "Unknown option: $1" >&2; exit 1 ;;
  esac
done
[ -z "$OFFLINE" ] || [ -d "$OFFLINE" ] || { echo "Offline folder not found: $OFFLINE" >&2; exit 1; }

case "$(uname -m)" in
  aarch64) ARCH=aarch64 ;;
  *) echo "Unsupported architecture: $(uname -m)" >&2; exit 1 ;;
esac

verify_sha256() { # file expected
  if ! echo "$2  $1" | sha256sum -c - >/dev/null 2>&1; then
    echo "SHA256 verification failed for $1" >&2
    rm -f "$1"
    exit 1
  fi
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# fetch NAME URL: DIR/NAME offline, else a download into the temporary folder
fetch() {
  if [ -n "$OFFLINE" ]; then
    [ -f "$OFFLINE/$1" ] || { echo "Missing from the offline folder: $1" >&2; exit 1; }
    cp "$OFFLINE/$1" "$tmp/$1"
  else
    wget -q -O "$tmp/$1" "$2"
  fi
}

echo "Installing Vellum..."
echo "Downloading apk..."
fetch "apk-$ARCH" "$VELLUM_APK_RELEASES/apk-$ARCH"
verify_sha256 "$tmp/apk-$ARCH" "$APK_AARCH64_SHA256"
echo "Downloading vellum..."
fetch "vellum-linux-$ARCH" "$VELLUM_CLI_RELEASES/vellum-linux-$ARCH"
verify_sha256 "$tmp/vellum-linux-$ARCH" "$VELLUM_AARCH64_SHA256"
echo "Downloading the signing key..."
fetch packages.rsa.pub "$VELLUM_PACKAGES_REPO/keys/packages.rsa.pub"
verify_sha256 "$tmp/packages.rsa.pub" "$SIGNING_KEY_SHA256"

mkdir -p "$V"/{bin,lib/apk/db,state,hooks/post-os-upgrade,etc/apk/keys,etc/apk/cache,local-repo}
cp "$tmp/vellum-linux-$ARCH" "$V/bin/vellum" && chmod 755 "$V/bin/vellum"
cp "$tmp/apk-$ARCH" "$V/bin/apk.vellum" && chmod 755 "$V/bin/apk.vellum"
cp "$tmp/packages.rsa.pub" "$V/etc/apk/keys/packages.rsa.pub"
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
