#!/bin/sh
# The Windows program's idle resident memory under Wine, beyond what Wine
# itself holds: the program serving its page (one page load and a few pings,
# as build/bench/frame does on Linux) against an idle `wine cmd.exe`, each
# as the RSS of its Wine process read from /proc. Goal: at most 12 MB beyond
# the idle cmd.exe.
#   bench/windows_memory.sh
set -u
cd "$(dirname "$0")/.." || exit 1
scripts/windows-build.sh || exit 1
build=$(pwd)/${IW_WINDOWS_BUILD:-build-windows}
exe=$build/inkwren-installer.exe

. scripts/wine-prefix.sh
tmp=$(mktemp -d /tmp/iw-winmem.XXXXXX)
wine_prefix "$tmp"
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null; done
  wine_down
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
wine_up || exit 1

# rss_of PATTERN: the resident KiB of the one process whose command line
# matches PATTERN, once it is there (empty after 60 s without it).
rss_of() {
  n=0
  while [ "$n" -lt 600 ]; do
    pid=$(pgrep -f "$1" | head -n 1)
    if [ -n "$pid" ]; then
      sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status"
      return
    fi
    n=$((n + 1))
    sleep 0.1
  done
}

# An idle cmd.exe: it waits on its standard input, which stays open.
mkfifo "$tmp/in"
wine cmd.exe <"$tmp/in" >/dev/null 2>&1 &
pids="$pids $!"
exec 3>"$tmp/in"
sleep 3
cmd_rss=$(rss_of 'cmd.exe')

port=47391
wine "$exe" -no-browser -addr "127.0.0.1:$port" >"$tmp/program.log" 2>&1 &
pids="$pids $!"
# The program answers only processes of its own user as the system's
# connection table shows them: its page and files are fetched by a client
# that runs under Wine too.
n=0
until wine "$build/http_probe.exe" -s -m 5 "http://127.0.0.1:$port/" >/dev/null 2>&1 || [ "$n" -ge 60 ]; do
  n=$((n + 1))
  sleep 0.5
done
for f in icon.png fonts/inter.woff2 paper-grain.webp; do
  wine "$build/http_probe.exe" -s "http://127.0.0.1:$port/$f" >/dev/null 2>&1
done
sleep 2
prog_rss=$(rss_of 'inkwren-installer.exe')
# Where it goes: resident KiB by mapped file (anonymous memory as [anon]),
# the program's beside cmd.exe's, 128 KiB and more.
by_mapping() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { n = "[anon]"; if (NF >= 6) { n = $6; sub(/.*\//, "", n) } }
    /^Rss:/ { kb[n] += $2 } END { for (n in kb) print n, kb[n] }' "/proc/$1/smaps"
}
by_mapping "$(pgrep -f 'cmd.exe' | head -n 1)" >"$tmp/cmd.map"
by_mapping "$(pgrep -f 'inkwren-installer.exe' | head -n 1)" >"$tmp/prog.map"
exec 3>&-
[ -n "$cmd_rss" ] && [ -n "$prog_rss" ] || { echo "windows_memory: a process did not start" >&2; cat "$tmp/program.log" >&2; exit 1; }
echo "idle wine cmd.exe: RSS $cmd_rss KiB"
echo "idle program under Wine: RSS $prog_rss KiB"
echo "resident KiB by mapping:   program  cmd.exe"
awk 'NR == FNR { c[$1] = $2; next } $2 >= 128 { printf "  %-22s %8d %8d\n", $1, $2, c[$1] }' \
  "$tmp/cmd.map" "$tmp/prog.map" | sort -k2 -rn
echo "program beyond cmd.exe: $((prog_rss - cmd_rss)) KiB (goal <= 12288)"
