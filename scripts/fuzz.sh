#!/bin/sh
# Builds every fuzz/<name>_fuzz.cc with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-san/fuzz/) and runs each for SECONDS
# (default 30) over a copy of its seed corpus fuzz/corpus/<name>/, so every
# seed (each crash once found among them) is run first, one target per core
# at a time. Fails when a target crashes; the crashing input is kept in
# test-artifacts/fuzz/.
#   scripts/fuzz.sh [SECONDS] [NAME...]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-30}
[ $# -gt 0 ] && shift
names="$*"
if [ -z "$names" ]; then
  for f in fuzz/*_fuzz.cc; do
    [ -f "$f" ] || continue
    n=$(basename "$f" .cc)
    names="$names ${n%_fuzz}"
  done
fi
[ -n "$names" ] || { echo "fuzz: no targets" >&2; exit 0; }
targets=""
for n in $names; do targets="$targets ${n}_fuzz"; done
# shellcheck disable=SC2086
nice -n 5 scripts/build-san.sh $targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p test-artifacts/fuzz
# fuzz_one NAME: one target's run over its corpus, then the merge of what it
# found; a failure leaves NAME.failed in the work folder.
fuzz_one() {
  n=$1
  mkdir -p "$work/$n"
  if [ -d "fuzz/corpus/$n" ]; then cp -R "fuzz/corpus/$n/." "$work/$n/"; fi
  kept="${FUZZ_CORPUS:-.cache/fuzz}/$n"
  if [ -d "$kept" ]; then cp -R "$kept/." "$work/$n/"; fi
  echo "fuzz: $n for ${seconds}s" >&2
  # Leaks are not looked for: a fuzz run ends by exiting, not by cleaning up.
  # A target that hangs (at exit too) is stopped and counts as failed.
  if ! ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    timeout -k 10 $((seconds + 120)) "build-san/fuzz/${n}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="test-artifacts/fuzz/$n-" \
    "$work/$n" >"$work/$n.log" 2>&1; then
    tail -n 60 "$work/$n.log" >&2
    touch "$work/$n.failed"
    return
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$work/$n.log" >&2 || true
  # Only the inputs that add coverage are kept for the next run.
  mkdir -p "$work/$n.kept"
  if ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 timeout -k 10 300 \
    "build-san/fuzz/${n}_fuzz" -merge=1 -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
    "$work/$n.kept" "$work/$n" >>"$work/$n.log" 2>&1; then
    mkdir -p "$(dirname "$kept")"
    rm -rf "$kept"
    cp -R "$work/$n.kept" "$kept"
  fi
}

# The targets run in as many lanes side by side as there are cores (each
# target is one process on one core), IW_FUZZ_JOBS to choose otherwise.
lanes=${IW_FUZZ_JOBS:-$(nproc)}
lane=0
while [ "$lane" -lt "$lanes" ]; do
  (
    i=0
    for n in $names; do
      [ $((i % lanes)) = "$lane" ] && fuzz_one "$n"
      i=$((i + 1))
    done
  ) &
  lane=$((lane + 1))
done
wait
failed=""
for n in $names; do
  [ -f "$work/$n.failed" ] && failed="$failed $n"
done
if [ -n "$failed" ]; then
  echo "fuzz: FAILED:$failed (inputs in test-artifacts/fuzz/)" >&2
  exit 1
fi
echo "fuzz: all passed" >&2
