#!/bin/bash
# Serves an update package (default 100 MB) with nginx on 127.0.0.1 and fetches it five rounds
# each with `curl` and with the updater's ranged download; prints the best times, the number of
# connections each used, the updater's peak memory, and last the ratio of the best times. Both are
# timed alike, from the first request to the last byte: curl by its own time_total, the updater
# around its download (process starts are left out of both).
#   devtools/bench/updater_download_bench.sh [BUILD_DIR] [SIZE_MB]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build}
size_mb=${2:-100}
driver=$build/devtools/bench/updater_download_bench
[ -x "$driver" ] || { echo "build $driver first" >&2; exit 1; }

work=$(mktemp -d)
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www/uploads/soft" "$work/app/tmp" "$work/nginx"
head -c $((size_mb * 1024 * 1024)) /dev/urandom > "$work/www/uploads/soft/setup.rar"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx/nginx.conf" <<CONF
daemon off; master_process off; pid $work/nginx/nginx.pid; error_log $work/nginx/error.log;
events {}
http {
  log_format c '\$connection \$request_method';
  access_log $work/nginx/access.log c;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fcgi; uwsgi_temp_path $work/nginx/uwsgi; scgi_temp_path $work/nginx/scgi;
  keepalive_requests 100000;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

connections() {  # distinct connections in the access log since line $1
  tail -n +"$1" "$work/nginx/access.log" | awk '{print $1}' | sort -u | wc -l
}
log_lines() { wc -l < "$work/nginx/access.log"; }

best_curl=999999 best_ours=999999 peak_kb=0 curl_conns=0 our_conns=0
for round in 1 2 3 4 5; do
  from=$(($(log_lines) + 1))
  curl_secs=$(curl -s -f -w '%{time_total}' -o "$work/curl.rar" "http://127.0.0.1:$port/uploads/soft/setup.rar")
  cmp -s "$work/curl.rar" "$work/www/uploads/soft/setup.rar" || { echo "curl fetched other bytes" >&2; exit 1; }
  rm -f "$work/curl.rar"
  curl_conns=$(connections "$from")
  best_curl=$(awk -v s="$curl_secs" -v b="$best_curl" 'BEGIN{print (s < b) ? s : b}')

  from=$(($(log_lines) + 1))
  read -r _ secs _ peak _ result < <("$driver" "http://127.0.0.1:$port" "$work/app")
  [ "$result" = ok ] || { echo "the updater's download failed" >&2; exit 1; }
  cmp -s "$work/app/tmp/setup.rar" "$work/www/uploads/soft/setup.rar" || { echo "the updater fetched other bytes" >&2; exit 1; }
  rm -f "$work/app/tmp/setup.rar"
  our_conns=$(connections "$from")
  best_ours=$(awk -v s="$secs" -v b="$best_ours" 'BEGIN{print (s < b) ? s : b}')
  [ "$peak" -gt "$peak_kb" ] && peak_kb=$peak
  echo "round $round: curl $curl_secs s, updater $secs s"
done

awk -v mb="$size_mb" -v c="$best_curl" -v o="$best_ours" -v cc="$curl_conns" -v oc="$our_conns" -v peak="$peak_kb" 'BEGIN{
  printf "package %d MB\n", mb
  printf "curl:    %.3f s (%.0f MB/s), %d connection(s)\n", c, mb / c, cc
  printf "updater: %.3f s (%.0f MB/s), %d connection(s), peak memory %.1f MB\n", o, mb / o, oc, peak / 1024
  printf "ratio: %.2f\n", o / c
}'
