# Helpers for the scripts that build libraries from Debian's source packages
# (sourced from the project's root, not run). apt keeps its own state for
# these sources in .cache/apt, apart from the machine's package lists and
# shared by every such script, so the lists are fetched once for all.
#   debsrc_init                set up .cache/apt; refresh its lists twice a day
#   debsrc_version PKG REL     the version of source package PKG in release REL
#   debsrc_fetch PKG VERSION   unpack it, Debian's patches applied, into the
#                              current folder
#   debsrc_patch DIR PATCH...  apply our patches to an unpacked source

debsrc_init() {
  debsrc_dir=$(pwd)/.cache/apt
  mkdir -p "$debsrc_dir/lists/partial" "$debsrc_dir/cache/archives/partial"
  # One refresh at a time: two builds may start together.
  (
    flock 9
    cat >"$debsrc_dir/sources.list" <<SOURCES
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian trixie main
SOURCES
    if [ -z "$(find "$debsrc_dir/lists" -name '*Sources*' -mmin -720 2>/dev/null | head -n 1)" ]; then
      debsrc_apt apt-get update >&2
    fi
  ) 9>"$debsrc_dir/lock"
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

debsrc_patch() {
  dir=$1
  shift
  for p in "$@"; do
    patch -s -p1 -d "$dir" <"$p" || { echo "patch $p failed in $dir" >&2; return 1; }
  done
}
