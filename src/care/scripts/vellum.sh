#!/bin/sh
# Installs Vellum from its pinned bootstrap script, checked against its digest
# first. The bootstrap on its own would fetch the newest Vellum program and
# refuse it as soon as a newer release is out, so the pinned release's own
# files (its Vellum program, the apk tool the bootstrap names, the package
# signing key) are downloaded here and handed to it with --offline: it still
# checks each of them against the digests written into it.
# A failure that is not the network's says so on a FAIL line.
. ../../tablet/fragments/vellum-preamble.sh
set -e
if command -v vellum >/dev/null 2>&1; then
  echo "Already installed."
  exit 0
fi
rm -f bootstrap.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/files"

# fetch URL FILE WHAT: downloads URL into FILE, or says what could not be had.
fetch() {
  if ! wget -q --no-check-certificate -O "$2" "$1" </dev/null; then
    rm -f "$2"
    echo "Couldn't download $3 from $1."
    echo "FAIL|The package manager couldn't be installed: $3 couldn't be downloaded, although the tablet is online. The download may be missing for now; try again later."
    exit 1
  fi
}

fetch "${IW_BOOTSTRAP_URL:?}" bootstrap.sh "Vellum's installer"
if ! echo "${IW_BOOTSTRAP_SHA256:?}  bootstrap.sh" | sha256sum -c -; then
  rm -f bootstrap.sh
  echo "The downloaded Vellum installer doesn't match its expected checksum, so it was not run."
  echo "FAIL|The package manager couldn't be installed: its downloaded installer didn't match its expected checksum, so it was not run. Try again later."
  exit 1
fi
mv bootstrap.sh "$tmp/bootstrap.sh"

case "$(uname -m)" in
  aarch64 | arm64) arch=aarch64 ;;
  armv7*) arch=armv7 ;;
  *)
    echo "FAIL|The package manager couldn't be installed: this tablet's processor ($(uname -m)) isn't one Vellum supports."
    exit 1
    ;;
esac
# The apk release the checked bootstrap names: letters, digits, dots and dashes only.
apkv=$(sed -n 's/^APK_TOOLS_VERSION=//p' "$tmp/bootstrap.sh" | head -n 1 | tr -d '"')
case "$apkv" in "" | *[!A-Za-z0-9._-]*) apkv="" ;; esac
if [ -z "$apkv" ]; then
  echo "Vellum's installer names no apk release."
  echo "FAIL|The package manager couldn't be installed: its installer doesn't say which apk tool it needs."
  exit 1
fi
fetch "${IW_BOOTSTRAP_URL%/*}/vellum-linux-$arch" "$tmp/files/vellum-linux-$arch" "the Vellum program of this release"
fetch "${IW_APK_RELEASES:?}/$apkv/apk-$arch" "$tmp/files/apk-$arch" "Vellum's apk tool"
fetch "${IW_SIGNING_KEY_URL:?}" "$tmp/files/packages.rsa.pub" "Vellum's package signing key"

# The bootstrap's output is shown as it comes and kept, to tell a file that
# failed its digest check from anything else.
set +e
{
  bash "$tmp/bootstrap.sh" --offline "$tmp/files" </dev/null 2>&1
  echo "$?" >"$tmp/rc"
} | tee "$tmp/log"
set -e
rc=$(cat "$tmp/rc" 2>/dev/null || echo 1)
[ "$rc" != 0 ] || exit 0
if grep -q "SHA256 verification failed" "$tmp/log"; then
  echo "FAIL|The package manager couldn't be installed: the Vellum files downloaded for it didn't match their expected checksums, so they were not installed. Try again later."
fi
exit "$rc"
