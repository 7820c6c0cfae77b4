# Sourced by the scripts that run the Windows build under Wine (the Windows
# tests and benchmarks): a Wine prefix of their own under a temporary folder.
#
# wine_prefix DIR   the prefix in DIR/wine, HOME in DIR/home, no display
# wine_up           start the prefix's wineserver, kept up until wine_down,
#                   then make the prefix. Without -p the server ends a few
#                   seconds after its last process, and a program started
#                   while it is ending fails with "wine client error:
#                   recvmsg: Connection reset by peer".
# wine_down         stop the server and wait until it has gone

wine_prefix() {
  export WINEPREFIX="$1/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" HOME="$1/home"
  # Arguments and environment values reach Wine's programs through the locale.
  export LC_ALL=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$HOME" "$WINEPREFIX"
}

wine_up() {
  wineserver -p || return 1
  wine wineboot -i >/dev/null 2>&1
}

wine_down() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
}
