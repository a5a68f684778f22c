#!/bin/sh
# bench.sh [--smoke]: builds a Release tree (build-bench/) with the benchmarks and runs
# every component's bench/run.sh, each printing its figures as ratios against their
# limits, measured side by side in the same run. --smoke runs everything once with tiny
# sizes, to show that it builds and works; its figures mean nothing. Run as root: the
# benchmarks make their kernel files and device roots in private mount namespaces.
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

echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
failed=""
for run in */bench/run.sh platform/servicemanager/bench/run.sh; do
    [ -x "$run" ] || continue
    if ! "$run" build-bench "$@"; then
        failed="$failed $run"
    fi
done
if [ -n "$failed" ]; then
    echo "failed:$failed" >&2
    exit 1
fi
