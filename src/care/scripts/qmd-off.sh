#!/bin/sh
# Sets the interface patch file named by the first argument aside, out of the
# folder that xovi loads patches from. It is kept, not deleted.
set -e
Q=/home/root/xovi/exthome/qt-resource-rebuilder
A=/home/root/xovi/inkwren-turned-off
mkdir -p "$A"
mv "$Q/${1:?}" "$A/"
sync
