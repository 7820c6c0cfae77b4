#!/bin/sh
# Installs what building, running and testing need on a Debian 12 machine
# (as root): Debian packages and the npm packages of package.json.
# Quiet when everything is there already; fails loudly when an install fails.
set -eu
cd "$(dirname "$0")/.."

PACKAGES="cmake ninja-build g++ pkg-config curl ca-certificates
  zlib1g-dev libssl-dev nlohmann-json3-dev libzip-dev
  libfmt-dev libsecret-1-dev libgtest-dev libgmock-dev libbenchmark-dev
  hyperfine shellcheck clang-format clang-16 libclang-rt-16-dev openssh-server openssh-client unzip dropbear-bin systemd
  gnome-keyring libsecret-tools dbus webp xdg-utils procps util-linux
  nodejs npm chromium
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine64 wine dpkg-dev patch python3"

missing=""
for p in $PACKAGES; do
  # A Node.js installed another way (its own npm included) serves as well.
  case "$p" in nodejs | npm) command -v "${p%js}" >/dev/null 2>&1 && continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "setup: installing$missing" >&2
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -q || { echo "setup: apt-get update failed" >&2; exit 1; }
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=600 $missing || { echo "setup: apt-get install failed" >&2; exit 1; }
fi

if [ ! -d node_modules ] || [ -n "$(find package.json package-lock.json -newer node_modules 2>/dev/null)" ]; then
  echo "setup: installing npm packages" >&2
  if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi \
    || { echo "setup: npm install failed" >&2; exit 1; }
  touch node_modules
fi
