#!/bin/sh
# Builds with clang under sanitizers, in build folders of their own:
#   scripts/build-san.sh [TARGET...]            build-san/: AddressSanitizer and
#       UndefinedBehaviorSanitizer, with libFuzzer's coverage so that the fuzz
#       targets (build-san/fuzz/*_fuzz) link against the same objects
#   IW_SAN=thread scripts/build-san.sh [TARGET...]   build-tsan/: ThreadSanitizer
# Without targets it builds everything of that folder. Optimised lightly, with
# line tables only: quicker to build, and reports still name file and line.
set -eu
cd "$(dirname "$0")/.."
san=${IW_SAN:-address,undefined}
case "$san" in
  thread) dir=build-tsan fuzz=OFF ;;
  *) dir=build-san fuzz=ON ;;
esac
cc=clang-16
cxx=clang++-16
command -v "$cxx" >/dev/null 2>&1 || { echo "build-san: $cxx is missing (scripts/setup.sh installs it)" >&2; exit 1; }
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKWREN_SIM_TABLET=ON \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DINKWREN_SANITIZE="$san" -DINKWREN_FUZZ="$fuzz" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" >/dev/null
fi
if [ $# -gt 0 ]; then
  cmake --build "$dir" --target "$@"
else
  cmake --build "$dir"
fi
