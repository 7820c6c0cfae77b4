# shellcheck shell=sh
# A plain-text report about the tablet for support: names and states only,
# never documents or passwords. A command that fails leaves its part empty.
. ../../tablet/fragments/vellum-path.sh
cd /home/root 2>/dev/null || :
section() { printf '\n== %s\n' "$1"; }
X=/home/root/xovi

echo "Inkwren tablet report"

section "Tablet"
echo "model: $(cat "${SYSROOT:-}/sys/devices/soc0/machine" 2>/dev/null)"
echo "software: $(sed -n 's/^IMG_VERSION=//p' "${SYSROOT:-}/etc/os-release" 2>/dev/null | head -n 1 | tr -d '"')"
uname -srm 2>/dev/null

section "Vellum packages"
if command -v vellum >/dev/null 2>&1; then
  vellum info 2>&1 </dev/null | sort
else
  echo "vellum is not installed"
fi

section "Vellum requested packages (world)"
find /home/root/.vellum -maxdepth 5 -name world -type f 2>/dev/null | while read -r f; do
  cat "$f" 2>/dev/null
done

section "xovi folder"
ls -la "$X" 2>&1
section "xovi extensions"
ls -la "$X/extensions.d" 2>&1
section "xovi extension data (exthome)"
ls "$X/exthome" 2>&1
section "Interface tweaks (qt-resource-rebuilder)"
ls "$X/exthome/qt-resource-rebuilder" 2>&1
section "AppLoad apps"
ls -la "$X/exthome/appload" 2>&1
section "Home folder"
ls -la /home/root 2>&1

section "Triple-press and other xovi services"
for d in /home/root/xovi-tripletap /home/root/xovi/tripletap; do
  if [ -d "$d" ]; then echo "$d: present"; else echo "$d: missing"; fi
done
systemctl list-units --all --no-pager --no-legend 2>/dev/null </dev/null | grep -i -E 'xovi|triple|vellum|appload'
for f in /etc/systemd/system/*; do
  [ -e "$f" ] || continue
  case "$(printf '%s' "${f##*/}" | tr '[:upper:]' '[:lower:]')" in *xovi* | *triple* | *vellum* | *xochitl*) echo "${f##*/}" ;; esac
done
ls /etc/systemd/system/xochitl.service.d 2>/dev/null

section "Background services"
for s in memfaultd swupdate.socket swupdate crashuploader mdm-agent xochitl; do
  echo "$s: $(systemctl is-active "$s" 2>/dev/null </dev/null)"
done

section "USB connection"
ip -br addr 2>/dev/null || ifconfig 2>/dev/null
systemctl list-units --all --no-pager --no-legend 2>/dev/null </dev/null | grep -i -E 'usb|gadget|rndis|ncm|dnsmasq|dhcp|network' | head -n 25
ls /sys/kernel/config/usb_gadget 2>/dev/null
journalctl -b --no-pager 2>/dev/null </dev/null | grep -i -E 'usb0|gadget|rndis|ncm|suspend|resume' | tail -n 25

# KiB: the tablet's BusyBox free takes no unit option (-m still prints KiB)
section "Memory (KiB)"
free 2>&1
section "Storage"
df -h /home/root 2>&1
exit 0
