#!/bin/sh
# Runs a command inside a private D-Bus session with a real, unlocked
# Secret Service keyring (gnome-keyring), and stops both afterwards:
#   tests/with-keyring.sh COMMAND [ARGS...]
# HOME and XDG_RUNTIME_DIR point at a temporary folder for the keyring's
# files; the command sees IW_KEYRING_PID, the keyring daemon's process id.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/run" "$tmp/home"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
# Without a display a locked keyring fails instead of opening an unlock prompt.
set +e
# shellcheck disable=SC2016
env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- sh -c '
  printf %s keyring-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  kpid=$!
  n=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
    n=$((n + 1))
    if [ "$n" -gt 400 ] || ! kill -0 "$kpid" 2>/dev/null; then
      echo "with-keyring: the keyring did not start" >&2
      kill "$kpid" 2>/dev/null; exit 1
    fi
    sleep 0.05
  done
  IW_KEYRING_PID=$kpid "$@"
  rc=$?
  kill -CONT "$kpid" 2>/dev/null
  kill "$kpid" 2>/dev/null
  wait "$kpid" 2>/dev/null
  exit $rc' with-keyring "$@"
rc=$?
exit $rc
