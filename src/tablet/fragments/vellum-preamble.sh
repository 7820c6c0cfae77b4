# shellcheck shell=sh
# Makes the Vellum commands reachable and works from the home folder.
. ../../tablet/fragments/vellum-path.sh
cd /home/root || exit 1

# Vellum's mount-rw (run by package scripts with systemd units, such as the
# triple-press's, and by `vellum reenable`) unmounts all of /etc, and with it
# /etc/dropbear: a bind mount of /home/root/.dropbear, where the SSH server
# reads its host keys at every login. mount-restore brings back only the /etc
# overlay, so no new login works until the bind is back. This puts both back
# when they are missing.
keep_host_keys() {
  [ -d /home/root/.dropbear ] || return 0
  [ "$(stat -c %d:%i /etc/dropbear 2>/dev/null)" != "$(stat -c %d:%i /home/root/.dropbear)" ] || return 0
  echo "HOSTKEYS|Putting the tablet's SSH host keys back in place."
  if ! grep -q '^[^ ]* /etc overlay ' /proc/mounts && [ -x /home/root/.vellum/bin/mount-restore ]; then
    /home/root/.vellum/bin/mount-restore </dev/null || echo "Vellum's mount-restore failed."
  fi
  mount --bind /home/root/.dropbear /etc/dropbear </dev/null
}

# Every Vellum call that can change packages (and so run mount-rw) is
# followed by keep_host_keys; the call's own status is kept.
if [ -x /home/root/.vellum/bin/vellum ]; then
  vellum() {
    _vellum_rc=0
    command vellum "$@" || _vellum_rc=$?
    case "${1:-}" in
      add | del | fix | upgrade | reenable)
        keep_host_keys || echo "Couldn't put the tablet's SSH host keys back in place."
        ;;
    esac
    return "$_vellum_rc"
  }
fi
