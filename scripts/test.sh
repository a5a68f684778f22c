#!/bin/sh
# Builds everything and runs every test. Run as root: the end-to-end tests use private
# mount namespaces (they report themselves skipped, never passed, without root).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)

echo "== host build and tests"
"$top/scripts/build.sh" build
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600)
