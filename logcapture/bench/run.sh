#!/bin/sh
# run.sh BUILD_DIR [--smoke]: tracegrab against the limits of what it does: the last
# kernel log into a file on a disk-backed folder against dd of the same file (with and
# without a sync), its peak memory at several sizes, and the kernel ring buffer against
# dmesg. tracegrab runs installed in a device root of the benchmark's own under the build
# tree, in a private mount namespace, so that the files it writes on its fixed paths are
# the benchmark's and the host's /proc and /sys are never touched. hyperfine itself runs
# in that root with the clean environment of a device, so that both sides start there
# directly, with no launcher of their own.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/bench_lib.sh"
if [ "$(id -u)" != 0 ]; then
    echo "== tracegrab (whole processes)"
    echo "skipped: needs root for a private mount namespace"
    exit 0
fi
# Once more, in a mount namespace whose mounts never reach the host.
if [ -z "${TRACEGRAB_BENCH_NAMESPACE-}" ]; then
    TRACEGRAB_BENCH_NAMESPACE=1 exec unshare -m sh "$here/run.sh" "$@"
fi
mount --make-rprivate /
bench_init "$@"
echo "== tracegrab (whole processes in a device root: $(bench_where))"

# On the build tree's disk, not in a memory-backed /tmp: writing the file is what is measured.
root="$BENCH_BUILD/tracegrab-bench-root"
# The host's /usr is bound into the root below. It is detached first, lazily should a run
# that was stopped still hold it, and the root is removed only once nothing is mounted in
# it: the removal must never reach the host's files through the mount.
clean_up() {
    umount -l "$root/usr" 2>/dev/null || true
    if ! mountpoint -q "$root/usr"; then
        rm -rf "$root"
    fi
    rm -rf "$BENCH_TMP"
}
trap clean_up EXIT
rm -rf "$root"
cmake --install "$BENCH_BUILD" --prefix "$root/system" >/dev/null
mkdir -p "$root/usr" "$root/etc" "$root/dev" "$root/proc/self" \
    "$root/sys/class/timed_output/vibrator" "$root/data/logs"
# Where hyperfine sends the commands' output and takes their input from.
mknod -m 0666 "$root/dev/null" c 1 3
chmod 0755 "$root"
chmod 0777 "$root/data" "$root/data/logs"
: >"$root/proc/self/oom_adj"
: >"$root/sys/class/timed_output/vibrator/enable"
for dir in bin sbin lib lib64; do
    ln -s "usr/$dir" "$root/$dir"
done
mount --bind /usr "$root/usr"
mount -o remount,bind,ro "$root/usr"

# A device's clean environment. Whatever the benchmark runs in the root starts this way,
# hyperfine included, so that the commands it times inherit the root and the environment.
in_root="chroot $root /usr/bin/env -i PATH=/system/bin LD_LIBRARY_PATH=/system/lib"
BENCH_LAUNCH=$in_root
BENCH_ROOT=$root
clear_logs="/usr/bin/rm -f /data/logs/trace.txt /data/logs/dd"

# put_last_kmsg BYTES: a last kernel log of that size, in lines as the kernel writes them.
put_last_kmsg() {
    yes '<6>[  123.456789] cpu1: a line of the previous boot'"'"'s kernel log, as it was' |
        head -c "$1" >"$root/proc/last_kmsg"
}

if [ "$BENCH_SMOKE" = 1 ]; then
    big=$((64 * 1024))
    peak_sizes="$big"
else
    big=$((128 * 1024 * 1024))
    peak_sizes="$((1024 * 1024)) $((16 * 1024 * 1024)) $big"
fi
if [ "$big" -ge $((1024 * 1024)) ]; then
    big_text="$((big / 1024 / 1024)) MiB"
else
    big_text="$((big / 1024)) KiB"
fi

put_last_kmsg "$big"
# The same bytes on both sides: the file that tracegrab writes is the section header, dd's
# copy, and the line feeds that end the section.
$in_root /system/bin/tracegrab -k -q -o /data/logs/trace
$in_root /usr/bin/dd if=/proc/last_kmsg of=/data/logs/dd bs=32k status=none
{
    echo "------ LAST KMSG (/proc/last_kmsg) ------"
    cat "$root/data/logs/dd"
    [ "$(tail -c 1 "$root/data/logs/dd" | od -An -c | tr -d ' ')" = '\n' ] || echo
    echo
} >"$BENCH_TMP/expected"
cmp "$BENCH_TMP/expected" "$root/data/logs/trace.txt" || {
    echo "bench: tracegrab -k and dd differ" >&2
    exit 1
}
bench_paired "tracegrab -k -q -o FILE, $big_text vs dd bs=32k conv=fsync" "$clear_logs" \
    "/system/bin/tracegrab -k -q -o /data/logs/trace" \
    "/usr/bin/dd if=/proc/last_kmsg of=/data/logs/dd bs=32k conv=fsync status=none"
bench_paired "the same, $big_text (tracegrab still syncs) vs dd bs=32k without sync" \
    "$clear_logs" "/system/bin/tracegrab -k -q -o /data/logs/trace" \
    "/usr/bin/dd if=/proc/last_kmsg of=/data/logs/dd bs=32k status=none"

for size in $peak_sizes; do
    put_last_kmsg "$size"
    $in_root $clear_logs
    bench_note "peak memory, tracegrab -k -q -o FILE at $((size / 1024)) KiB: $(
        bench_peak_kib $in_root /system/bin/tracegrab -k -q -o /data/logs/trace) KiB"
done

# The same text on both sides once tracegrab's section header is removed, and the blank
# line that ends the section. The kernel may log between the two; then they are taken again.
same_kernel_log() {
    $in_root /system/bin/tracegrab -d -q >"$BENCH_TMP/tracegrab.d"
    $in_root /usr/bin/dmesg -r >"$BENCH_TMP/dmesg.r"
    { echo "------ KERNEL LOG (dmesg) ------"; cat "$BENCH_TMP/dmesg.r"; echo; echo; } |
        cmp -s - "$BENCH_TMP/tracegrab.d"
}
same_kernel_log || same_kernel_log || same_kernel_log || {
    echo "bench: tracegrab -d and dmesg -r differ:" >&2
    diff "$BENCH_TMP/tracegrab.d" "$BENCH_TMP/dmesg.r" | head -n 5 >&2
    exit 1
}
bench_paired "tracegrab -d -q vs dmesg -r" "" "/system/bin/tracegrab -d -q" "/usr/bin/dmesg -r"
