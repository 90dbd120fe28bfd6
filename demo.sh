#!/bin/sh
# Shows one exchange of each kind on this host's loopback: the server with the
# client's probe, then the IPv6 server with three words from the IPv6 client.
# Usage: demo.sh BIN_DIR (where the build put the programs). Needs UDP port
# 1234 free.
#
# On every way out (the end, a failure, Ctrl-C, SIGTERM) it ends the server it
# started and removes its file. It exits with the status of what failed, 130
# after SIGINT and 143 after SIGTERM.
set -eu
bin=${1:?usage: demo.sh BIN_DIR}

server_pid='' client_pid='' log=''

cleanup() {
    if [ -n "$client_pid" ]; then
        kill "$client_pid" 2>/dev/null || true
        wait "$client_pid" 2>/dev/null || true
    fi
    # A stopped server takes the SIGTERM only once continued.
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        kill -CONT "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    if [ -n "$log" ]; then
        rm -f "$log"
    fi
    server_pid='' client_pid='' log=''
}
trap 'status=$?; cleanup; exit "$status"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Until a socket holds UDP port 1234 as its local port: the second field of
# the lines of /proc/net/udp and udp6, ADDRESS:PORT in hexadecimal.
wait_for_port() {
    tries=0
    until cat /proc/net/udp /proc/net/udp6 2>/dev/null |
        awk '$2 ~ /:04D2$/ { found = 1 } END { exit !found }'; do
        tries=$((tries + 1))
        if [ "$tries" -gt 50 ]; then
            echo "demo: the server did not bind UDP port 1234" >&2
            exit 1
        fi
        sleep 0.1
    done
    # The port may be another program's: then our server has ended, and said
    # why.
    sleep 0.1
    if ! kill -0 "$server_pid" 2>/dev/null; then
        status=0
        wait "$server_pid" || status=$?
        server_pid=''
        exit "$status"
    fi
}

run_pair() {
    server=$1 client=$2 input=$3
    log=$(mktemp)
    "$bin/$server" > "$log" &
    server_pid=$!
    wait_for_port
    echo "\$ $client"
    # In the background, so that a signal to this script is taken at once,
    # not only when the client ends.
    printf '%s\n' "$input" | "$bin/$client" &
    client_pid=$!
    wait "$client_pid"
    client_pid=''
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    server_pid=''
    # cat -v shows the probe's control bytes: twelve line feeds, then ^A.
    echo "\$ $server (its output, through cat -v)"
    cat -v "$log"
    rm -f "$log"
    log=''
}

run_pair server client ""
echo
run_pair server_ipv6 client_ipv6 "one two three"
