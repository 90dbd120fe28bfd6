#!/bin/sh
# Shows one exchange of each kind on this host's loopback: the server with the
# client's probe, then the IPv6 server with three words from the IPv6 client.
# Usage: demo.sh BIN_DIR (where the build put the programs). Needs UDP port
# 1234 free.
set -eu
bin=${1:?usage: demo.sh BIN_DIR}

wait_for_port() {
    tries=0
    until grep -q ':04D2 ' /proc/net/udp /proc/net/udp6 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt 50 ]; then
            echo "demo: the server did not bind UDP port 1234" >&2
            exit 1
        fi
        sleep 0.1
    done
}

run_pair() {
    server=$1 client=$2 input=$3
    log=$(mktemp)
    "$bin/$server" > "$log" &
    pid=$!
    wait_for_port
    sleep 0.1
    kill -0 "$pid" 2>/dev/null || { wait "$pid" || true; rm -f "$log"; exit 1; }
    echo "\$ $client"
    printf '%s\n' "$input" | "$bin/$client"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    # cat -v shows the probe's control bytes: twelve line feeds, then ^A.
    echo "\$ $server (its output, through cat -v)"
    cat -v "$log"
    rm -f "$log"
}

run_pair server client ""
echo
run_pair server_ipv6 client_ipv6 "one two three"
