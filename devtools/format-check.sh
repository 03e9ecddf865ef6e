#!/usr/bin/env bash
# Fails when a C++ source of the tree is not laid out as .clang-format says, naming each such
# file. Fix them with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
bad=$(git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "format-check: not formatted with .clang-format:" >&2
  echo "$bad" >&2
  exit 1
fi
echo "format-check: every C++ source is formatted"
