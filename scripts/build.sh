#!/bin/sh
# build.sh DIR [cmake options...]: configures (once) and builds the whole tree into DIR.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$dir" "$@" >/dev/null
fi
cmake --build "$dir" -j "$jobs"
