#!/usr/bin/env bash
# Smoke test under a real X server (Xvfb, Qt's xcb platform): starts Voziviz on the demo folder,
# logs in through real key events, waits for the main window and takes its screenshot; then
# starts Zadudido, which updates the folder from the demo server, confirms its "系统升级完成！"
# and checks that the updated exam client was started. Fails when a window does not appear.
#
#   devtools/x-smoke.sh [OUT.png]     default build/x-smoke/main-window.png
set -euo pipefail
cd "$(dirname "$0")/.."
. devtools/x-display.sh

if [ "${1:-}" != --inside ]; then
  out=$(realpath -m "${1:-build/x-smoke/main-window.png}")
  mkdir -p "$(dirname "$out")"
  exec bash devtools/demo-app.sh build/x-smoke-app --with \
    xvfb-run -a -s "$(xvfb_server_args 1024x768x24)" bash devtools/x-smoke.sh --inside "$out"
fi
out=$2
export QT_QPA_PLATFORM=xcb

# Waits for a visible window whose title is exactly $1 and at least $2 pixels wide; prints its id.
window() {
  local id w
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
      w=$(xdotool getwindowgeometry --shell "$id" | sed -n 's/^WIDTH=//p')
      if [ "${w:-0}" -ge "$2" ]; then echo "$id"; return 0; fi
    done
    sleep 0.2
  done
  echo "x-smoke: no window \"$1\" of width $2 or more appeared" >&2
  return 1
}

wait_for_display
"$DEMO_APP/Voziviz" > "$(dirname "$out")/voziviz.log" 2>&1 &
tool=$!
trap 'kill "$tool" 2>/dev/null || true' EXIT

login=$(window 程序登录 100)
xdotool windowfocus --sync "$login"
xdotool type --delay 60 demo2026
xdotool key --delay 60 Return
# The reminder box after a good password, then the main window.
box=$(window Voziviz 100)
xdotool windowfocus --sync "$box"
xdotool key --delay 60 Return
main=$(window Voziviz 500)
xdotool windowfocus --sync "$main"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$main")"
rm -f "$out"
scrot -o -a "$X,$Y,$WIDTH,$HEIGHT" "$out"
test -s "$out"
kill -0 "$tool"
echo "x-smoke: logged in, main window ${WIDTH}x${HEIGHT}, screenshot $out"
kill "$tool"

wait_for_display
"$DEMO_APP/Zadudido" > "$(dirname "$out")/zadudido.log" 2>&1 &
updater=$!
trap 'kill "$updater" 2>/dev/null || true' EXIT
done_box=$(window Zadudido 100)
xdotool windowfocus --sync "$done_box"
xdotool key --delay 60 Return
wait "$updater"
grep -q 'exam client 2026.2 started' "$DEMO_APP/../exam-client.log" ||
  { echo "x-smoke: the updated exam client was not started" >&2; exit 1; }
echo "x-smoke: Zadudido installed 2026.2 and started the exam client"
