#!/bin/sh
# fuzz.sh DIR [SECONDS]: runs every libFuzzer target of the fuzzing build in DIR for
# SECONDS (5) each, over a scratch copy of its seed corpus, and fails on any crash, leak,
# time-out or sanitizer report. The targets are those listed in DIR/fuzzers/ (see
# add_project_fuzzer); the corpus in the repository is never written to.
set -eu
dir=$(cd "$1" && pwd)
seconds=${2:-5}
# The fuzzing build lets UBSan recover; here any report is a failure.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=""
count=0
for list in "$dir"/fuzzers/*.txt; do
    [ -e "$list" ] || continue
    { read -r program && read -r corpus; } <"$list"
    name=$(basename "$program")
    work="$scratch/$name"
    mkdir -p "$work/corpus"
    cp -R "$corpus/." "$work/corpus/"
    count=$((count + 1))
    if "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
        -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1; then
        echo "$name: $(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$work/log") runs, clean"
    else
        failed="$failed $name"
        tail -n 60 "$work/log"
        for input in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
            [ -e "$input" ] || continue
            echo "$name: failing input $(basename "$input") (base64):"
            base64 "$input"
        done
    fi
done
echo "$count fuzz targets run for ${seconds} s each"
if [ -n "$failed" ]; then
    echo "fuzz targets failed:$failed" >&2
    exit 1
fi
