#!/bin/sh
# demo.sh BUILD_DIR: the power module at work. The stand-in power manager loads it
# through the module loader and calls its operations; the files it tunes are sample
# files on tmpfs in a private mount namespace, so the host's own settings are never
# read or written.
#
# Each row runs the steps up to that one in a single fresh process from the same sample
# files, so it shows the state one long-lived power manager would leave at that point.
set -eu
build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)

if [ "${GOVPULSE_DEMO_NAMESPACE:-}" != yes ]; then
    echo "== govpulse: the power module, loaded by powerhost (private namespace, sample files)"
    if [ "$(id -u)" -ne 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
        echo "skipped: needs root and a private mount namespace"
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

show() {
    printf '%-38s %-9s %-9s %-6s %s\n' "$1" \
        "$(cat "$cpu/cpu0/cpufreq/scaling_max_freq")" \
        "$(cat "$cpu/cpufreq/ondemand/sampling_rate")" \
        "$(cat "$ksm/sleep_millisecs")" \
        "$(cat "$cpu/cpufreq/ondemand/boostpulse")"
}

printf '%-38s %-9s %-9s %-6s %s\n' "powerhost steps so far" max_freq sampling ksm boostpulse
sample_files
show "(sample files, governor ondemand)"
steps=""
for step in "init" "hint 2" "interactive off" "interactive on" "hint 16 500"; do
    steps="$steps $step"
    sample_files
    # shellcheck disable=SC2086
    "$build/platform/hardware/powerhost" $steps
    show "...$step"
done
echo "(plain files stand in for the kernel's: each write goes over the start without"
echo " truncating, so 50000 over 500000 still reads 500000; boostpulse stays open on"
echo " one descriptor, so 500 follows the 1 written before it)"
echo "PowerHAL log of the whole run:"
sed 's/^/  /' "$PLATFORM_LOG"
