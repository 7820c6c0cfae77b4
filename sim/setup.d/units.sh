# The tablet's background services run from the start.
[ -d "$1/units" ] || mkdir -p "$1/units"
for s in memfaultd swupdate crashuploader mdm-agent; do
  echo active >"$1/units/$s"
done
