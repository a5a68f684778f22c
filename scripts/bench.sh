#!/bin/sh
# bench.sh [--smoke]: builds a Release tree (build-bench/) with the benchmarks and runs
# every component's bench/run.sh, each printing its figures as ratios against their
# limits, measured side by side in the same run; then all the figures again as Markdown
# table rows, with the machine and the command, ready for the README. --smoke runs
# everything once with tiny sizes, to show that it builds and works; its figures mean
# nothing. Run as root: the benchmarks make their kernel files and device roots in private
# mount namespaces. BENCH_CORES and BENCH_PEER_CORES name the cores (see bench_lib.sh).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
case "${1-}" in
"" | --smoke) ;;
*)
    echo "usage: bench.sh [--smoke]" >&2
    exit 2
    ;;
esac

scripts/setup.sh libbenchmark-dev hyperfine time jq util-linux
# GCC 12 at -O3 reports a false overlap in the standard library's string copies (-Wrestrict).
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON \
    -DBUILD_TESTING=OFF -DCMAKE_CXX_FLAGS=-Wno-restrict

machine="$(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "machine: $machine"
BENCH_TABLE=$(mktemp)
BENCH_THROUGHPUT=$(mktemp)
BENCH_NOTES=$(mktemp)
export BENCH_TABLE BENCH_THROUGHPUT BENCH_NOTES
trap 'rm -f "$BENCH_TABLE" "$BENCH_THROUGHPUT" "$BENCH_NOTES"' EXIT
started=$(date +%s)
failed=""
for run in */bench/run.sh platform/servicemanager/bench/run.sh; do
    [ -x "$run" ] || continue
    if ! "$run" build-bench "$@"; then
        failed="$failed $run"
    fi
done

echo
echo "== for the README$([ "${1-}" = --smoke ] && echo ' (smoke: the figures mean nothing)')"
echo "Machine: $machine; $(date -u +%Y-%m-%d); $(($(date +%s) - started)) s."
echo "Command: BENCH_CORES=${BENCH_CORES:-0,1} BENCH_PEER_CORES=${BENCH_PEER_CORES:-2,3} ./scripts/bench.sh${1+ $*}"
echo
echo "| figure | ratio, median (min-max) | project | limit |"
echo "|---|---|---|---|"
cat "$BENCH_TABLE"
echo
echo "| clients | manager calls/s | bare relay calls/s | time ratio manager/relay |"
echo "|---|---|---|---|"
cat "$BENCH_THROUGHPUT"
echo
cat "$BENCH_NOTES"
if [ -n "$failed" ]; then
    echo "failed:$failed" >&2
    exit 1
fi
