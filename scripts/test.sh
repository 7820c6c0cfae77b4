#!/bin/sh
# Installs what is missing, builds, and runs every check and test: shell
# scripts (ShellCheck), the unit and tablet tests (CTest), the page tests in
# a real browser, and the Windows program under Wine.
# Prints a summary and fails when any step fails.
set -u
cd "$(dirname "$0")/.." || exit 1

scripts/setup.sh || { echo "test: setup failed" >&2; exit 1; }

summary=""
failed=0
# Steps append what explains a failure here; it is printed last, beside the
# summary, where a shortened log still shows it.
IW_FAILURE_NOTES=$(mktemp /tmp/iw-failure-notes.XXXXXX)
export IW_FAILURE_NOTES
# step NAME COMMAND...: runs one step and records its outcome.
step() {
  name=$1
  shift
  echo "==> $name" >&2
  began=$(date +%s)
  if "$@"; then
    outcome="ok  "
  else
    outcome="FAIL"
    failed=1
  fi
  summary="$summary  $outcome  $name ($(($(date +%s) - began)) s)
"
}

# Every shell script: the tablet scripts strictly, the rest for warnings. The
# fragments are checked on their own as well: ShellCheck follows a script's
# includes but reports nothing found inside them.
check_shell() {
  rc=0
  for f in src/*/scripts/*.sh src/tablet/fragments/*.sh; do
    [ -f "$f" ] || continue
    shellcheck -s sh -x -P SCRIPTDIR "$f" || rc=1
  done
  for f in $(find scripts tests sim -type f ! -path 'sim/www/*' 2>/dev/null | sort); do
    case "$(head -n 1 "$f")" in
      '#!/bin/bash'*) shell="bash" ;;
      '#!'*sh*) shell="sh" ;;
      *) case "$f" in *.sh) shell="sh" ;; *) continue ;; esac ;;
    esac
    shellcheck -s "$shell" -x -P SCRIPTDIR -S warning "$f" || rc=1
  done
  return $rc
}

# C++ formatting: every source and test file as clang-format writes it.
check_format() {
  files=$(find src tests bench \( -name '*.cc' -o -name '*.h' \) 2>/dev/null | sort)
  # One run over all of them (a process per file took half a minute); the
  # files are named one by one only when some are off.
  # shellcheck disable=SC2086 # one file per word
  clang-format --dry-run -Werror $files >/dev/null 2>&1 && return 0
  off=""
  for f in $files; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || off="$off $f"
  done
  [ -z "$off" ] && return 0
  echo "test: not clang-formatted (run clang-format -i on them):$off" >&2
  return 1
}

browser_tests() {
  if [ -z "$(find tests/browser -name '*.js' -o -name '*.mjs' 2>/dev/null | head -n 1)" ]; then
    echo "test: no browser tests yet" >&2
    return 0
  fi
  # Files run one at a time by default. Each test spends part of its time
  # waiting on the simulated tablet, so IW_BROWSER_JOBS=2 finishes sooner on
  # two cores (about 590 s against 790), but one set-up test has failed once
  # that way, for a reason not yet found.
  jobs=${IW_BROWSER_JOBS:-1}
  set -- --test
  node --help | grep -q -- '--test-concurrency' && set -- "$@" "--test-concurrency=$jobs"
  # Every simulated tablet uses the BusyBox built for the tablet suite, so
  # that no start looks for it again.
  IW_SIM_BUSYBOX=$(scripts/busybox.sh | tail -n 1) || return 1
  export IW_SIM_BUSYBOX
  # Inside a private keyring, so that "Remember on this computer" really saves.
  tests/with-keyring.sh node "$@" tests/browser/
}

# CTest entries run side by side: each waits on its simulated tablets' timers
# part of the time, so four keep two cores busy.
CTEST_JOBS=${IW_CTEST_JOBS:-4}

# The Windows program and the sanitizer build compile from the start, at the
# lowest priority, so that they take only the CPU the main build (its serial
# configure and link steps) and the tablet and page suites leave.
# Their output goes to logs that are shown when they fail; the steps below
# then only test.
bg=$(mktemp -d /tmp/iw-test-builds.XXXXXX)
trap 'rm -rf "$bg" "$IW_FAILURE_NOTES"' EXIT
fuzz_targets=""
for f in fuzz/*_fuzz.cc; do
  [ -f "$f" ] && fuzz_targets="$fuzz_targets $(basename "$f" .cc)"
done
(
  nice -n 19 scripts/windows-build.sh >"$bg/windows.log" 2>&1
  echo $? >"$bg/windows.rc"
  # shellcheck disable=SC2086 # one target per word
  nice -n 19 scripts/build-san.sh unit_tests $fuzz_targets >"$bg/san.log" 2>&1
  echo $? >"$bg/san.rc"
) &
builds=$!
step build scripts/build.sh
built=$failed
step shellcheck check_shell
step format check_format
if [ "$built" = 0 ]; then
  step unit ctest --test-dir build --output-on-failure -R '^unit$'
  step tablet ctest --test-dir build --output-on-failure -j "$CTEST_JOBS" -E '^unit$'
  step browser browser_tests
fi
# bg_ok NAME: whether the background build NAME succeeded (its log when not).
bg_ok() {
  [ "$(cat "$bg/$1.rc" 2>/dev/null)" = 0 ] && return 0
  cat "$bg/$1.log" >&2
  return 1
}
# The wait for them, as a step of its own: on a fresh machine (libraries
# built from source) they are not done when the tests end.
step background-builds wait "$builds"
step windows-build bg_ok windows
step san-build bg_ok san
# The sanitizer build (clang, build-san/): the unit suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, then every fuzz target (the
# parsers of everything that comes from outside: requests, uploads, backups,
# catalogs, the tablet's answers) for 15 seconds. The tablet suite under the
# sanitizers needs another build of it and most of an hour on two cores:
# scripts/test-asan.sh (README).
step asan scripts/test-asan.sh -
step fuzz scripts/fuzz.sh 15
# The Windows program, cross-built (libraries, .exe, its imports checked)
# and tested under Wine against a simulated tablet.
step windows scripts/test-windows.sh

if [ -s "$IW_FAILURE_NOTES" ]; then
  echo "==> what the failed steps left" >&2
  tail -n 80 "$IW_FAILURE_NOTES" >&2
fi
echo "==> summary" >&2
printf '%s' "$summary" >&2
if [ "$failed" != 0 ]; then
  echo "test: FAILED" >&2
  exit 1
fi
echo "test: all passed" >&2
