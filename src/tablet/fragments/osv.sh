# shellcheck shell=sh
# osv: prints the tablet software version (update.conf first, os-release
# second), or an empty line when neither file gives one.
osv() {
  _osv=$(sed -n 's/^REMARKABLE_RELEASE_VERSION=//p' "${SYSROOT:-}/usr/share/remarkable/update.conf" 2>/dev/null | head -n 1 | tr -d '"')
  if [ -z "$_osv" ]; then
    _osv=$(sed -n 's/^IMG_VERSION=//p' "${SYSROOT:-}/etc/os-release" 2>/dev/null | head -n 1 | tr -d '"')
  fi
  printf '%s\n' "$_osv"
}
