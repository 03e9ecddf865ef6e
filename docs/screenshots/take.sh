#!/usr/bin/env bash
# Takes the README's pictures of the maintenance tool: the login window and every tab of the main
# window after a real operation on it, for both layouts, on a demo folder, under a virtual X
# display.
#   docs/screenshots/take.sh        writes docs/screenshots/{item,platform}-*.png
set -euo pipefail
cd "$(dirname "$0")/../.."
. devtools/x-display.sh
out=docs/screenshots
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target voziviz-screenshots
for layout in item platform; do
  flag=; [ "$layout" = platform ] && flag=--platform
  shots=$(mktemp -d)
  bash devtools/demo-app.sh $flag "/tmp/voziviz-demo-$layout" --with env QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "$(xvfb_server_args 1024x768x24)" sh -c '. devtools/x-display.sh && wait_for_display && build/devtools/screenshots/voziviz-screenshots "$DEMO_APP" "$0"' "$shots"
  for f in "$shots"/*.png; do cp "$f" "$out/$layout-$(basename "$f")"; done
  rm -rf "$shots"
done
ls "$out"/*.png
