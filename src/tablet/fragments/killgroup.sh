# shellcheck shell=sh
# killgroup SIG PGID: sends SIG to process group PGID, in every shell the
# tablet may have as /bin/sh: BusyBox ash sends it on `kill -s SIG -- -PGID`
# but then fails on "--" ("invalid number"), dash refuses `kill -s SIG -PGID`,
# bash takes both. Its status says whether the group was there.
killgroup() {
  kill -s "$1" "-$2" 2>/dev/null || kill -s "$1" -- "-$2" 2>/dev/null
}
