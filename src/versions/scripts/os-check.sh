# shellcheck shell=sh
# Checks a coming software version $v (set ahead) against the installed
# packages: refreshes Vellum's package lists when the tablet is online
# (FRESH), then prints Vellum's answer and RC= its exit status.
: "${v?}"
export PATH="$PATH:/home/root/.vellum/bin"
cd /home/root || exit 0
# bounded SECONDS CMD...: runs CMD and ends it when it outlasts SECONDS (the
# tablet's BusyBox has no timeout command). CMD runs in a session of its own,
# so that ending it ends what it started too; returns CMD's status.
bounded() {
  bsecs=$1
  shift
  setsid "$@" &
  bpid=$!
  (
    n=0
    while [ "$n" -lt "$bsecs" ]; do
      sleep 1
      kill -s 0 "$bpid" 2>/dev/null || exit 0
      n=$((n + 1))
    done
    kill -s TERM "-$bpid" 2>/dev/null || kill -s TERM -- "-$bpid" 2>/dev/null
  ) &
  bwatch=$!
  wait "$bpid"
  brc=$?
  kill -s TERM "$bwatch" 2>/dev/null
  wait "$bwatch" 2>/dev/null
  return "$brc"
}
if ! command -v vellum >/dev/null 2>&1; then
  echo "NOVELLUM"
  exit 0
fi
if bounded 30 vellum update >/dev/null 2>&1 </dev/null; then echo "FRESH"; fi
rc=0
vellum check-os "$v" 2>&1 </dev/null || rc=$?
echo "RC=$rc"
