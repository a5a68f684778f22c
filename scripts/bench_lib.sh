# bench_lib.sh: what the benchmarks' run.sh scripts share; sourced, never run.
#
# Every figure is a ratio of the project's time to its reference's, both measured in the
# same run and paired: round by round (hyperfine) or repetition by repetition (Google
# Benchmark, interleaved), each round giving one ratio. A figure line shows the median of
# those ratios with their min and max, then the median times of both sides.
#
# bench_init BUILD_DIR [--smoke] sets BENCH_BUILD, BENCH_SMOKE (1 or 0), BENCH_ROUNDS,
# BENCH_RUNS (hyperfine runs of each side per round), BENCH_TMP (removed at exit) and
# BENCH_PIN, the prefix that holds whole programs to two cores (BENCH_CORES, 0,1 unless set).

bench_init() {
    BENCH_BUILD=$(cd "${1:?usage: run.sh BUILD_DIR [--smoke]}" && pwd)
    BENCH_SMOKE=0
    [ "${2-}" = --smoke ] && BENCH_SMOKE=1
    if [ "$BENCH_SMOKE" = 1 ]; then
        BENCH_ROUNDS=1
        BENCH_RUNS=1
    else
        BENCH_ROUNDS=${BENCH_ROUNDS:-7}
        BENCH_RUNS=${BENCH_RUNS:-10}
    fi
    BENCH_PIN="taskset -c ${BENCH_CORES:-0,1}"
    BENCH_TMP=$(mktemp -d "${TMPDIR:-/tmp}/bench.XXXXXX")
    trap 'rm -rf "$BENCH_TMP"' EXIT
    # So that a stopped run still cleans up on its way out.
    trap 'exit 1' HUP INT PIPE TERM
}

# bench_stats FILE COLUMN: the median, min and max of that column of FILE's lines.
bench_stats() {
    awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '
        { v[NR] = $1 }
        END {
            m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%s %s %s\n", m, v[1], v[NR]
        }'
}

# bench_report LABEL UNIT FILE: FILE holds one "ratio project reference" line per round,
# the times in UNIT.
bench_report() {
    set -- "$1" "$2" "$3" "$(bench_stats "$3" 1)" "$(bench_stats "$3" 2)" "$(bench_stats "$3" 3)"
    # shellcheck disable=SC2086
    printf '%-52s ratio %5.3f (min %5.3f, max %5.3f)  project %.4g %s, reference %.4g %s%s\n' \
        "$1" $4 "${5%% *}" "$2" "${6%% *}" "$2" \
        "$([ "$BENCH_SMOKE" = 1 ] && echo '  [smoke: not judged]')"
}

# bench_paired LABEL PREPARE PROJECT REFERENCE: whole processes, timed by hyperfine;
# PREPARE (a command, or "") runs before every run of either side. Which side goes first
# alternates from round to round.
bench_paired() {
    label=$1
    prepare=$2
    project=$3
    reference=$4
    : >"$BENCH_TMP/rounds"
    round=1
    while [ "$round" -le "$BENCH_ROUNDS" ]; do
        if [ -n "$prepare" ]; then set -- --prepare "$prepare"; else set --; fi
        if [ $((round % 2)) = 1 ]; then
            set -- "$@" -n project "$project" -n reference "$reference"
        else
            set -- "$@" -n reference "$reference" -n project "$project"
        fi
        json="$BENCH_TMP/round.json"
        rm -f "$json"
        if ! hyperfine --style none --runs "$BENCH_RUNS" --warmup "$((1 - BENCH_SMOKE))" \
            --export-json "$json" "$@" >"$BENCH_TMP/hyperfine.log" 2>&1; then
            cat "$BENCH_TMP/hyperfine.log" >&2
            echo "bench: $label failed" >&2
            return 1
        fi
        jq -r '(.results[] | select(.command == "project") | .median) as $p
               | (.results[] | select(.command == "reference") | .median) as $r
               | "\($p / $r) \($p * 1000) \($r * 1000)"' "$json" >>"$BENCH_TMP/rounds"
        round=$((round + 1))
    done
    bench_report "$label" ms "$BENCH_TMP/rounds"
}

# bench_gbench_pairs LABEL JSON PROJECT REFERENCE: Google Benchmark results of a run with
# interleaved repetitions; the n-th repetition of each side make a pair. Real time per
# iteration, in nanoseconds.
bench_gbench_pairs() {
    jq -r --arg p "$3" --arg r "$4" '
        [.benchmarks[] | select(.run_type == "iteration")] as $all
        | [$all[] | select(.name == $p) | .real_time] as $ps
        | [$all[] | select(.name == $r) | .real_time] as $rs
        | range(0; [$ps, $rs] | map(length) | min) as $i
        | "\($ps[$i] / $rs[$i]) \($ps[$i]) \($rs[$i])"' "$2" >"$BENCH_TMP/pairs"
    if [ ! -s "$BENCH_TMP/pairs" ]; then
        echo "bench: no results for $3 and $4" >&2
        return 1
    fi
    bench_report "$1" ns "$BENCH_TMP/pairs"
}

# bench_peak_kib COMMAND...: the command's peak resident memory in KiB, its output
# discarded; fails when the command does.
bench_peak_kib() {
    /usr/bin/time -f %M -o "$BENCH_TMP/peak" "$@" >/dev/null || return 1
    tail -n 1 "$BENCH_TMP/peak"
}
