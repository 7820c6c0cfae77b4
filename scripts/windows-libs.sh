#!/bin/sh
# Builds the static libraries of the Windows program from Debian's source
# packages with MinGW-w64: OpenSSL 3.0's libcrypto and libssh2 1.11 on it,
# libzip, libarchive and {fmt} (cpp-httplib is in third_party/). They go
# into a prefix named after the source versions and this script's own
# digest, under the cache folder (IW_WINDOWS_CACHE, default .cache/windows),
# so that a run where nothing changed builds nothing. Prints the prefix as
# its last line.
#
#   scripts/windows-libs.sh            # build (or reuse) and print the prefix
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
cache=${IW_WINDOWS_CACHE:-$root/.cache/windows}
host=x86_64-w64-mingw32
jobs=${IW_JOBS:-$(nproc)}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# Which release each source comes from: libssh2 1.11 from trixie (bookworm's
# 1.10 has no AES-GCM, and on Windows crypto offers only host key types that
# current OpenSSH servers refuse), the rest from bookworm. nlohmann/json is header-only: the Linux build's copy
# (nlohmann-json3-dev) serves as it is.
SOURCES="openssl/bookworm libssh2/trixie libzip/bookworm libarchive/bookworm fmtlib/bookworm"

. scripts/debian-source.sh
debsrc_init

versions=""
for s in $SOURCES; do
  v=$(debsrc_version "${s%/*}" "${s#*/}")
  [ -n "$v" ] || { echo "windows-libs: no source package ${s%/*} in ${s#*/}" >&2; exit 1; }
  versions="$versions ${s%/*}=$v"
done
versions="$versions nlohmann-json=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
toolchain=$($host-gcc-posix -dumpfullversion)
key=$(printf '%s\n' "$versions" "$toolchain" "$(cat "$0" scripts/debian-source.sh third_party/libssh2/*.patch)" |
  sha256sum | cut -c1-16)
prefix=$cache/libs-$key
if [ -f "$prefix/.complete" ]; then
  echo "windows-libs: up to date ($versions)" >&2
  echo "$prefix"
  exit 0
fi

echo "windows-libs: building$versions" >&2
work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
trap '[ -f "$prefix/.complete" ] && rm -rf "$work"' EXIT

(
  cd "$work"
  for s in $SOURCES; do
    pkg=${s%/*}
    ver=$(echo "$versions" | tr ' ' '\n' | sed -n "s/^$pkg=//p")
    debsrc_fetch "$pkg" "$ver" || exit 1
  done
  # Our patches on libssh2 (third_party/libssh2/README.md).
  debsrc_patch "$(find . -maxdepth 1 -type d -name 'libssh2-*')" "$root"/third_party/libssh2/*.patch || exit 1
)
srcdir() { find "$work" -maxdepth 1 -type d -name "$1-*" | head -n 1; }

cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# cmake_build NAME SOURCE [TARGET] -- OPTIONS: configure, build and install one library.
cmake_build() {
  name=$1 src=$2 target=$3
  shift 4
  log=$work/$name.log
  {
    cmake -S "$src" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DBUILD_SHARED_LIBS=OFF -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include \
      "$@" &&
      cmake --build "$work/build-$name" -j "$jobs" ${target:+--target "$target"}
  } >"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "windows-libs: $name failed" >&2; return 1; }
}

# libcrypto alone (downloads use WinHTTP, not OpenSSL's TLS), without what
# neither libssh2 nor the program uses.
openssl_build() {
  src=$(srcdir openssl)
  log=$work/openssl.log
  {
    cd "$src" &&
      ./Configure mingw64 --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib no-shared no-module \
        no-tests no-engine no-dso no-legacy no-comp no-ssl3 no-ui-console no-srp no-sm2 no-sm3 no-sm4 no-idea \
        no-camellia no-seed no-rc2 no-rc4 no-bf no-cast no-md4 no-mdc2 no-whirlpool no-aria no-cms no-ts \
        no-ocsp no-ct no-siphash no-psk no-srtp &&
      make -j"$jobs" build_generated && make -j"$jobs" libcrypto.a &&
      cp libcrypto.a "$prefix/lib/" && cp -r include/openssl "$prefix/include/"
  } >"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "windows-libs: openssl failed" >&2; return 1; }
}

ssh_chain() {
  openssl_build &&
    cmake_build libssh2 "$(srcdir libssh2)" "" -- -DBUILD_STATIC_LIBS=ON -DCRYPTO_BACKEND=OpenSSL \
      -DENABLE_ZLIB_COMPRESSION=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DOPENSSL_ROOT_DIR="$prefix" \
      -DOPENSSL_USE_STATIC_LIBS=ON &&
    cmake --install "$work/build-libssh2" >>"$work/libssh2.log" 2>&1
}

zip_build() {
  cmake_build libzip "$(srcdir libzip)" "" -- -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF &&
    cmake --install "$work/build-libzip" >>"$work/libzip.log" 2>&1
}

# Only what the program uses: zlib for gzip, CNG for digests; no tools, no
# other compressors or crypto libraries.
archive_build() {
  off=""
  for o in MBEDTLS NETTLE OPENSSL LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT PCREPOSIX LIBGCC TAR CPIO CAT \
    XATTR ACL ICONV TEST WERROR; do
    off="$off -DENABLE_$o=OFF"
  done
  # shellcheck disable=SC2086
  # Its one run-time check (does zlib need ZLIB_WINAPI?) cannot run when
  # cross-compiling: answered here (MinGW's zlib does not).
  cmake_build libarchive "$(srcdir libarchive)" archive_static -- -DENABLE_ZLIB=ON -DPOSIX_REGEX_LIB=NONE \
    -DENABLE_CNG=ON $off -DZLIB_WINAPI=0 -DZLIB_WINAPI_WITH_LIB=/usr/$host/lib/libz.a &&
    src=$(srcdir libarchive) &&
    cp "$work/build-libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a" &&
    cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$prefix/include/"
}

fmt_build() {
  cmake_build fmt "$(srcdir fmtlib)" "" -- -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON &&
    cmake --install "$work/build-fmt" >>"$work/fmt.log" 2>&1
}

headers() {
  cp -r /usr/include/nlohmann "$prefix/include/"
  mkdir -p "$prefix/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  licence=$prefix/share/licences
  mkdir -p "$licence"
  for p in openssl libssh2 libzip libarchive fmtlib; do
    cp "$(srcdir $p)/debian/copyright" "$licence/$p.copyright"
  done
}

mkdir -p "$prefix/lib" "$prefix/include"
start=$(date +%s)
echo "windows-libs: sources fetched" >&2
# Three independent builds side by side: their configure steps are serial
# and leave the other core idle.
stamp() { echo "windows-libs: $1 done after $(($(date +%s) - start)) s" >&2; }
{ ssh_chain && stamp libssh2; } &
p1=$!
{ zip_build && stamp libzip && fmt_build && stamp fmt; } &
p2=$!
{ archive_build && stamp libarchive; } &
p3=$!
rc=0
wait $p1 || rc=1
wait $p2 || rc=1
wait $p3 || rc=1
headers || rc=1
[ "$rc" = 0 ] || { echo "windows-libs: build failed" >&2; exit 1; }
touch "$prefix/.complete"
echo "windows-libs: built in $(($(date +%s) - start)) s into $prefix" >&2
# Older prefixes of other versions are no longer needed.
find "$cache" -maxdepth 1 -name 'libs-*' ! -name "libs-$key" -exec rm -rf {} +
echo "$prefix"
