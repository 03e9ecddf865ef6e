#!/usr/bin/env bash
# Benchmark of rar.exe against tar on the same 500 MB tree (many small files, a few large ones):
# archiving stored, with and without -p, and extracting. Prints seconds (best of three) and ratios.
#   devtools/bench/archiver_bench.sh [path/to/rar.exe] [work folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
RAR=$(realpath "${1:-build/stage/rar.exe}")
WORK=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/rarbench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
PASSWORD=benchmark-password

echo "Making the tree in $WORK ..."
/usr/bin/python3 - "$WORK/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
# 20000 small files of 1 to 20 KB in 200 folders (about 200 MB), three large files of 100 MB
for d in range(200):
    folder = os.path.join(root, "small", f"d{d:03}")
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, f"f{f:03}.bin"), "wb") as out:
            out.write(rnd.randbytes(rnd.randint(1024, 20 * 1024)))
os.makedirs(os.path.join(root, "large"))
block = rnd.randbytes(1 << 20)
for n in range(3):
    with open(os.path.join(root, "large", f"big{n}.bin"), "wb") as out:
        for i in range(100):
            out.write(bytes([i, n]) + block[2:])
PY
MB=$(du -sm "$WORK/tree" | cut -f1)

best() {  # best of three wall-clock seconds of "$2..." (run in $WORK) after the untimed "$1"
  local best="" prepare=$1
  shift
  for _ in 1 2 3; do
    local t0 t1 t
    (cd "$WORK" && sh -c "$prepare")
    t0=$(date +%s.%N)
    (cd "$WORK" && "$@" >/dev/null 2>&1)
    t1=$(date +%s.%N)
    t=$(awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

tar_a=$(best 'rm -f tree.tar' tar -cf tree.tar tree)
rar_a=$(best 'rm -f tree.rar' "$RAR" a tree.rar tree)
rarp_a=$(best 'rm -f treep.rar' "$RAR" a "-p$PASSWORD" treep.rar tree)
tar_x=$(best 'rm -rf out && mkdir out' tar -xf tree.tar -C out)
rar_x=$(best 'rm -rf out && mkdir out' "$RAR" x tree.rar out)
rarp_x=$(best 'rm -rf out && mkdir out' "$RAR" x "-p$PASSWORD" treep.rar out)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
rate() { awk -v a="$MB" -v b="$1" 'BEGIN { printf "%.0f", a / b }'; }
printf '%-28s %8s %10s %12s\n' "run ($MB MB)" seconds "MB/s" "vs tar"
printf '%-28s %8.2f %10s %12s\n' "tar -cf" "$tar_a" "$(rate "$tar_a")" 1.00
printf '%-28s %8.2f %10s %12s\n' "rar.exe a" "$rar_a" "$(rate "$rar_a")" "$(ratio "$rar_a" "$tar_a")"
printf '%-28s %8.2f %10s %12s\n' "rar.exe a -p" "$rarp_a" "$(rate "$rarp_a")" "$(ratio "$rarp_a" "$tar_a")"
printf '%-28s %8.2f %10s %12s\n' "tar -xf" "$tar_x" "$(rate "$tar_x")" 1.00
printf '%-28s %8.2f %10s %12s\n' "rar.exe x" "$rar_x" "$(rate "$rar_x")" "$(ratio "$rar_x" "$tar_x")"
printf '%-28s %8.2f %10s %12s\n' "rar.exe x -p" "$rarp_x" "$(rate "$rarp_x")" "$(ratio "$rarp_x" "$tar_x")"
echo "Goals: rar.exe a within 1.5x of tar -cf; rar.exe a -p above 500 MB/s."
