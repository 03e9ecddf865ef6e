#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: install the packages (as root), build, make a demo
# folder and start the maintenance tool on it (devtools/demo-app.sh; its options pass through:
# --platform, --check, --updater, a folder).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then bash devtools/install-packages.sh; fi
exec bash devtools/demo-app.sh "$@"
