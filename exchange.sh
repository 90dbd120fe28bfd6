# shellcheck shell=sh
# What the scripts of the project share, by sh and bash alike: the port and
# the reply, and the server run for an exchange as the demo, the benchmark
# and CI's checks run it: started, waited for until it holds its port,
# ended. Sourced; keeps the running server's process in server_pid.

# The server's port and its reply as protocol/datagram_protocol.h, the one
# place that names them, defines them: in server_port and service_reply.
read_protocol() {  # read_protocol PROJECT-ROOT
    server_port=$(sed -n 's/^#define SERVER_PORT_NUMBER \([0-9]*\)$/\1/p' \
        "$1/protocol/datagram_protocol.h")
    service_reply=$(sed -n 's/^#define SERVICE_REPLY_TEXT "\(.*\)"$/\1/p' \
        "$1/protocol/datagram_protocol.h")
    if [ -z "$server_port" ] || [ -z "$service_reply" ]; then
        echo "cannot read the port and the reply in $1/protocol/datagram_protocol.h" >&2
        return 1
    fi
}

# Starts the server in the background; redirect the call for its output.
start_server() {  # start_server COMMAND...
    "$@" &
    server_pid=$!
}

# Until the server holds UDP port server_port as a socket's local port, the
# second field of /proc/net/udp and udp6 (ADDRESS:PORT in hexadecimal; a
# socket connected to the port shows it in the third), for at most 5 s.
# Returns 0 once it does. When the server ended first, as it does when
# another program holds the port, it has said why: returns its exit status.
# When nothing bound the port, says so as NAME and returns 1.
wait_for_server() {  # wait_for_server NAME
    exchange_port=:$(printf '%04X' "$server_port")
    exchange_tries=0 exchange_held=''
    while :; do
        if ! kill -0 "$server_pid" 2>/dev/null; then
            exchange_status=0
            stop_server || exchange_status=$?
            return "$((exchange_status == 0 ? 1 : exchange_status))"
        fi
        # Held a moment ago, and the server still runs: it holds it.
        if [ -n "$exchange_held" ]; then
            return 0
        fi
        if cat /proc/net/udp /proc/net/udp6 2>/dev/null |
            awk -v port="$exchange_port" 'substr($2, length($2) - 4) == port { found = 1 }
                                          END { exit !found }'; then
            exchange_held=1
        elif [ "$exchange_tries" -ge 50 ]; then
            echo "$1: the server did not bind UDP port $server_port" >&2
            return 1
        fi
        exchange_tries=$((exchange_tries + 1))
        sleep 0.1
    done
}

# Ends the server as SIGTERM ends it (a stopped one once continued) and
# returns its exit status; 0 when none runs.
stop_server() {
    if [ -z "${server_pid:-}" ]; then
        return 0
    fi
    kill -TERM "$server_pid" 2>/dev/null || true
    kill -CONT "$server_pid" 2>/dev/null || true
    exchange_status=0
    wait "$server_pid" 2>/dev/null || exchange_status=$?
    server_pid=''
    return "$exchange_status"
}
