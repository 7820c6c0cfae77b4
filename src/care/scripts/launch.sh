#!/bin/sh
# Starts a step's script in the background as the transient unit
# inkwren-start: the script goes into a file, a runner file runs it and
# appends "RESULT|exit<status>" to the log. Prints the boot identity.
# One runner at a time: an earlier runner (with the screen watch inside it)
# is ended first, so that two starts never restart the screen under each
# other; this launch's identity (ID, set ahead of this script) is written
# where the watches' polls read it.
L=/home/root/xovi/.inkwren-start.log
R=/home/root/xovi/.inkwren-start.sh
W=/home/root/xovi/.inkwren-start-run.sh
P=/home/root/xovi/.inkwren-start.pid
I=/home/root/xovi/.inkwren-start.id
. ../../tablet/fragments/killgroup.sh
boot=$(cat /proc/sys/kernel/random/boot_id)
systemctl stop inkwren-start >/dev/null 2>&1 || true
# The runner's process group, recorded with the boot it ran in (a process
# number from an earlier boot names nothing of ours).
if read -r old oldboot <"$P" 2>/dev/null && [ "$oldboot" = "$boot" ]; then
  case "$old" in
    '' | *[!0-9]*) ;;
    *)
      killgroup TERM "$old" || true
      n=0
      while killgroup 0 "$old" && [ "$n" -lt 20 ]; do
        sleep 0.1
        n=$((n + 1))
      done
      killgroup KILL "$old" || true
      ;;
  esac
fi
rm -f "$P"
printf '%s\n' "${ID:-}" >"$I"
cat >"$R" <<'INKWREN_START_EOF'
@STEP_SCRIPT@
INKWREN_START_EOF
cat >"$W" <<INKWREN_RUN_EOF
#!/bin/sh
echo "\$\$ \$(cat /proc/sys/kernel/random/boot_id)" >"$P"
sh "$R" >>"$L" 2>&1
echo "RESULT|exit\$?" >>"$L"
INKWREN_RUN_EOF
chmod 755 "$R" "$W"
: >"$L"
systemctl reset-failed inkwren-start >/dev/null 2>&1 || true
if ! systemd-run --unit=inkwren-start --quiet "$W" </dev/null >/dev/null 2>&1; then
  setsid nohup "$W" </dev/null >/dev/null 2>&1 &
fi
echo "BOOT=$boot"
