#!/bin/sh
# demo.sh BUILD_DIR: service against a service manager with a few sample services, all on a
# socket of their own that is removed afterwards.
set -eu
build=$(cd "$1" && pwd)
service=$build/servicetool/service
manager=$build/platform/servicemanager/servicemanager
echoservice=$build/platform/echoservice/echoservice

dir=$(mktemp -d)
manager_pid=""
echo_pid=""
cleanup() {
    [ -z "$echo_pid" ] || kill "$echo_pid" 2>/dev/null || true
    [ -z "$manager_pid" ] || kill "$manager_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' HUP INT PIPE TERM
BINDER_SOCKET=$dir/binder
export BINDER_SOCKET

. "$(dirname "$0")/../scripts/wait_until.sh"

"$manager" &
manager_pid=$!
wait_until servicemanager "$service" list
"$echoservice" demo.echo=org.example.IEcho demo.clock=org.example.IClock demo.quiet! \
    >"$dir/ready" &
echo_pid=$!
wait_until echoservice grep -q ready "$dir/ready"

show() {
    echo "\$ service $*"
    status=0
    "$service" "$@" || status=$?
    echo "(exit status $status)"
}

echo "== service: list, check and call against a running service manager"
show list
show check demo.echo
show check demo.missing
show call demo.echo 1 i32 -5 s16 hi null
show call demo.echo 2 intent action=a.b launchFlags=16
