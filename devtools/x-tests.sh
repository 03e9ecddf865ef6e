#!/usr/bin/env bash
# The window tests once more under a real X server (Xvfb) with Qt's xcb platform instead of the
# offscreen one, so that focus, exposure and painting go through an X server as on a desktop.
#   devtools/x-tests.sh [BUILD]      the build folder of devtools/test.sh (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
. devtools/x-display.sh
if [ "${1:-}" != --inside ]; then
  exec xvfb-run -a -s "$(xvfb_server_args 1280x1024x24)" bash "$0" --inside "${1:-build}"
fi
build=$2
export QT_QPA_PLATFORM=xcb
# Test program and the suites in it that drive windows.
windows=(
  "tests/common/test_common QtUi*:PleaseWait*"
  "tests/tool/app/test_tool_app MainWindow*:Pickers*:Login*:Lifetime*:ProblemReport.*:SqlJudge.*"
  "tests/updater/test_updater UpdaterWindows*"
)
failed=0
for entry in "${windows[@]}"; do
  read -r program filter <<<"$entry"
  echo "== $program --gtest_filter=$filter (xcb)"
  wait_for_display
  "$build/$program" --gtest_filter="$filter" --gtest_brief=1 || failed=1
done
exit $failed
