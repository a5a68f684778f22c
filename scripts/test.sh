#!/bin/sh
# test.sh [STAGE...]: builds everything and runs every test, stage by stage (all of them
# when none is named):
#   host  formatting of every tracked C++ file, then host build, all tests
#   asan  host build with AddressSanitizer and UndefinedBehaviorSanitizer, all tests
#   tsan  host build with ThreadSanitizer, the tests labelled "tsan"
#   arm   32-bit ARM cross build, all tests under qemu user-mode emulation
#   fuzz  clang build of the libFuzzer targets, each run for a few seconds
#   bench the benchmarks, once, in smoke mode (tiny sizes, no timing judged)
# Run as root: the end-to-end tests use private mount namespaces (they report themselves
# skipped, never passed, without root). Fails when any stage fails.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

# Runs ctest in build dir $1 with the rest as its options, prefixed with $launch. Sanitizer
# reports also go to files, so that a report from a program that a test started cannot
# pass unseen.
launch=""
run_ctest() {
    dir=$1
    shift
    reports="$top/$dir/sanitizer-reports"
    rm -rf "$reports"
    mkdir -p "$reports"
    chmod 1777 "$reports"  # programs under test may have dropped to another user
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
    status=0
    # shellcheck disable=SC2086
    (cd "$dir" && $launch ctest -j "$jobs" --output-on-failure --timeout 600 "$@") || status=$?
    for report in "$reports"/*; do
        [ -e "$report" ] || continue
        echo "sanitizer report $report:"
        cat "$report"
        status=1
    done
    return "$status"
}

if [ "${1-}" = --stage ]; then
    case $2 in
    host)
        scripts/check_format.sh
        scripts/build.sh build
        run_ctest build
        ;;
    asan)
        scripts/build.sh build-asan -DSANITIZE=address,undefined
        run_ctest build-asan
        ;;
    tsan)
        scripts/build.sh build-tsan -DSANITIZE=thread
        # A stage that checks nothing must not pass: the labels may have been lost.
        if (cd build-tsan && ctest -N -L '^tsan$' | grep -q 'Total Tests: 0'); then
            echo "no tests labelled tsan: the stage would check nothing" >&2
            exit 1
        fi
        # Without address-space randomisation (for these processes only): ThreadSanitizer's
        # fixed memory layout cannot always live with the kernel's widest randomisation.
        launch="setarch $(uname -m) -R"
        run_ctest build-tsan -L '^tsan$'
        ;;
    arm)
        scripts/build.sh build-arm -DCMAKE_TOOLCHAIN_FILE="$top/cmake/arm-linux-gnueabihf.cmake"
        run_ctest build-arm
        ;;
    fuzz)
        scripts/build.sh build-fuzz -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
        scripts/fuzz.sh build-fuzz 5
        ;;
    bench)
        scripts/bench.sh --smoke
        ;;
    *)
        echo "unknown stage $2 (host, asan, tsan, arm, fuzz, bench)" >&2
        exit 2
        ;;
    esac
    exit 0
fi

scripts/setup.sh clang-format strace g++-arm-linux-gnueabihf qemu-user clang libclang-rt-14-dev
[ $# -gt 0 ] || set -- host asan tsan arm fuzz bench
failed=""
begin=$(date +%s)
for stage in "$@"; do
    echo "== $stage"
    start=$(date +%s)
    if "$top/scripts/test.sh" --stage "$stage"; then
        result=passed
    else
        result=FAILED
        failed="$failed $stage"
    fi
    echo "== $stage $result in $(($(date +%s) - start)) s"
done
echo "== all stages in $(($(date +%s) - begin)) s"
if [ -n "$failed" ]; then
    echo "failed stages:$failed" >&2
    exit 1
fi
