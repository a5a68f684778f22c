#!/bin/sh
# demo.sh BUILD_DIR: tracegrab gathers this host's kernel log into a dated file and
# announces it. It runs installed in a device root of its own, inside a private mount
# namespace, so that the files it writes on its fixed paths (/proc/self/oom_adj, the
# vibrator control) are the demo's own and the host's /proc and /sys are never touched.
set -eu
build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
echo "== tracegrab"
if [ "$(id -u)" != 0 ]; then
    echo "skipped: needs root for a private mount namespace"
    exit 0
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/tracegrab-demo.XXXXXX")
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/system" >/dev/null
mkdir -p "$root/usr" "$root/etc" "$root/proc/self" "$root/sys/class/timed_output/vibrator" \
    "$root/data"
chmod 0755 "$root"
chmod 0777 "$root/data"
: >"$root/proc/self/oom_adj"
: >"$root/sys/class/timed_output/vibrator/enable"
for dir in bin sbin lib lib64; do
    ln -s "usr/$dir" "$root/$dir"
done
if [ -e /etc/localtime ]; then
    cp -L /etc/localtime "$root/etc/localtime"
fi

# The root has no /proc of the kernel's, so the loader cannot find the program's own
# directory for $ORIGIN; the device's library directory is named instead.
unshare -m sh -c '
    mount --make-rprivate /
    mount --bind /usr "$1/usr"
    mount -o remount,bind,ro "$1/usr"
    chroot "$1" /usr/bin/env -i PATH=/system/bin LD_LIBRARY_PATH=/system/lib \
        /system/bin/tracegrab -d -o /data/logs/trace -D -B
' demo "$root"

name=$(ls "$root/data/logs")
echo "tracegrab -d -o /data/logs/trace -D -B wrote /data/logs/$name:"
head -n 6 "$root/data/logs/$name" | cut -c 1-100
echo "[... $(wc -l <"$root/data/logs/$name") lines; the last one is the broadcast sender's ...]"
tail -n 1 "$root/data/logs/$name"
echo "vibrator control (the demo's own file): $(tr '\n' ' ' <"$root/sys/class/timed_output/vibrator/enable")"
echo "oom_adj (the demo's own file): $(cat "$root/proc/self/oom_adj")"
