#!/bin/sh
# Cross-builds the Windows program with MinGW-w64 into build-windows/:
# build-windows/inkwren-installer.exe (x86-64, GUI subsystem, statically
# linked). The libraries come from scripts/windows-libs.sh (built once, then
# reused while their source versions stay the same).
set -eu
cd "$(dirname "$0")/.."
prefix=$(scripts/windows-libs.sh | tail -n 1)
out=${IW_WINDOWS_BUILD:-build-windows}
# A build folder made before the Release flags were -Os (cmake/mingw-w64.cmake)
# is made again.
flags="-Os -DNDEBUG"
if [ ! -f "$out/build.ninja" ] || ! grep -q "^IW_WINDOWS_PREFIX:[A-Z]*=$prefix\$" "$out/CMakeCache.txt" ||
  ! grep -q "^CMAKE_CXX_FLAGS_RELEASE:[A-Z]*=$flags\$" "$out/CMakeCache.txt"; then
  rm -rf "$out"
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DIW_WINDOWS_PREFIX="$prefix" -DINKWREN_SIM_TABLET=ON -DINKWREN_TESTS=ON
fi
cmake --build "$out"
exe=$out/inkwren-installer.exe
x86_64-w64-mingw32-strip "$exe"
# Only system DLLs may be imported: anything else would be missing on a user's computer.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
bad=""
for d in $dlls; do
  case "$d" in
    kernel32.dll | user32.dll | advapi32.dll | shell32.dll | ole32.dll | ws2_32.dll | crypt32.dll | bcrypt.dll | \
      winhttp.dll | iphlpapi.dll | msvcrt.dll | api-ms-win-*) ;;
    *) bad="$bad $d" ;;
  esac
done
if [ -n "$bad" ]; then
  echo "windows-build: $exe imports non-system DLLs:$bad" >&2
  exit 1
fi
echo "windows-build: $exe ($(wc -c <"$exe") bytes; imports $(echo "$dlls" | tr '\n' ' '))" >&2
