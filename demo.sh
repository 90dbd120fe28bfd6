#!/bin/sh
# Shows one exchange of each kind on this host's loopback: the server with the
# client's probe, then the IPv6 server with three words from the IPv6 client.
# Usage: demo.sh BIN_DIR (where the build put the programs). Needs the
# server's UDP port free.
#
# On every way out (the end, a failure, Ctrl-C, SIGTERM) it ends the server it
# started and removes its file. It exits with the status of what failed, 130
# after SIGINT and 143 after SIGTERM.
set -eu
bin=${1:?usage: demo.sh BIN_DIR}
root=$(dirname "$0")
# shellcheck source=lib/server_control.sh
. "$root/lib/server_control.sh"
read_protocol "$root"

server_pid='' client_pid='' log='' status=0

cleanup() {
    if [ -n "$client_pid" ]; then
        kill "$client_pid" 2>/dev/null || true
        wait "$client_pid" 2>/dev/null || true
    fi
    stop_server || true
    if [ -n "$log" ]; then
        rm -f "$log"
    fi
    server_pid='' client_pid='' log=''
}
trap 'status=$?; cleanup; exit "$status"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

run_pair() {
    server=$1 client=$2 input=$3
    log=$(mktemp)
    start_server "$bin/$server" > "$log"
    wait_for_server demo || exit
    echo "\$ $client"
    # In the background, so that a signal to this script is taken at once,
    # not only when the client ends.
    printf '%s\n' "$input" | "$bin/$client" &
    client_pid=$!
    wait "$client_pid"
    client_pid=''
    stop_server || true
    # cat -v shows the probe's control bytes: twelve line feeds, then ^A.
    echo "\$ $server (its output, through cat -v)"
    cat -v "$log"
    rm -f "$log"
    log=''
}

run_pair server client ""
echo
run_pair server_ipv6 client_ipv6 "one two three"
