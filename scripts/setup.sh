#!/bin/sh
# setup.sh [PACKAGE...]: installs what building and testing need, on Debian 12, when it is
# missing, together with the packages named. Safe to run again: it installs nothing that
# is already there.
set -eu

packages="cmake make g++ googletest"
for extra in "$@"; do packages="$packages $extra"; done

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "installing:$missing" >&2
if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root (or install these packages):$missing" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
