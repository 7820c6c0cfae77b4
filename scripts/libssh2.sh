#!/bin/sh
# Builds the Linux program's libssh2: 1.11 from Debian trixie's source
# package with our patches (third_party/libssh2/), a static library on the
# system's OpenSSL. It goes into a prefix named after the source version, the
# compiler, OpenSSL and the digest of this script and the patches, under the
# cache folder (IW_LIBSSH2_CACHE, default .cache/libssh2), so that a run where
# nothing changed builds nothing. Prints the prefix as its last line. CMake
# runs it when it configures a Linux build.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
cache=${IW_LIBSSH2_CACHE:-$root/.cache/libssh2}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
cc=${CC:-cc}

. scripts/debian-source.sh
debsrc_init "$cache"
version=$(debsrc_version libssh2 trixie)
[ -n "$version" ] || { echo "libssh2: no source package libssh2 in trixie" >&2; exit 1; }
key=$(printf '%s\n' "$version" "$($cc -dumpfullversion)" "$(pkg-config --modversion libcrypto)" \
  "$(cat "$0" scripts/debian-source.sh third_party/libssh2/*.patch)" | sha256sum | cut -c1-16)
prefix=$cache/libssh2-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

echo "libssh2: building $version with our patches" >&2
work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
log=$work/build.log
(
  cd "$work" &&
    debsrc_fetch libssh2 "$version" &&
    src=$(find . -maxdepth 1 -type d -name 'libssh2-*') &&
    for p in "$root"/third_party/libssh2/*.patch; do patch -s -p1 -d "$src" <"$p" || exit 1; done &&
    cmake -S "$src" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
      -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCRYPTO_BACKEND=OpenSSL -DENABLE_ZLIB_COMPRESSION=OFF \
      -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF >"$log" 2>&1 &&
    cmake --build build >>"$log" 2>&1 &&
    cmake --install build >>"$log" 2>&1
) || { tail -n 40 "$log" >&2 2>/dev/null; echo "libssh2: build failed" >&2; exit 1; }
touch "$prefix/.complete"
# Older builds are no longer needed.
find "$cache" -maxdepth 1 -name 'libssh2-*' ! -name "libssh2-$key" -exec rm -rf {} +
echo "libssh2: built into $prefix" >&2
echo "$prefix"
