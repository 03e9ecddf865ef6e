#!/bin/bash
# Uploads a file (default 200 MB) to the scripted web server, once with `curl -F` and once with
# modHttpUpload.PostFileMultipart, three rounds each, and prints the best times, their ratio and
# the program's peak memory above its idle size.
#   devtools/bench/http_upload_bench.sh [BUILD_DIR] [SIZE_MB]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build}
size_mb=${2:-200}
driver=$build/devtools/bench/http_upload_bench
[ -x "$driver" ] || { echo "build $driver first" >&2; exit 1; }

work=$(mktemp -d)
peer_pid=
cleanup() { [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

head -c $((size_mb * 1024 * 1024)) /dev/urandom > "$work/upload.dat"
mkdir -p "$work/peer"
/usr/bin/python3 "$src/tests/peers/web_peer.py" "$work/peer" --body-log-limit 0 > "$work/port" &
peer_pid=$!
for _ in $(seq 100); do grep -q PORT "$work/port" 2>/dev/null && break; sleep 0.1; done
port=$(awk '{print $2}' "$work/port")
url="http://127.0.0.1:$port/recfile.ashx?size=$((size_mb * 1024 * 1024))"
seq=0
queue_yes() {  # one "yes" reply for the next upload
  seq=$((seq + 1))
  printf '{"path": "/recfile.ashx", "status": 200, "body_b64": "eWVz"}' > "$work/peer/queue/$seq.tmp"
  mv "$work/peer/queue/$seq.tmp" "$work/peer/queue/$seq.json"
}
now() { date +%s.%N; }

best_curl=999999 best_ours=999999 peak_kb=0 idle_kb=0
for round in 1 2 3; do
  queue_yes
  t0=$(now)
  reply=$(curl -s -F "file=@$work/upload.dat;type=application/zip" "$url")
  t1=$(now)
  [ "$reply" = yes ] || { echo "curl upload failed: $reply" >&2; exit 1; }
  curl_secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", b - a}')
  best_curl=$(awk -v s="$curl_secs" -v b="$best_curl" 'BEGIN{print (s < b) ? s : b}')

  queue_yes
  read -r _ secs _ idle _ peak _ reply < <("$driver" "$url" "$work/upload.dat")
  [ "$reply" = yes ] || { echo "upload failed: $reply" >&2; exit 1; }
  best_ours=$(awk -v s="$secs" -v b="$best_ours" 'BEGIN{print (s < b) ? s : b}')
  idle_kb=$idle
  [ "$peak" -gt "$peak_kb" ] && peak_kb=$peak
  echo "round $round: curl $curl_secs s, PostFileMultipart $secs s"
done

awk -v mb="$size_mb" -v c="$best_curl" -v o="$best_ours" -v idle="$idle_kb" -v peak="$peak_kb" 'BEGIN{
  printf "file %d MB\n", mb
  printf "curl -F:           %.3f s (%.0f MB/s)\n", c, mb / c
  printf "PostFileMultipart: %.3f s (%.0f MB/s)\n", o, mb / o
  printf "time ratio (ours / curl): %.2f\n", o / c
  printf "memory: idle %.1f MB, peak %.1f MB, above idle %.1f MB\n", idle/1024, peak/1024, (peak-idle)/1024
}'
