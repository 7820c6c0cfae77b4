# shellcheck shell=sh
# crashLines COUNT JOURNALCTL-ARGS...: the last COUNT lines of the screen's
# journal that tell why it failed, each as "  log: " line.
crashLines() {
  _count=$1
  shift
  journalctl "$@" -u xochitl --no-pager 2>/dev/null |
    grep -iE 'qmldiff|required by|cannot|fatal|segfault' | tail -n "$_count" | sed 's/^/  log: /'
}
# crashQmd JOURNALCTL-ARGS...: the patch file (*.qmd) that the last
# "required by" line of the screen's journal blames, or nothing.
crashQmd() {
  journalctl "$@" -u xochitl --no-pager 2>/dev/null |
    sed -n 's/.*required by .*\/\([^/]*\.qmd\).*/\1/p' | tail -n 1
}
# qmdOwner FILE: the Vellum package whose file list holds FILE (the last
# match in the installed database), or nothing.
qmdOwner() {
  awk -v q="$1" '/^P:/ { p = substr($0, 3) } /^R:/ && substr($0, 3) == q { m = p } END { print m }' \
    /home/root/.vellum/lib/apk/db/installed 2>/dev/null || true
}
# reportQmdCrash JOURNALCTL-ARGS...: prints "QMDCRASH|file|package" when the
# journal blames a patch file.
reportQmdCrash() {
  _q=$(crashQmd "$@" || true)
  if [ -n "$_q" ]; then
    echo "QMDCRASH|$_q|$(qmdOwner "$_q")"
  fi
}
