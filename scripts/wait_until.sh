# wait_until.sh: sourced by scripts that start servers in the background.

# wait_until WHAT COMMAND...: runs the command until it succeeds, for about 30 seconds at
# most, then gives up saying that WHAT did not start.
wait_until() {
    what=$1
    shift
    tries=0
    until "$@" >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -gt 600 ]; then
            echo "$what did not start" >&2
            exit 1
        fi
        sleep 0.05
    done
}
