#!/bin/sh
# run.sh BUILD_DIR [--smoke]: a power hint against a write of the same byte to the same
# boost-pulse file made under an uncontended default mutex (the least a hint can cost with
# the lock it must hold across its write), and against the bare write, alone and with 1 to
# 8 threads at once on one descriptor. The benchmark makes its own kernel files in a
# private mount namespace, so it needs root.
set -eu
. "$(dirname "$0")/../../scripts/bench_lib.sh"
bench_init "$@"
echo "== power hint (in process)"
if [ "$(id -u)" != 0 ]; then
    echo "skipped: needs root for a private mount namespace"
    exit 0
fi

json="$BENCH_TMP/hint.json"
if [ "$BENCH_SMOKE" = 1 ]; then
    set -- --benchmark_min_time=0.001 --benchmark_repetitions=1
else
    set -- --benchmark_min_time=0.2 --benchmark_repetitions=15
fi
# The module's log goes to a file, so that the figures stay readable.
PLATFORM_LOG="$BENCH_TMP/platform.log" "$BENCH_BUILD/powermodule/bench/hint_bench" "$@" \
    --benchmark_enable_random_interleaving=true --benchmark_format=json \
    --benchmark_out="$json" --benchmark_out_format=json >/dev/null

bench_gbench_pairs "hint 2, one thread vs write under a free default mutex" "$json" \
    BM_Hint BM_LockedWrite
bench_gbench_pairs "hint 2, one thread vs bare write" "$json" BM_Hint BM_BareWrite
# With threads the hints wait on one another: each holds the lock across its write.
for threads in 2 4 8; do
    bench_gbench_pairs "hint 2, $threads threads vs writes under one default mutex" "$json" \
        "BM_Hint/real_time/threads:$threads" "BM_LockedWrite/real_time/threads:$threads"
    bench_gbench_pairs "hint 2, $threads threads vs bare writes, one descriptor" "$json" \
        "BM_Hint/real_time/threads:$threads" "BM_BareWrite/real_time/threads:$threads"
done
