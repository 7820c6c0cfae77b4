#!/bin/sh
# Builds the BusyBox that gives the simulated tablet the tablet's own small
# tools: Debian's source package (trixie), configured by sim/busybox.config
# (the tablet's applets and options, see sim/README.md). It goes into a folder
# named after the source version, the compiler and the digest of this script
# and the configuration, under the cache folder (IW_LINUX_CACHE, default
# .cache/linux), so that a run where nothing changed builds nothing; two
# callers at once build it once. Prints the path of the busybox program as its
# last line; bin/ beside it holds a link per applet. sim/start runs it; so does CMake when it configures a test build.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
cache=${IW_LINUX_CACHE:-$root/.cache/linux}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
cc=${CC:-cc}

. scripts/debian-source.sh
# The source version is looked up once and remembered: sim/start runs this for
# every tablet, and apt's lists are refreshed only twice a day anyway. Without
# the network the version remembered last serves.
pin=$cache/busybox-version
version=""
if [ -s "$pin" ] && [ -n "$(find "$pin" -mmin -720 2>/dev/null)" ]; then
  version=$(cat "$pin")
fi
if [ -z "$version" ]; then
  version=$(debsrc_init && debsrc_version busybox trixie) || version=""
  if [ -n "$version" ]; then
    printf '%s\n' "$version" >"$pin.$$" && mv "$pin.$$" "$pin"
  elif [ -s "$pin" ]; then
    version=$(cat "$pin")
  else
    echo "busybox: no source package busybox in trixie" >&2
    exit 1
  fi
fi
key=$(printf '%s\n' "$version" "$($cc -dumpfullversion)" "$(cat "$0" sim/busybox.config)" | sha256sum | cut -c1-16)
prefix=$cache/busybox-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix/busybox"
  exit 0
fi

(
  flock 9
  [ ! -f "$prefix/.complete" ] || exit 0
  echo "busybox: building $version with sim/busybox.config" >&2
  debsrc_init
  work=$cache/work-busybox-$key
  rm -rf "$work" "$prefix"
  mkdir -p "$work"
  trap 'rm -rf "$work"' EXIT
  log=$work/build.log
  (
    cd "$work" &&
      debsrc_fetch busybox "$version" &&
      src=$(find . -maxdepth 1 -type d -name 'busybox-*') &&
      cp "$root/sim/busybox.config" "$src/.config" &&
      # The configuration is complete for this version: oldconfig asks nothing.
      make -C "$src" CC="$cc" oldconfig </dev/null >>"$log" 2>&1 &&
      make -C "$src" CC="$cc" -j"$(nproc)" busybox >>"$log" 2>&1 &&
      mkdir -p "$prefix/bin" &&
      cp "$src/busybox" "$prefix/busybox" &&
      # One link per applet, as the tablet's /usr/bin holds them.
      for a in $("$prefix/busybox" --list); do ln -s "$prefix/busybox" "$prefix/bin/$a" || exit 1; done
  ) || { tail -n 40 "$log" >&2 2>/dev/null; echo "busybox: build failed" >&2; exit 1; }
  touch "$prefix/.complete"
  # Older builds go once nothing can still use them: a running simulated
  # tablet runs its applets from its build's folder.
  find "$cache" -maxdepth 1 -name 'busybox-*' -type d ! -name "busybox-$key" -mtime +7 -exec rm -rf {} +
  echo "busybox: built into $prefix" >&2
) 9>"$cache/busybox.lock"
[ -f "$prefix/.complete" ] || exit 1
echo "$prefix/busybox"
