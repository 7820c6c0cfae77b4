#!/bin/sh
# Builds the static libraries the Linux program takes from Debian's source
# packages rather than from the system, as the Windows program's are built:
#   - libssh2 1.11 (trixie) with our patches (third_party/libssh2/), on the
#     system's OpenSSL;
#   - libarchive (bookworm) with only what the program uses (tar and pax,
#     gzip through zlib): Debian's shared one brings libxml2, ICU, nettle and
#     five compressors into every start of the program.
# They go into a prefix named after the source versions, the compiler,
# OpenSSL and the digest of this script and the patches, under the cache
# folder (IW_LINUX_CACHE, default .cache/linux), so that a run where nothing
# changed builds nothing. Prints the prefix as its last line. CMake runs it
# when it configures a Linux build (cmake/linux-libraries.cmake).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
cache=${IW_LINUX_CACHE:-$root/.cache/linux}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
cc=${CC:-cc}

. scripts/debian-source.sh
debsrc_init
ssh2=$(debsrc_version libssh2 trixie)
archive=$(debsrc_version libarchive bookworm)
if [ -z "$ssh2" ] || [ -z "$archive" ]; then
  echo "linux-libs: no source package libssh2 in trixie or libarchive in bookworm" >&2
  exit 1
fi
key=$(printf '%s\n' "$ssh2" "$archive" "$($cc -dumpfullversion)" "$(pkg-config --modversion libcrypto)" \
  "$(cat "$0" scripts/debian-source.sh third_party/libssh2/*.patch)" | sha256sum | cut -c1-16)
prefix=$cache/libs-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# Two callers at once (the main build and the sanitizer build, configured side
# by side) build it once: the second waits for the first and takes its result.
exec 9>"$cache/libs.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

echo "linux-libs: building libssh2 $ssh2 (with our patches) and libarchive $archive" >&2
work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# configure NAME SOURCE OPTIONS...: a static, position-independent Release build.
configure() {
  cmake -S "$2" -B "build-$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >>"$log" 2>&1
}

ssh2_build() {
  log=$work/libssh2.log
  src=$(find . -maxdepth 1 -type d -name 'libssh2-*') &&
    debsrc_patch "$src" "$root"/third_party/libssh2/*.patch &&
    configure libssh2 "$src" -DBUILD_STATIC_LIBS=ON -DCRYPTO_BACKEND=OpenSSL -DENABLE_ZLIB_COMPRESSION=OFF \
      -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF &&
    cmake --build build-libssh2 >>"$log" 2>&1 &&
    cmake --install build-libssh2 >>"$log" 2>&1
}

# No tools, tests, other compressors, crypto libraries, XML, ACL or extended
# attribute support (those serve reading and writing files on disk, which the
# program leaves to its own code). iconv and regex are the C library's own.
# shellcheck disable=SC2086
archive_build() {
  log=$work/libarchive.log
  off=""
  for o in MBEDTLS NETTLE OPENSSL LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT PCREPOSIX LIBGCC TAR CPIO CAT \
    XATTR ACL TEST WERROR; do
    off="$off -DENABLE_$o=OFF"
  done
  src=$(find . -maxdepth 1 -type d -name 'libarchive-*') &&
    configure libarchive "$src" -DENABLE_ZLIB=ON $off &&
    cmake --build build-libarchive --target archive_static >>"$log" 2>&1 &&
    mkdir -p "$prefix/lib" "$prefix/include" &&
    cp build-libarchive/libarchive/libarchive.a "$prefix/lib/" &&
    cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$prefix/include/"
}

# failed NAME: the end of NAME's log, and a failure.
failed() {
  tail -n 40 "$work/$1.log" >&2 2>/dev/null
  echo "linux-libs: $1 failed" >&2
  exit 1
}

cd "$work"
debsrc_fetch libssh2 "$ssh2" || failed libssh2
debsrc_fetch libarchive "$archive" || failed libarchive
# Side by side: each one's configure step is serial and leaves the other core idle.
ssh2_build &
ssh2_pid=$!
archive_build || failed libarchive
wait "$ssh2_pid" || failed libssh2
cd "$root"
touch "$prefix/.complete"
# Older builds are no longer needed.
find "$cache" -maxdepth 1 -name 'libs-*' ! -name "libs-$key" -exec rm -rf {} +
echo "linux-libs: built into $prefix" >&2
echo "$prefix"
