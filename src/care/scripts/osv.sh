# shellcheck shell=sh
# osv: prints the tablet software version: the release version of the update
# configuration, else the image version of os-release, quotes removed; an
# empty line when neither file gives one.
osv() {
  v=$(sed -n 's/^REMARKABLE_RELEASE_VERSION=//p' "${SYSROOT:-}/usr/share/remarkable/update.conf" 2>/dev/null | head -n 1 | tr -d '"')
  if [ -z "$v" ]; then
    v=$(sed -n 's/^IMG_VERSION=//p' "${SYSROOT:-}/etc/os-release" 2>/dev/null | head -n 1 | tr -d '"')
  fi
  printf '%s\n' "$v"
}
