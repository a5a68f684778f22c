#!/bin/sh
# run.sh BUILD_DIR [--smoke]: prints the service manager's throughput with 1, 8 and 64
# client processes, each against a bare socket relay of the same frames (paired runs,
# median, minimum and maximum). --smoke: tiny counts and one run, no timing judged.
# The benchmark starts the peers and the clients itself: all of them are held to the four
# cores of hyperfine's and the peers' (see bench_lib.sh).
set -eu
. "$(dirname "$0")/../../../scripts/bench_lib.sh"
bench_init "$@"
cores="$BENCH_CORES,$BENCH_PEER_CORES"
[ "$BENCH_PEER_CORES" != "$BENCH_CORES" ] || cores=$BENCH_CORES
echo "== service manager throughput (clients and peers on cores $cores)"
smoke=""
[ "$BENCH_SMOKE" = 0 ] || smoke=--smoke
{
    status=0
    # shellcheck disable=SC2086
    taskset -c "$cores" "$BENCH_BUILD/platform/servicemanager/bench/binder_throughput_bench" \
        $smoke || status=$?
    echo "$status" >"$BENCH_TMP/status"
} | tee "$BENCH_TMP/throughput"
# Rows for the README's table: clients, then the three "median (min-max)" figures.
if [ -n "${BENCH_THROUGHPUT-}" ]; then
    awk 'NF == 7 && $1 ~ /^[0-9]+$/ {
        printf "| %s | %s %s | %s %s | %s %s |\n", $1, $2, $3, $4, $5, $6, $7
    }' "$BENCH_TMP/throughput" >>"$BENCH_THROUGHPUT"
fi
exit "$(cat "$BENCH_TMP/status")"
