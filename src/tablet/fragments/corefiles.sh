# shellcheck shell=sh
# AppLoad's six core files, relative to the xovi folder.
core_files="xovi.so start stock rebuild_hashtable extensions.d/appload.so extensions.d/qt-resource-rebuilder.so"

# missing_core_files: prints the core files absent from the xovi folder,
# separated by single spaces (an empty line when all are there).
missing_core_files() {
  m=""
  for f in $core_files; do
    [ -e "/home/root/xovi/$f" ] || m="${m:+$m }$f"
  done
  echo "$m"
}
