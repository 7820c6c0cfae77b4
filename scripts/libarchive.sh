#!/bin/sh
# Builds the Linux program's libarchive: Debian bookworm's source package as a
# static library with only what the program uses (tar and pax, gzip through
# zlib), as the Windows program's is built. Debian's shared libarchive brings
# libxml2, ICU, nettle and five compressors into every start of the program.
# It goes into a prefix named after the source version, the compiler and the
# digest of this script, under the cache folder (IW_LIBARCHIVE_CACHE, default
# .cache/libarchive), so that a run where nothing changed builds nothing.
# Prints the prefix as its last line. CMake runs it when it configures a Linux
# build.
set -eu
cd "$(dirname "$0")/.."
cache=${IW_LIBARCHIVE_CACHE:-$(pwd)/.cache/libarchive}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
cc=${CC:-cc}

. scripts/debian-source.sh
debsrc_init "$cache"
version=$(debsrc_version libarchive bookworm)
[ -n "$version" ] || { echo "libarchive: no source package libarchive in bookworm" >&2; exit 1; }
key=$(printf '%s\n' "$version" "$($cc -dumpfullversion)" "$(cat "$0" scripts/debian-source.sh)" |
  sha256sum | cut -c1-16)
prefix=$cache/libarchive-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

echo "libarchive: building $version" >&2
work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
log=$work/build.log
# No tools, tests, other compressors, crypto libraries, XML, ACL or extended
# attribute support (those serve reading and writing files on disk, which the
# program leaves to its own code). iconv and regex are the C library's own.
off=""
for o in MBEDTLS NETTLE OPENSSL LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT PCREPOSIX LIBGCC TAR CPIO CAT \
  XATTR ACL TEST WERROR; do
  off="$off -DENABLE_$o=OFF"
done
# shellcheck disable=SC2086
(
  cd "$work" &&
    debsrc_fetch libarchive "$version" &&
    src=$(find . -maxdepth 1 -type d -name 'libarchive-*') &&
    cmake -S "$src" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" \
      -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DENABLE_ZLIB=ON $off >"$log" 2>&1 &&
    cmake --build build --target archive_static >>"$log" 2>&1 &&
    mkdir -p "$prefix/lib" "$prefix/include" &&
    cp build/libarchive/libarchive.a "$prefix/lib/" &&
    cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$prefix/include/"
) || { tail -n 40 "$log" >&2 2>/dev/null; echo "libarchive: build failed" >&2; exit 1; }
touch "$prefix/.complete"
# Older builds are no longer needed.
find "$cache" -maxdepth 1 -name 'libarchive-*' ! -name "libarchive-$key" -exec rm -rf {} +
echo "libarchive: built into $prefix" >&2
echo "$prefix"
