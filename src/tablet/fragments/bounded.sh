# shellcheck shell=sh
. ../../tablet/fragments/killgroup.sh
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
    killgroup TERM "$bpid"
  ) &
  bwatch=$!
  wait "$bpid"
  brc=$?
  kill -s TERM "$bwatch" 2>/dev/null
  wait "$bwatch" 2>/dev/null
  return "$brc"
}
