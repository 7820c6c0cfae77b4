#!/bin/bash
# The package rules of the simulated tablet's Vellum (sourced by vellum and
# apk.vellum after lib.sh): the cached index, the installed database, the
# world file, and apk's plans for add, upgrade, fix and del.
CACHE=$V/etc/apk/cache
INDEX=$CACHE/APKINDEX
INDEX_URL=https://packages.vellum.invalid/aarch64/APKINDEX.tar.gz
WORLD=$V/etc/apk/world
VIRTUAL=" remarkable-os rm1 rm2 rmpp rmppm rmppure "

# The cached index must exist (`vellum update` writes it); without it nothing is known.
need_index() {
  if [ ! -s "$INDEX" ]; then
    echo "WARNING: opening $INDEX_URL: No such file or directory" >&2
    INDEX=/dev/null
  fi
}

# supports OSES VERSION: the releases' list of software versions covers VERSION.
supports() {
  [ "$1" = "*" ] && return 0
  local IFS=, p
  for p in $1; do
    [ "$2" = "$p" ] && return 0
    case "$2" in "$p".*) return 0 ;; esac
  done
  return 1
}
# best NAME [VERSION]: "version oses deps" of the newest release for the software.
best() {
  local want=${2:-$cur} out="" n ver oses deps
  while read -r n ver oses deps; do
    [ "$n" = "$1" ] || continue
    supports "$oses" "$want" && out="$ver $oses ${deps:-}"
  done <"$INDEX"
  [ -n "$out" ] && echo "$out"
}
known() {
  local n _
  while read -r n _; do [ "$n" = "$1" ] && return 0; done <"$INDEX"
  return 1
}
# The version of the last line for NAME in the index (empty when none).
newest_listed() {
  local n v _ out=""
  while read -r n v _; do [ "$n" = "$1" ] && out=$v; done <"$INDEX"
  echo "$out"
}

# The installed database, read once into DB_NAMES (in the file's order),
# DB_V (versions) and DB_D (D: lines) of this process: every query of a
# command reads these, and whatever changes the file reads it again
# (db_changed). The forks of $(...) inherit them.
declare -A DB_V=() DB_D=()
DB_NAMES=()
db_changed() {
  local line p=""
  DB_V=() DB_D=() DB_NAMES=()
  [ -f "$DB" ] || return 0
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      "") p="" ;;
      P:?*)
        p=${line#P:}
        if [ -z "${DB_V[$p]+x}" ]; then DB_NAMES+=("$p"); fi
        DB_V[$p]=${DB_V[$p]-}
        ;;
      V:*) [ -z "$p" ] || DB_V[$p]=${line#V:} ;;
      D:*) [ -z "$p" ] || DB_D[$p]=${line#D:} ;;
    esac
  done <"$DB"
}
db_changed

# The entry of NAME in the installed database, one field: entry_field NAME V|D.
entry_field() {
  [ -n "$1" ] || return 0
  case "$2" in
    V) [ -z "${DB_V[$1]-}" ] || echo "${DB_V[$1]}" ;;
    D) [ -z "${DB_D[$1]-}" ] || echo "${DB_D[$1]}" ;;
  esac
}
installed_version() { entry_field "$1" V; }
is_installed() { [ -n "$1" ] && [ -n "${DB_V[$1]+x}" ]; }
installed_names() { local n; for n in "${DB_NAMES[@]}"; do echo "$n"; done; }
is_virtual() { case "$VIRTUAL" in *" $1 "*) return 0 ;; esac; return 1; }
real_names() { local n; for n in "${DB_NAMES[@]}"; do is_virtual "$n" || echo "$n"; done; }
# True when the installed NAME depends on the software version (remarkable-os).
needs_os() {
  local w
  [ -n "$1" ] || return 1
  for w in ${DB_D[$1]-}; do
    case "$w" in remarkable-os*) return 0 ;; esac
  done
  return 1
}
# The package names that the installed NAME depends on (constraints
# dropped), each once.
installed_deps() {
  local w seen=" "
  [ -n "$1" ] || return 0
  for w in ${DB_D[$1]-}; do
    w=${w%%[<>=~]*}
    case "$seen" in *" $w "*) continue ;; esac
    [ -z "$w" ] || { seen="$seen$w "; echo "$w"; }
  done
}
# depends_on NAME DEP: the installed NAME depends on DEP.
depends_on() {
  local w
  [ -n "$1" ] || return 1
  for w in ${DB_D[$1]-}; do
    [ "${w%%[<>=~]*}" != "$2" ] || return 0
  done
  return 1
}

