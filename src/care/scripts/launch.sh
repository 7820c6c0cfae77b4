#!/bin/sh
# Starts a step's script in the background as the transient unit
# inkwren-start: the script goes into a file, a runner file runs it and
# appends "RESULT|exit<status>" to the log. Prints the boot identity.
L=/home/root/xovi/.inkwren-start.log
R=/home/root/xovi/.inkwren-start.sh
W=/home/root/xovi/.inkwren-start-run.sh
cat >"$R" <<'INKWREN_START_EOF'
@STEP_SCRIPT@
INKWREN_START_EOF
cat >"$W" <<INKWREN_RUN_EOF
#!/bin/sh
sh "$R" >>"$L" 2>&1
echo "RESULT|exit\$?" >>"$L"
INKWREN_RUN_EOF
chmod 755 "$R" "$W"
: >"$L"
systemctl reset-failed inkwren-start >/dev/null 2>&1 || true
if ! systemd-run --unit=inkwren-start --quiet "$W" </dev/null >/dev/null 2>&1; then
  setsid nohup "$W" </dev/null >/dev/null 2>&1 &
fi
echo "BOOT=$(cat /proc/sys/kernel/random/boot_id)"
