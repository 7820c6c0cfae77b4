# shellcheck shell=sh
. ../../tablet/fragments/osv.sh
. ../../tablet/fragments/corefiles.sh
# Read-only inspection of the tablet: prints key=value lines that the program
# turns into the tablet status.
X=/home/root/xovi
V=/home/root/.vellum
cur=$(osv)

printf 'machine=%s\n' "$(cat "${SYSROOT:-}/sys/devices/soc0/machine" 2>/dev/null)"
printf 'arch=%s\n' "$(uname -m 2>/dev/null)"
printf 'os=%s\n' "$cur"
if [ -e "$X/extensions.d/appload.so" ]; then echo "appload=1"; fi
if [ -x "$V/bin/vellum" ]; then echo "vellum=1"; fi
if grep -qx 'P:appload' "$V/lib/apk/db/installed" 2>/dev/null; then echo "apppkg=1"; fi
printf 'vos=%s\n' "$(cat "$V/state/osver" 2>/dev/null)"
if [ -n "$(ls -A "$V/hooks/post-os-upgrade" 2>/dev/null)" ] && [ ! -e "${SYSROOT:-}/etc/vellum/reenabled" ]; then
  echo "reenable=1"
fi
echo "missing=$(missing_core_files)"

running=""
pid=$(pidof xochitl 2>/dev/null)
pid=${pid%% *}
if [ -n "$pid" ] && grep -q xovi "/proc/$pid/maps" 2>/dev/null; then
  running=1
  echo "running=1"
fi
# A working AppLoad without a record of the software its interface was
# prepared for gets the current one.
if [ ! -e "$X/.inkwren-os" ] && [ -n "$running" ]; then
  { printf '%s\n' "$cur" >"$X/.inkwren-os"; } 2>/dev/null || :
fi
printf 'built=%s\n' "$(cat "$X/.inkwren-os" 2>/dev/null)"
if [ -e "$X/exthome/qt-resource-rebuilder/hashtab" ]; then echo "hashtab=1"; fi
if [ -e "$X/.inkwren-trial" ]; then echo "crashed=1"; fi
if [ -d "$X/.inkwren-held" ]; then echo "held=1"; fi

if [ -s "$X/.inkwren-keep" ]; then
  set -f
  # shellcheck disable=SC2046
  set -- $(cat "$X/.inkwren-keep" 2>/dev/null)
  set +f
  kept=${2:-0}
  case $kept in '' | *[!0-9]*) kept=0 ;; esac
  printf 'keepos=%s\n' "${1:-}"
  echo "keepage=$(( $(date +%s) - kept ))"
fi

echo "disk=$(df -hP /home/root 2>/dev/null | awk 'END { print $4 }')"

n=0
for s in memfaultd swupdate crashuploader mdm-agent; do
  if [ "$(systemctl is-active "$s" 2>/dev/null </dev/null)" = active ]; then n=$((n + 1)); fi
done
echo "svc=$n"
exit 0
