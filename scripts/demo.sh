#!/bin/sh
# Builds everything and shows each deliverable at work on this host. Nothing here touches
# the host's own /proc or /sys settings: the demos that need them run in a private mount
# namespace with files of their own.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build
for part in logcapture powermodule servicetool; do
    if [ -x "$top/$part/demo.sh" ]; then
        "$top/$part/demo.sh" "$top/build"
    fi
done
