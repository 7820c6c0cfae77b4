# Shared functions of the simulated tablet's commands (sourced, not run).
# A simulated tablet lives in one state folder $S:
#   env            KEY=VALUE lines describing it (address, password, folders)
#   home/          bound over /home/root inside the tablet's mount namespace
#   sysroot/       the system files that scripts read through ${SYSROOT:-}
#   bin/           extra commands of this one tablet, first on its PATH
#   pids/*.pid     processes started for it outside its namespace
#   ns             the mount namespace id; every process in it belongs to the tablet
#   fstab          the binds that make the namespace the tablet's (sim/start)
#   log/           sshd.log (the SSH server's, OpenSSH or Dropbear) and the hooks' output
#
# Tests start and stop a tablet for nearly every case, so these read their
# small files with the shell's own read rather than cat, sed or head: a
# process start costs more than the rest of such a step.

# The folder of the script that sources this (its callers name it by path).
case $0 in */*) SIMDIR=${0%/*} ;; *) SIMDIR=. ;; esac
SIMDIR=$(cd "$SIMDIR" && pwd)

die() { echo "sim: $*" >&2; exit 1; }

# readv VAR FILE: VAR is the first line of FILE, empty when FILE is missing
# or empty.
readv() {
  eval "$1=''"
  IFS= read -r "$1" 2>/dev/null <"$2" || :
}

# ours PID: PID is a process of this tablet, its state folder named on its
# command line or in its environment. A pid file outlives its process, and
# with pids wrapping every few thousand process starts (pid_max is 32768 on
# many machines) its number may by now be another program's: only ours are
# signalled.
ours() {
  [ -n "${1:-}" ] && grep -qaF -- "$S" "/proc/$1/cmdline" "/proc/$1/environ" 2>/dev/null
}

# Reads one KEY from $S/env.
envget() {
  while IFS= read -r _kv; do
    case "$_kv" in "$1="*) printf '%s\n' "${_kv#*=}"; return 0 ;; esac
  done <"$S/env"
}

# Prints the first line of file $1 (nothing when it is missing).
first_line() {
  _line=""
  IFS= read -r _line 2>/dev/null <"$1" || :
  printf '%s\n' "$_line"
}

holder_pid() { first_line "$S/pids/holder.pid"; }
listener_pid() { first_line "$S/pids/sshd.pid"; }

# Prints "PID NAME" for every process inside the tablet's mount namespace.
ns_procs() {
  readv ns "$S/ns"
  [ -n "$ns" ] || return 0
  # never act on the host's own namespace (pid 1's) or this shell's
  "$SIMDIR/nsprocs" "$ns" 1 $$
  return 0
}

# Prints the pid of every process inside the tablet's mount namespace (but
# $1, when given).
ns_pids() { ns_procs | while read -r _p _; do [ "$_p" = "${1:-}" ] || echo "$_p"; done; }

# The process name of the tablet's SSH server: sshd, or dropbear.
server_comm() {
  if [ "$(envget SIM_SERVER)" = dropbear ]; then echo dropbear; else echo sshd; fi
}

# Prints the pids of the tablet's SSH server processes (listener and
# connections; Dropbear's listener is the socket activation's).
sshd_pids() {
  comm=$(server_comm)
  l=$(listener_pid)
  ns_procs | while read -r p name; do
    if [ "$p" = "$l" ] || [ "$name" = "$comm" ]; then echo "$p"; fi
  done
  return 0
}

# Prints the pids of the open connections' sshd processes (not the listener).
link_pids() {
  l=$(listener_pid)
  for p in $(sshd_pids); do
    [ "$p" != "$l" ] && echo "$p"
  done
  return 0
}

# True while process $1 runs (a zombie child of this shell does not count).
running() {
  [ -n "$1" ] && [ -r "/proc/$1/stat" ] || return 1
  _stat=""
  read -r _stat 2>/dev/null <"/proc/$1/stat" || :
  # the state follows the command name, which is in parentheses
  case "${_stat##*") "}" in Z*) return 1 ;; esac
}

port_in_use() { [ -n "$(ss -ltnH "sport = :$1" 2>/dev/null)" ]; }

# Waits up to $2 tenths of a second for something listening on port $1.
wait_listening() {
  n=0
  while ! port_in_use "$1"; do
    n=$((n + 1))
    [ "$n" -le "$2" ] || return 1
    sleep 0.1
  done
}

# Starts the SSH listener inside the namespace; returns 1 when it could not listen.
start_listener() {
  port=$(envget SIM_PORT)
  [ ! -e "$S/pids/sshd.pid" ] || rm -f "$S/pids/sshd.pid"
  if [ "$(envget SIM_SERVER)" = dropbear ]; then
    setsid nsenter -t "$(holder_pid)" -m -- "$S/dropbear-run" "$port" \
      </dev/null >/dev/null 2>>"$S/log/sshd.log" &
  else
    setsid nsenter -t "$(holder_pid)" -m -- /usr/sbin/sshd -D -f "$S/sshd_config" \
      -E "$S/log/sshd.log" </dev/null >/dev/null 2>&1 &
  fi
  echo $! >"$S/pids/sshd.pid"
  n=0
  # ready when the port's listener is this sshd (not someone else on the port)
  while :; do
    l=$(listener_pid)
    case "$(ss -ltnpH "sport = :$port" 2>/dev/null)" in *"pid=$l,"*) break ;; esac
    running "$l" || return 1
    n=$((n + 1))
    [ "$n" -le 100 ] || return 1
    sleep 0.1
  done
}

# Binds the host keys (/home/root/.dropbear) over /etc/dropbear inside the
# tablet unless they are there (-ef: the same device and inode), as the
# tablet's etc-dropbear.mount does at every start.
bind_host_keys() {
  nsenter -t "$(holder_pid)" -m -- sh -c \
    '[ /etc/dropbear -ef /home/root/.dropbear ] || /bin/mount --bind /home/root/.dropbear /etc/dropbear'
}

# Runs every boot hook (sim/boot.d/*.sh) inside the namespace, as the tablet's
# start-up: one shell there runs them one after another.
run_boot_hooks() {
  # shellcheck disable=SC2016 # the shell inside expands them
  SIM_STATE=$S PATH="$(envget SIM_PATH)" nsenter -t "$(holder_pid)" -m -- sh -c '
    S=$1
    shift
    for h; do
      [ -f "$h" ] || continue
      sh "$h" "$S" >>"$S/log/hooks.log" 2>&1 || echo "sim: boot hook $h failed" >&2
    done' sh "$S" "$SIMDIR"/boot.d/*.sh
}

# Writes a fresh boot identity in place (the file is bound over the kernel's),
# in one write.
new_boot_id() {
  read -r _id </proc/sys/kernel/random/uuid
  echo "$_id" >"$S/boot_id"
}

# Replaces root's password hash in the bound shadow file, in place and in one
# write.
set_shadow_password() {
  hash=$(openssl passwd -6 "$1") || die "openssl passwd failed"
  _shadow=""
  while IFS= read -r _line || [ -n "$_line" ]; do
    case "$_line" in root:*:*) _line="root:$hash:${_line#root:*:}" ;; esac
    _shadow="$_shadow$_line
"
  done <"$S/shadow.orig"
  printf '%s' "$_shadow" >"$S/shadow"
}

random_text() { tr -dc 'A-Za-z0-9' </dev/urandom | head -c "$1"; }
