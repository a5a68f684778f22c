#!/bin/sh
# demo.sh BUILD_DIR: the power module at work. The stand-in power manager loads it
# through the module loader and calls its operations; the files it tunes are sample
# files on tmpfs in a private mount namespace, so the host's own settings are never
# read or written.
#
# Each write that reaches those files is shown as "file <- value", taken from a trace of
# powerhost's write calls: plain files would keep neither where one write ends and the
# next begins nor, written over without truncation, the exact text. Step k's writes are
# those of a fresh run of steps 1 to k beyond those of the run of steps 1 to k-1, which
# the longer run repeats exactly.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)

if [ "${GOVPULSE_DEMO_NAMESPACE:-}" != yes ]; then
    echo "== govpulse: the power module, loaded by powerhost (private namespace, sample files)"
    if [ "$(id -u)" -ne 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
        echo "skipped: needs root and a private mount namespace"
        exit 0
    fi
    command -v strace >/dev/null || "$top/scripts/setup.sh" strace
    if ! strace -qq -o /dev/null true 2>/dev/null; then
        echo "skipped: strace cannot trace processes here"
        exit 0
    fi
    exec env GOVPULSE_DEMO_NAMESPACE=yes unshare -m --propagation private sh "$0" "$build"
fi

cpu=/sys/devices/system/cpu
ksm=/sys/kernel/mm/ksm
# set -e stops here if a mount fails, before any file is written.
mount -t tmpfs demo "$cpu"
mount -t tmpfs demo "$ksm"
[ "$(stat -f -c %T "$cpu")" = tmpfs ] && [ "$(stat -f -c %T "$ksm")" = tmpfs ]

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PLATFORM_LOG="$scratch/log"
export HW_MODULE_DIR="$build/powermodule/hw"

sample_files() {
    mkdir -p "$cpu/cpu0/cpufreq" "$cpu/cpufreq/ondemand"
    printf 'ondemand\n' >"$cpu/cpu0/cpufreq/scaling_governor"
    printf '768000\n' >"$cpu/cpu0/cpufreq/scaling_max_freq"
    printf '10000\n' >"$cpu/cpufreq/ondemand/sampling_rate"
    : >"$cpu/cpufreq/ondemand/boostpulse"
    printf '20\n' >"$ksm/sleep_millisecs"
    : >"$PLATFORM_LOG"
}

# Runs powerhost with the steps given and prints its writes under /sys, one a line.
traced_writes() {
    strace -qq -y -s 80 -e trace=write -e signal=none -o "$scratch/trace" \
        "$build/platform/hardware/powerhost" "$@"
    sed -n 's|^write([0-9]*<\(/sys/[^>]*\)>, "\([^"]*\)", [0-9]*) = .*|\1 <- \2|p' \
        "$scratch/trace"
}

echo "sample files: governor ondemand, scaling_max_freq 768000"
steps=""
seen=0
for step in "init" "hint 2" "interactive off" "interactive on" "hint 16 500"; do
    steps="$steps $step"
    sample_files
    # shellcheck disable=SC2086
    traced_writes $steps >"$scratch/writes"
    tail -n "+$((seen + 1))" "$scratch/writes" >"$scratch/new"
    [ -s "$scratch/new" ] || echo "(no write)" >"$scratch/new"
    sed "1s/^/$(printf '%-16s' "$step")/; 1!s/^/$(printf '%16s' '')/" "$scratch/new"
    seen=$(wc -l <"$scratch/writes")
done
echo "PowerHAL log of the whole run:"
sed 's/^/  /' "$PLATFORM_LOG"
