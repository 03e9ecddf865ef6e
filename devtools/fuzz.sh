#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang and runs each for a bounded time from its
# committed seed corpus, the targets side by side (one a core). Any crash, leak, sanitizer
# report or broken property fails the run.
#   devtools/fuzz.sh            every target, FUZZ_SECONDS (default 30) each
#   devtools/fuzz.sh fuzz_ini   the named targets only
#   FUZZ_JOBS=n              at most n targets at once (default: the number of cores)
#   devtools/fuzz.sh --build    only build them
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DEW_FUZZ=ON -DEW_TESTS=OFF -DEW_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$dir" -j "$(nproc)" --target fuzz_targets
[ "${1:-}" = --build ] && exit 0

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
# Scratch on a RAM filesystem where there is one: the profile target syncs every file it writes.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=${FUZZ_JOBS:-$(nproc)}
run() {
  local t=$1
  # New inputs go to a scratch corpus; the committed seeds are only read.
  mkdir -p "$work/$t"
  local rc=0
  # A target's own options, one a line (tests/fuzz/<target>.options), after the common ones.
  local own=()
  [ -f "tests/fuzz/$t.options" ] && mapfile -t own < <(grep -vE '^\s*(#|$)' "tests/fuzz/$t.options")
  "$dir/tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$dir/$t-" "${own[@]}" "$work/$t" "tests/fuzz/corpus/$t" \
    >"$work/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$t.rc"
}
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run "$t" &
done
wait
failed=()
for t in "${targets[@]}"; do
  echo "== $t (${seconds}s)"
  # A target that left no exit status did not finish either.
  if [ "$(cat "$work/$t.rc" 2>/dev/null)" != 0 ]; then
    tail -n 60 "$work/$t.log"
    failed+=("$t")
  else
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$work/$t.log" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]} (inputs in $dir/)" >&2
  exit 1
fi
