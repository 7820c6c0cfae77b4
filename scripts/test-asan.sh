#!/bin/sh
# The unit and tablet suites built with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-san/, clang). Every process the suites
# start (the program itself included) writes its findings to a report file;
# any report fails the run.
#   scripts/test-asan.sh [GTEST-FILTER-FOR-THE-TABLET-SUITE]
# Without a filter the whole tablet suite runs; with "-" none of it (the unit
# suite alone).
set -u
cd "$(dirname "$0")/.." || exit 1
filter=${1:-*}
targets="unit_tests"
[ "$filter" = - ] || targets="$targets tablet_tests inkwren-installer inkwren-installer-other-version"
# shellcheck disable=SC2086 # one target per word
nice -n 5 scripts/build-san.sh $targets || exit 1

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# Library suppressions, each with its reason, are in tests/sanitizers/.
ASAN_OPTIONS="log_path=$reports/asan:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
ASAN_OPTIONS="$ASAN_OPTIONS:suppressions=$PWD/tests/sanitizers/asan.supp"
LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

rc=0
build-san/unit_tests --gtest_brief=1 || rc=1
if [ "$filter" != - ]; then
  tests/with-keyring.sh build-san/tablet_tests --gtest_brief=1 --gtest_filter="$filter" || rc=1
fi
for f in "$reports"/*; do
  [ -f "$f" ] || continue
  echo "test-asan: sanitizer report $(basename "$f"):" >&2
  cat "$f" >&2
  rc=1
done
[ "$rc" = 0 ] && echo "test-asan: all passed" >&2
exit $rc
