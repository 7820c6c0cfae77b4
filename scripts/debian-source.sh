# Helpers for the scripts that build libraries from Debian's source packages
# (sourced, not run). apt keeps its own state for these sources under the
# given folder, apart from the machine's package lists.
#   debsrc_init DIR            set up DIR/apt; refresh its lists twice a day
#   debsrc_version PKG REL     the version of source package PKG in release REL
#   debsrc_fetch PKG VERSION   unpack it, Debian's patches applied, into the
#                              current folder

debsrc_init() {
  debsrc_dir=$1/apt
  mkdir -p "$debsrc_dir/lists/partial" "$debsrc_dir/cache/archives/partial"
  cat >"$debsrc_dir/sources.list" <<SOURCES
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian trixie main
SOURCES
  if [ -z "$(find "$debsrc_dir/lists" -name '*Sources*' -mmin -720 2>/dev/null | head -n 1)" ]; then
    debsrc_apt apt-get update >&2
  fi
}

debsrc_apt() {
  cmd=$1
  shift
  "$cmd" -q -o Dir::Etc::SourceList="$debsrc_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$debsrc_dir/lists" -o Dir::Cache="$debsrc_dir/cache" "$@"
}

debsrc_version() {
  debsrc_apt apt-cache madison "$1" |
    awk -F'|' -v rel="$2/main Sources" 'index($3, rel) { gsub(/ /, "", $2); print $2 }' | head -n 1
}

debsrc_fetch() {
  debsrc_apt apt-get source --only-source "$1=$2" >"$1.fetch.log" 2>&1 || { cat "$1.fetch.log" >&2; return 1; }
}
