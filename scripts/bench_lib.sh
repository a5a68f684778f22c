# bench_lib.sh: what the benchmarks' run.sh scripts share; sourced, never run.
#
# Every figure is a ratio of the project's time to a limit's, both measured in the same
# run and paired: round by round (hyperfine) or repetition by repetition (Google
# Benchmark, interleaved), each round giving one ratio. A figure line shows the median of
# those ratios with their min and max, then the median times of both sides.
#
# Whole programs are timed by `hyperfine -N`: each command is started directly, with no
# shell and no launcher of its own, so that nothing but the program itself is timed.
# hyperfine runs held to two cores (BENCH_CORES, 0,1 unless set) and its children inherit
# them; the peers that a benchmark starts are held to two others (BENCH_PEER_CORES, 2,3
# unless set, or the same two on a machine that has no others).
#
# bench_init BUILD_DIR [--smoke] sets BENCH_BUILD, BENCH_SMOKE (1 or 0), BENCH_ROUNDS,
# BENCH_RUNS (hyperfine runs of each command per round), BENCH_TMP (removed at exit) and
# BENCH_PEER_PIN, the prefix that starts a peer on the peers' cores.
#
# With BENCH_TABLE and BENCH_NOTES naming files (bench.sh sets them), every figure is also
# added to BENCH_TABLE as a Markdown table row, and every note to BENCH_NOTES.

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
    BENCH_CORES=${BENCH_CORES:-0,1}
    BENCH_PEER_CORES=${BENCH_PEER_CORES:-2,3}
    if ! taskset -c "$BENCH_PEER_CORES" true 2>/dev/null; then
        BENCH_PEER_CORES=$BENCH_CORES
    fi
    BENCH_PEER_PIN="taskset -c $BENCH_PEER_CORES"
    # What stands between taskset and hyperfine (see bench_rounds), and the directory, as
    # hyperfine sees it, where hyperfine writes its results.
    BENCH_LAUNCH=""
    BENCH_ROOT=""
    BENCH_TMP=$(mktemp -d "${TMPDIR:-/tmp}/bench.XXXXXX")
    trap 'rm -rf "$BENCH_TMP"' EXIT
    # So that a stopped run still cleans up on its way out.
    trap 'exit 1' HUP INT PIPE TERM
}

# bench_where: says where hyperfine runs, for a benchmark's heading.
bench_where() {
    echo "hyperfine -N on cores $BENCH_CORES"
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

# bench_time VALUE UNIT: a time with three significant digits or so, for reading.
bench_time() {
    awk -v v="$1" -v u="$2" 'BEGIN {
        f = v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : "%.2f"
        printf f " %s\n", v, u
    }'
}

# bench_note TEXT: prints a line that goes beside the figures (peak memory, sizes).
bench_note() {
    echo "$1"
    if [ -n "${BENCH_NOTES-}" ]; then echo "- $1" >>"$BENCH_NOTES"; fi
}

# bench_report LABEL UNIT FILE: FILE holds one "ratio project limit" line per round, the
# times in UNIT. LABEL reads "PROJECT vs LIMIT".
bench_report() {
    ratio=$(bench_stats "$3" 1)
    project=$(bench_time "$(bench_stats "$3" 2 | cut -d ' ' -f 1)" "$2")
    limit=$(bench_time "$(bench_stats "$3" 3 | cut -d ' ' -f 1)" "$2")
    # shellcheck disable=SC2086
    set -- "$1" "$(printf '%.2f (%.2f-%.2f)' $ratio)" "$project" "$limit"
    printf '%-60s ratio %-18s project %-10s limit %s%s\n' "$1" "$2" "$3" "$4" \
        "$([ "$BENCH_SMOKE" = 1 ] && echo '  [smoke: not judged]')"
    if [ -n "${BENCH_TABLE-}" ]; then
        printf '| %s | %s | %s | %s: %s |\n' "${1%% vs *}" "$2" "$3" "${1#* vs }" "$4" \
            >>"$BENCH_TABLE"
    fi
}

# bench_rounds PREPARE COMMAND...: BENCH_ROUNDS rounds of `hyperfine -N` over the
# commands, BENCH_RUNS runs of each, their standard output going to /dev/null. PREPARE (a
# command, or "") runs before every run of every command, untimed. The order of the
# commands turns by one from round to round. Each round adds to $BENCH_TMP/rounds one line
# of the commands' median times in milliseconds, in the order given, for bench_figure.
#
# hyperfine itself starts as `taskset -c BENCH_CORES $BENCH_LAUNCH hyperfine`, so that the
# commands inherit its cores and whatever BENCH_LAUNCH sets up (say a chroot and a clean
# environment) without an exec of their own. With BENCH_ROOT set, hyperfine runs in that
# root and writes its results there.
bench_rounds() {
    prepare=$1
    shift
    count=$#
    n=1
    for command in "$@"; do
        eval "bench_command_$n=\$command"
        n=$((n + 1))
    done
    # By its full path: BENCH_LAUNCH may start it with an environment of its own.
    hyperfine=$(command -v hyperfine)
    json=/hyperfine-round.json
    [ -n "$BENCH_ROOT" ] || json="$BENCH_TMP/round.json"
    : >"$BENCH_TMP/rounds"
    round=0
    while [ "$round" -lt "$BENCH_ROUNDS" ]; do
        set -- --runs "$BENCH_RUNS" --warmup "$((1 - BENCH_SMOKE))" --output null \
            --style none --export-json "$json"
        [ -z "$prepare" ] || set -- "$@" --prepare "$prepare"
        k=0
        while [ "$k" -lt "$count" ]; do
            n=$(((k + round) % count + 1))
            eval "set -- \"\$@\" -n c$n \"\$bench_command_$n\""
            k=$((k + 1))
        done
        rm -f "$BENCH_ROOT$json"
        # shellcheck disable=SC2086
        if ! taskset -c "$BENCH_CORES" $BENCH_LAUNCH "$hyperfine" -N "$@" \
            >"$BENCH_TMP/hyperfine.log" 2>&1; then
            cat "$BENCH_TMP/hyperfine.log" >&2
            echo "bench: hyperfine failed" >&2
            return 1
        fi
        jq -r --argjson count "$count" '
            [.results[] | {key: .command, value: (.median * 1000)}] | from_entries as $m
            | [range(1; $count + 1) | $m["c\(.)"] | tostring] | join(" ")' \
            "$BENCH_ROOT$json" >>"$BENCH_TMP/rounds"
        round=$((round + 1))
    done
}

# bench_figure LABEL PROJECT LIMIT: a figure from the rounds of the last bench_rounds.
# PROJECT and LIMIT are awk expressions over a round's times, $1 for the first command
# given, and so on: '$1' '$2', or '$1' '$3 + $2 - $4' for a limit made of several.
bench_figure() {
    awk "{ p = $2; l = $3; print p / l, p, l }" "$BENCH_TMP/rounds" >"$BENCH_TMP/pairs"
    bench_report "$1" ms "$BENCH_TMP/pairs"
}

# bench_paired LABEL PREPARE PROJECT LIMIT: one figure of two commands.
bench_paired() {
    bench_rounds "$2" "$3" "$4" || return 1
    bench_figure "$1" '$1' '$2'
}

# bench_gbench_pairs LABEL JSON PROJECT LIMIT: Google Benchmark results of a run with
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
# discarded; fails when the command does. Not a timing: the command may start however.
bench_peak_kib() {
    /usr/bin/time -f %M -o "$BENCH_TMP/peak" "$@" >/dev/null || return 1
    tail -n 1 "$BENCH_TMP/peak"
}
