#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: install the packages, build, and run the core on a
# demo application folder. While the windows are not built yet, this builds and runs the tests
# of the core.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then bash tools/install-packages.sh; fi
bash tools/test.sh
