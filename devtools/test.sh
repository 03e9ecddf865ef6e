#!/usr/bin/env bash
# Builds the project and runs every test with ctest.
#   devtools/test.sh              normal build in build/
#   devtools/test.sh --sanitize   address and undefined-behaviour sanitizers, in build-asan/
#   ... --build / ... --test   only build, or only run the tests of a tree built before
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
opts=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  opts=(-DCMAKE_BUILD_TYPE=Debug -DEW_SANITIZE=ON)
  # Qt and fontconfig keep caches for the life of the process; leaks are checked by the fuzz run.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  shift
fi
step=${1:-}
if [ "$step" != --test ]; then
  cmake -S . -B "$dir" -G Ninja "${opts[@]}"
  cmake --build "$dir" -j "$(nproc)"
fi
[ "$step" = --build ] && exit 0
cd "$dir"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest -j "$(nproc)" --output-on-failure --timeout 600 2>&1 | tee "$log"
# The fault matrix's summary, one line per case (ctest shows only failing tests' output).
grep -h '^crash matrix ' Testing/Temporary/LastTest.log | sort -u || true
# A skipped test did not test anything: a machine that lacks what it needs (root, a namespace,
# FUSE) fails it instead of passing it silently.
if grep -q '(Skipped)$' "$log"; then
  echo "test.sh: tests were skipped (listed above); a skip counts as a failure" >&2
  exit 1
fi
