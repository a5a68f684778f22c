#!/bin/sh
# run.sh BUILD_DIR [--smoke]: "service call" with a long string against cat of its output
# and against the same call with one character plus what cat spends moving that output,
# and "service list" at several sizes against a bare relay of the same exchanges. The
# peers (servicemanager, echoservice) run on a socket of the benchmark's own, on two cores
# of their own; hyperfine and the commands it times on two others.
set -eu
. "$(dirname "$0")/../../scripts/bench_lib.sh"
. "$(dirname "$0")/../../scripts/wait_until.sh"
bench_init "$@"
echo "== service (whole processes: $(bench_where), peers on cores $BENCH_PEER_CORES)"

platform="$BENCH_BUILD/platform"
service="$BENCH_BUILD/servicetool/service"
relay="$BENCH_BUILD/servicetool/bench/list_relay"
pin=$BENCH_PEER_PIN
export BINDER_SOCKET="$BENCH_TMP/binder.socket"
if [ "$BENCH_SMOKE" = 1 ]; then
    list_sizes="3"
    call_chars=100
else
    list_sizes=${BENCH_LIST_SIZES:-50 200 1000 5000}
    call_chars=100000
fi

peer_pids=""
stop_peers() {
    for pid in $peer_pids; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    peer_pids=""
    rm -f "$BINDER_SOCKET"
}
trap 'stop_peers; rm -rf "$BENCH_TMP"' EXIT

# start_peers COUNT: a service manager and COUNT services named bench.N.
start_peers() {
    count=$1
    $pin "$platform/servicemanager/servicemanager" &
    peer_pids=$!
    wait_until servicemanager test -S "$BINDER_SOCKET"
    set --
    n=0
    while [ "$n" -lt "$count" ]; do
        set -- "$@" "bench.$n=org.example.IBench$n"
        n=$((n + 1))
    done
    # Emptied here, not by the redirection below: that runs in the background, and the
    # wait must not find the "ready" of the peers before these.
    : >"$BENCH_TMP/echoservice.out"
    $pin "$platform/echoservice/echoservice" "$@" >"$BENCH_TMP/echoservice.out" 2>&1 &
    peer_pids="$peer_pids $!"
    wait_until echoservice grep -q ready "$BENCH_TMP/echoservice.out"
}

for size in $list_sizes; do
    start_peers "$size"
    # The relay is only a limit if it does the same work: the same bytes out.
    "$service" list >"$BENCH_TMP/service.list"
    "$relay" >"$BENCH_TMP/relay.list"
    cmp -s "$BENCH_TMP/service.list" "$BENCH_TMP/relay.list" || {
        echo "bench: service list and the relay differ at $size services:" >&2
        diff "$BENCH_TMP/service.list" "$BENCH_TMP/relay.list" | head -n 5 >&2
        exit 1
    }
    bench_paired "service list, $size services vs bare relay" "" "$service list" "$relay"
    stop_peers
done

start_peers 1
text=$(head -c "$call_chars" /dev/zero | tr '\0' x)
"$service" call bench.0 1 s16 "$text" >"$BENCH_TMP/call.out"
"$service" call bench.0 1 s16 x >/dev/null
bytes=$(wc -c <"$BENCH_TMP/call.out")
bench_note "service call NAME 1 s16 <$call_chars chars> prints $bytes bytes"
# The second limit does the least the call must: a call that moves one character, plus
# what moving the output costs, that is cat of the output less cat of nothing.
bench_rounds "" "$service call bench.0 1 s16 $text" "cat $BENCH_TMP/call.out" \
    "$service call bench.0 1 s16 x" "cat /dev/null"
call="service call NAME 1 s16 <$call_chars chars>"
bench_figure "$call vs cat of its output" '$1' '$2'
bench_figure "$call vs 1-char call + (cat of the output - cat /dev/null)" '$1' '$3 + $2 - $4'
bench_figure "service call NAME 1 s16 x vs cat /dev/null" '$3' '$4'
big_kib=$(bench_peak_kib "$service" call bench.0 1 s16 "$text")
small_kib=$(bench_peak_kib "$service" call bench.0 1 s16 x)
cat_kib=$(bench_peak_kib cat "$BENCH_TMP/call.out")
bench_note "peak memory: $call $big_kib KiB, 1-char call $small_kib KiB, cat of the output $cat_kib KiB"
stop_peers
