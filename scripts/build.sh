#!/bin/sh
# Configures and builds into build/ (the program is build/inkwren-installer);
# this development build checks Vellum's bootstrap against the simulated
# tablet's copy (INKWREN_SIM_TABLET).
set -eu
cd "$(dirname "$0")/.."
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKWREN_SIM_TABLET=ON
cmake --build build
