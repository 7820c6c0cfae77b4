#!/bin/sh
# Configures and builds into build/ (the program is build/inkwren-installer);
# this development build checks Vellum's bootstrap against the simulated
# tablet's copy (INKWREN_SIM_TABLET).
set -eu
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKWREN_SIM_TABLET=ON
elif ! grep -q '^INKWREN_SIM_TABLET:BOOL=ON$' build/CMakeCache.txt; then
  cmake -S . -B build -DINKWREN_SIM_TABLET=ON  # a build folder made before the option
fi
cmake --build build
