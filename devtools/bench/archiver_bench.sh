#!/usr/bin/env bash
# Benchmark of rar.exe against the tools a user would take instead, on the same tree of 20000
# small files in 200 folders (about 200 MB, half of them compressible): archiving stored against
# the genuine archiver's `rar a -m0` (and both with -p), extracting against `unrar x`, and both
# against tar. Ours and the reference run in turn, the first of each round alternating, several
# rounds; each case prints its median seconds and, as its last line, the median of the
# per-round ratios: `ratio: <ours/reference>`.
#   devtools/bench/archiver_bench.sh [-r ROUNDS] [-w WORK] [-g GENUINE_DIR] [RAR_EXE] [CASE...]
# CASE (default: all, in this order):
#   add, add-p        rar.exe a [-p] against rar a -m0 [-p]
#   x, x-p            rar.exe x against unrar x, on what rar.exe a [-p] wrote
#   x-genuine         the same on what rar a -m0 wrote, with its quick-open record
#   x-compressed      the same on what rar a wrote (compressed, with its quick-open record)
#   x-compressed-qo-  the same on what rar a -qo- wrote (compressed, no quick-open record)
# An archive with a quick-open record costs the extraction library (not the unrar program) a
# re-read of 64 KB of that record for each entry whose data it read: the x-genuine and
# x-compressed ratios are the library's; x-compressed-qo- shows the same data without it.
#   add-tar, x-tar    rar.exe a / x against tar -cf / tar -xf
# WORK (default $TMPDIR or /tmp) holds the tree and the outputs; a tmpfs there (/dev/shm) leaves
# out the disk. Each run extracts into a folder of its own, removed after the round, since a
# filesystem may make files slow to create right after many were removed.
# The genuine archiver is fetched with `apt-get download rar` and unpacked with `dpkg-deb -x` into
# GENUINE_DIR (default build/bench-rar, shared with the backup benchmark; fetch_rar.sh), never installed: on the PATH it would change how
# the tests find an archiver. It needs the package lists and Debian's non-free component (as
# devtools/install-packages.sh sets up) unless GENUINE_DIR holds it already.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=5 work_parent=${TMPDIR:-/tmp} genuine_dir=build/bench-rar
while getopts r:w:g: opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    w) work_parent=$OPTARG ;;
    g) genuine_dir=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
RAR=$(realpath "${1:-build/stage/rar.exe}")
[ $# -gt 0 ] && shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(add add-p x x-p x-genuine x-compressed x-compressed-qo- add-tar x-tar)
[ -x "$RAR" ] || { echo "build $RAR first" >&2; exit 1; }
command -v unrar >/dev/null || { echo "unrar is missing (devtools/install-packages.sh)" >&2; exit 1; }

GENUINE=$(bash devtools/bench/fetch_rar.sh "$genuine_dir")

WORK=$(mktemp -d "$work_parent/rarbench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
PASSWORD=benchmark-password

/usr/bin/python3 - "$WORK/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
words = [bytes(rnd.choices(b"abcdefghijklmnopqrstuvwxyz", k=rnd.randint(2, 9))) for _ in range(500)]
for d in range(200):
    folder = os.path.join(root, "small", f"d{d:03}")
    os.makedirs(folder)
    for f in range(100):
        size = rnd.randint(1024, 20 * 1024)
        data = rnd.randbytes(size) if f % 2 else b" ".join(rnd.choices(words, k=size // 5))[:size]
        with open(os.path.join(folder, f"f{f:03}.bin"), "wb") as out:
            out.write(data)
PY
MB=$(du -sm "$WORK/tree" | cut -f1)

# The archives the extraction cases read, each made once.
archive() {
  [ -f "$WORK/$1" ] && return
  cd "$WORK"
  case $1 in
    ours.rar) "$RAR" a ours.rar tree ;;
    oursp.rar) "$RAR" a "-p$PASSWORD" oursp.rar tree ;;
    genuine.rar) "$GENUINE" a -idq -m0 genuine.rar tree ;;
    compressed.rar) "$GENUINE" a -idq compressed.rar tree ;;
    compressed-qo-.rar) "$GENUINE" a -idq -qo- compressed-qo-.rar tree ;;
    tree.tar) tar -cf tree.tar tree ;;
  esac >/dev/null
  cd - >/dev/null
}

