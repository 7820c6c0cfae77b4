# Shared functions of the simulated tablet's commands (sourced, not run).
# A simulated tablet lives in one state folder $S:
#   env            KEY=VALUE lines describing it (address, password, folders)
#   home/          bound over /home/root inside the tablet's mount namespace
#   sysroot/       the system files that scripts read through ${SYSROOT:-}
#   bin/           extra commands of this one tablet, first on its PATH
#   pids/*.pid     processes started for it outside its namespace
#   ns             the mount namespace id; every process in it belongs to the tablet
#   log/           sshd.log (the SSH server's, OpenSSH or Dropbear) and the hooks' output

SIMDIR=$(cd "$(dirname "$0")" && pwd)

die() { echo "sim: $*" >&2; exit 1; }

# Reads one KEY from $S/env.
envget() { sed -n "s/^$1=//p" "$S/env" | head -n 1; }

holder_pid() { cat "$S/pids/holder.pid" 2>/dev/null || true; }
listener_pid() { cat "$S/pids/sshd.pid" 2>/dev/null || true; }

# Prints "PID NAME" for every process inside the tablet's mount namespace.
ns_procs() {
  ns=$(cat "$S/ns" 2>/dev/null) || return 0
  [ -n "$ns" ] || return 0
  # never act on the host's own namespace
  [ "$ns" != "$(readlink /proc/1/ns/mnt)" ] || return 0
  [ "$ns" != "$(readlink /proc/$$/ns/mnt)" ] || return 0
  "$SIMDIR/nsprocs" "$ns"
  return 0
}

# Prints the pid of every process inside the tablet's mount namespace.
ns_pids() { ns_procs | cut -d' ' -f1; }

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
  ! sed 's/^.*) //' "/proc/$1/stat" | grep -q '^Z'
}

port_in_use() { ss -ltnH "sport = :$1" 2>/dev/null | grep -q .; }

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
  rm -f "$S/pids/sshd.pid"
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
  while ! ss -ltnpH "sport = :$port" 2>/dev/null | grep -q "pid=$(listener_pid),"; do
    running "$(listener_pid)" || return 1
    n=$((n + 1))
    [ "$n" -le 100 ] || return 1
    sleep 0.1
  done
}

# Binds the host keys (/home/root/.dropbear) over /etc/dropbear inside the
# tablet unless they are there, as the tablet's etc-dropbear.mount does at
# every start.
bind_host_keys() {
  nsenter -t "$(holder_pid)" -m -- sh -c \
    '[ "$(stat -c %d:%i /etc/dropbear)" = "$(stat -c %d:%i /home/root/.dropbear)" ] ||
      /bin/mount --bind /home/root/.dropbear /etc/dropbear'
}

# Runs every boot hook (sim/boot.d/*.sh) inside the namespace, as the tablet's start-up.
run_boot_hooks() {
  for h in "$SIMDIR"/boot.d/*.sh; do
    [ -f "$h" ] || continue
    SIM_STATE=$S PATH="$(envget SIM_PATH)" nsenter -t "$(holder_pid)" -m -- sh "$h" "$S" \
      >>"$S/log/hooks.log" 2>&1 || echo "sim: boot hook $h failed" >&2
  done
}

# Writes a fresh boot identity in place (the file is bound over the kernel's).
new_boot_id() { cat /proc/sys/kernel/random/uuid >"$S/boot_id.tmp" && cat "$S/boot_id.tmp" >"$S/boot_id"; rm -f "$S/boot_id.tmp"; }

# Replaces root's password hash in the bound shadow file, in place.
set_shadow_password() {
  hash=$(openssl passwd -6 "$1") || die "openssl passwd failed"
  sed "s|^root:[^:]*:|root:$hash:|" "$S/shadow.orig" >"$S/shadow.new"
  cat "$S/shadow.new" >"$S/shadow"
  rm -f "$S/shadow.new"
}

random_text() { tr -dc 'A-Za-z0-9' </dev/urandom | head -c "$1"; }