# The dependency on the software version of a release: "remarkable-os>=3.20
# remarkable-os<3.23" for the list 3.20,3.21,3.22 (nothing for "*").
os_constraint() {
  [ "$1" = "*" ] && return 0
  local first last
  first=${1%%,*}
  last=${1##*,}
  echo "remarkable-os>=$first remarkable-os<${last%.*}.$((${last##*.} + 1))"
}

world_add() {
  local line
  if [ -f "$WORLD" ]; then
    while IFS= read -r line || [ -n "$line" ]; do [ "$line" != "$1" ] || return 0; done <"$WORLD"
  fi
  echo "$1" >>"$WORLD"
}
world_del() {
  local line
  [ -f "$WORLD" ] || return 1
  while IFS= read -r line || [ -n "$line" ]; do
    [ "$line" = "$1" ] || echo "$line"
  done <"$WORLD" >"$WORLD.new" && mv "$WORLD.new" "$WORLD"
}

drop_entry() {
  [ -f "$DB" ] || return 0
  awk -v n="$1" 'BEGIN { RS = ""; ORS = "\n\n" } { split($0, l, "\n"); if (l[1] != "P:" n) print }' "$DB" >"$DB.new"
  mv "$DB.new" "$DB"
  db_changed
}

# Records a package in the database: write_entry NAME VERSION OSES DEPS (deps
# comma-separated) [D-LINE, kept as it is in place of the two]; its files are
# those of the repository's package folder.
write_entry() {
  local name=$1 ver=$2 oses=$3 deps=$4 files=$REPO/files/$1 d
  local -a words
  read -ra words <<<"${deps//,/ } $(os_constraint "${oses:-*}")"
  d=${words[*]}
  [ $# -lt 5 ] || d=$5
  drop_entry "$name"
  mkdir -p "${DB%/*}"
  {
    echo "P:$name"
    echo "V:$ver"
    echo "A:aarch64"
    echo "T:$name"
    [ -z "$d" ] || echo "D:$d"
    if [ -d "$files" ] && ! is_virtual "$name"; then
      (cd "$files" && find . -type f | sed 's|^\./||') | awk -F/ '{
        dir = $1; for (i = 2; i < NF; i++) dir = dir "/" $i
        print dir "\t" $NF }' | LC_ALL=C sort | awk -F'\t' '{
        if ($1 != last) { print "F:" $1; last = $1 }
        print "R:" $2 }'
    fi
    echo
  } >>"$DB"
  db_changed
}

# Removes the files that the database lists for NAME.
remove_files() {
  awk -v n="$1" '$0 == "P:" n { p = 1; next } /^$/ { p = 0 } p && /^F:/ { d = substr($0, 3) } p && /^R:/ { print "/" d "/" substr($0, 3) }' "$DB" 2>/dev/null |
    while read -r f; do rm -f "$f"; done
}

# The package file NAME-VERSION.apk: from the cache, else downloaded from the
# repository (needs the network); it stays in the cache.
fetch_pkg() {
  local name=$1 ver=$2 f=$CACHE/$1-$2.apk
  [ -s "$f" ] && { echo "$f"; return 0; }
  if offline; then
    echo "ERROR: $name-$ver: network error (check Internet connection and firewall)" >&2
    return 1
  fi
  mkdir -p "$CACHE"
  if [ -d "$REPO/files/$name" ]; then
    tar -czf "$f" -C "$REPO/files/$name" .
  else
    tar -czf "$f" -T /dev/null
  fi
  echo "$f"
}

run_script() { # NAME VERSION KIND
  local s=$REPO/post/$1.$3
  [ -x "$s" ] || return 0
  echo "Executing $1-$2.$3"
  "$s" </dev/null || echo "ERROR: $1-$2.$3: script exited with error $?"
  # a package's script may run the package manager itself
  db_changed
}

# A plan is a list of "Installing NAME VERSION OSES DEPS", "Upgrading NAME
# FROM TO OSES DEPS" and "Reinstalling NAME VERSION" entries, in order.
PLAN=()
PLANNED=" "

# plan_add NAME...: NAME and what it needs that is not installed yet, the
# needed ones first.
plan_add() {
  local n b ver oses deps d
  for n in "$@"; do
    case "$PLANNED" in *" $n "*) continue ;; esac
    is_installed "$n" && continue
    if ! b=$(best "$n"); then
      if known "$n"; then
        printf 'ERROR: unable to select packages:\n  %s (no such package):\n    breaks: remarkable-os-%s\n' "$n" "$cur" >&2
      else
        printf 'ERROR: unable to select packages:\n  %s (no such package)\n' "$n" >&2
      fi
      return 1
    fi
    read -r ver oses deps <<<"$b"
    PLANNED="$PLANNED$n "
    for d in ${deps//,/ }; do plan_add "$d" || return 1; done
    PLAN+=("Installing $n $ver $oses ${deps:-}")
  done
}

# plan_upgrade NAME...: the newer releases for the software of the installed
# NAMEs, and what those need that is not installed yet.
plan_upgrade() {
  local n b ver oses deps d from
  for n in "$@"; do
    is_installed "$n" || continue
    is_virtual "$n" && continue
    b=$(best "$n") || continue
    read -r ver oses deps <<<"$b"
    from=$(installed_version "$n")
    [ "$ver" != "$from" ] || continue
    for d in ${deps//,/ }; do plan_add "$d" || return 1; done
    PLAN+=("Upgrading $n $from $ver $oses ${deps:-}")
  done
}

show_plan() {
  local i=0 p verb n a b
  for p in "${PLAN[@]}"; do
    i=$((i + 1))
    read -r verb n a b _ <<<"$p"
    if [ "$verb" = Upgrading ]; then
      echo "($i/${#PLAN[@]}) Upgrading $n ($a -> $b)"
    else
      echo "($i/${#PLAN[@]}) $verb $n ($a)"
    fi
  done
}

# Carries out the plan: every package file is fetched first (so that nothing
# changes when one cannot be), then each is put in place and recorded.
apply_plan() {
  local p verb n a b oses deps ver i=0 f dline
  for p in "${PLAN[@]}"; do
    read -r verb n a b _ <<<"$p"
    ver=$a
    [ "$verb" != Upgrading ] || ver=$b
    fetch_pkg "$n" "$ver" >/dev/null || return 1
  done
  for p in "${PLAN[@]}"; do
    i=$((i + 1))
    read -r verb n a b oses deps <<<"$p"
    case "$verb" in
      Installing) ver=$a deps=${oses:-} oses=${b:-*} ;;
      Upgrading) ver=$b ;;
      Reinstalling) ver=$a dline=$(entry_field "$n" D) ;;
    esac
    if [ "$verb" = Upgrading ]; then
      echo "($i/${#PLAN[@]}) Upgrading $n ($a -> $b)"
    else
      echo "($i/${#PLAN[@]}) $verb $n ($ver)"
    fi
    f=$(fetch_pkg "$n" "$ver")
    remove_files "$n"
    tar -xzf "$f" -C /
    if [ "$verb" = Reinstalling ]; then
      write_entry "$n" "$ver" "" "" "$dline"
    else
      write_entry "$n" "$ver" "$oses" "${deps:-}"
    fi
    if [ "$verb" = Installing ]; then run_script "$n" "$ver" post-install; fi
    if [ "$verb" = Upgrading ]; then run_script "$n" "$ver" post-upgrade; fi
  done
}