now() { date +%s.%N; }
# Seconds of one run of the command (a string of words; @OUT@ becomes the fresh folder out.$2),
# in $WORK, after a sync, so that neither side pays for the other's write-back.
timed() {
  local t0 t1 out=out.$2
  mkdir "$WORK/$out" && sync
  t0=$(now)
  (cd "$WORK" && ${1//@OUT@/$out} >/dev/null 2>&1) || { echo "failed: $1" >&2; exit 1; }
  t1=$(now)
  awk -v a="$t1" -v b="$t0" 'BEGIN { printf "%.4f", a - b }'
}
rate() { awk -v a="$MB" -v b="$1" 'BEGIN { printf "%.0f", a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# bench NAME OURS REFERENCE
bench() {
  local name=$1 ours=$2 reference=$3 i t_ours t_ref m_ours m_ref
  local -a all_ours=() all_ref=() ratios=()
  for ((i = 1; i <= rounds; i++)); do
    if ((i % 2)); then
      t_ref=$(timed "$reference" ref)
      t_ours=$(timed "$ours" ours)
    else
      t_ours=$(timed "$ours" ours)
      t_ref=$(timed "$reference" ref)
    fi
    rm -rf "$WORK"/out.*
    all_ours+=("$t_ours") all_ref+=("$t_ref")
    ratios+=("$(awk -v a="$t_ours" -v b="$t_ref" 'BEGIN { printf "%.3f", a / b }')")
  done
  m_ours=$(printf '%s\n' "${all_ours[@]}" | median)
  m_ref=$(printf '%s\n' "${all_ref[@]}" | median)
  echo "$name ($MB MB, $rounds rounds, medians): ours $m_ours s ($(rate "$m_ours") MB/s)," \
    "reference $m_ref s ($(rate "$m_ref") MB/s); ratios ${ratios[*]}"
  echo "ratio: $(printf '%s\n' "${ratios[@]}" | median | awk '{ printf "%.2f", $1 }')"
}

for c in "${cases[@]}"; do
  case $c in
    add) bench "rar.exe a vs rar a -m0" "$RAR a @OUT@/a.rar tree" "$GENUINE a -m0 @OUT@/a.rar tree" ;;
    add-p) bench "rar.exe a -p vs rar a -m0 -p" "$RAR a -p$PASSWORD @OUT@/a.rar tree" \
      "$GENUINE a -m0 -p$PASSWORD @OUT@/a.rar tree" ;;
    x) archive ours.rar
      bench "rar.exe x vs unrar x, stored by rar.exe a" "$RAR x ours.rar @OUT@/" "unrar x ours.rar @OUT@/" ;;
    x-p) archive oursp.rar
      bench "rar.exe x -p vs unrar x -p, stored by rar.exe a -p" "$RAR x -p$PASSWORD oursp.rar @OUT@/" \
        "unrar x -p$PASSWORD oursp.rar @OUT@/" ;;
    x-genuine) archive genuine.rar
      bench "rar.exe x vs unrar x, stored by rar a -m0" "$RAR x genuine.rar @OUT@/" "unrar x genuine.rar @OUT@/" ;;
    x-compressed) archive compressed.rar
      bench "rar.exe x vs unrar x, compressed by rar a" "$RAR x compressed.rar @OUT@/" \
        "unrar x compressed.rar @OUT@/" ;;
    x-compressed-qo-) archive compressed-qo-.rar
      bench "rar.exe x vs unrar x, compressed by rar a -qo-" "$RAR x compressed-qo-.rar @OUT@/" \
        "unrar x compressed-qo-.rar @OUT@/" ;;
    add-tar) bench "rar.exe a vs tar -cf" "$RAR a @OUT@/a.rar tree" "tar -cf @OUT@/a.tar tree" ;;
    x-tar) archive ours.rar
      archive tree.tar
      bench "rar.exe x vs tar -xf" "$RAR x ours.rar @OUT@/" "tar -xf tree.tar -C @OUT@" ;;
    *) echo "unknown case $c" >&2; exit 2 ;;
  esac
done