ok_line() { echo "OK: 3 MiB in ${#DB_NAMES[@]} packages"; }

# Removes a package: its pre-deinstall script, its files, its entry.
purge() {
  run_script "$1" "$(installed_version "$1")" pre-deinstall
  remove_files "$1"
  drop_entry "$1"
}

# The installed packages that what world asks for needs (the closure of
# world over the dependencies recorded in the database).
needed_closure() {
  local todo seen=" " n d
  todo=""
  [ ! -f "$WORLD" ] || todo=$(<"$WORLD")
  while [ -n "$todo" ]; do
    set -- $todo
    n=$1
    shift
    todo="$*"
    case "$seen" in *" $n "*) continue ;; esac
    is_installed "$n" || continue
    seen="$seen$n "
    for d in $(installed_deps "$n"); do todo="$todo $d"; done
  done
  echo "$seen"
}

# The installed packages that depend on NAME, directly or not.
dependants() {
  local todo=$1 seen=" " n o
  while [ -n "$todo" ]; do
    set -- $todo
    n=$1
    shift
    todo="$*"
    for o in $(real_names); do
      case "$seen" in *" $o "*) continue ;; esac
      if depends_on "$o" "$n"; then
        seen="$seen$o "
        todo="$todo $o"
      fi
    done
  done
  echo "$seen"
}

# del_packages RDEPENDS NAME...: apk's del: the names leave world (with -r
# their dependants too), then every installed package that world no longer
# needs is purged. A named package that world still needs stays, with a note.
del_packages() {
  local rdeps=$1 n o targets needed kept="" i=0 gone=()
  shift
  targets=" $* "
  if [ "$rdeps" = 1 ]; then
    for n in "$@"; do
      for o in $(dependants "$n"); do
        case "$targets" in *" $o "*) ;; *) targets="$targets$o " ;; esac
      done
    done
  fi
  for n in $targets; do world_del "$n"; done
  needed=$(needed_closure)
  # dependants before what they depend on (the database lists packages in
  # the order they were installed, dependencies first)
  local k
  for ((k = ${#DB_NAMES[@]} - 1; k >= 0; k--)); do
    n=${DB_NAMES[k]}
    case "$needed" in *" $n "*) continue ;; esac
    gone+=("$n")
  done
  for n in $targets; do
    case "$needed" in *" $n "*) kept="$kept $n" ;; esac
  done
  if [ -n "$kept" ]; then
    echo "World updated, but the following packages are not removed due to:"
    for n in $kept; do
      echo "  $n: $(for o in $(real_names); do
        case "$needed" in *" $o "*) depends_on "$o" "$n" && echo "$o" ;; esac
      done | xargs)"
    done
  fi
  for n in "${gone[@]}"; do
    i=$((i + 1))
    echo "($i/${#gone[@]}) Purging $n ($(installed_version "$n"))"
    purge "$n"
  done
  ok_line
}
