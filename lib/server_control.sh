# shellcheck shell=sh
# A library for the project's scripts, sh and bash alike, which source it
# (it does nothing run on its own): the server's port and reply, and the
# server run as the demo, the benchmark and CI's checks run it: started,
# waited for until it holds its port, ended. Keeps the running server's
# process in server_pid; its own variables begin with server_control_.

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
    server_control_port=:$(printf '%04X' "$server_port")
    server_control_tries=0 server_control_held=''
    while :; do
        if ! kill -0 "$server_pid" 2>/dev/null; then
            server_control_status=0
            stop_server || server_control_status=$?
            return "$((server_control_status == 0 ? 1 : server_control_status))"
        fi
        # Held a moment ago, and the server still runs: it holds it.
        if [ -n "$server_control_held" ]; then
            return 0
        fi
        if cat /proc/net/udp /proc/net/udp6 2>/dev/null |
            awk -v port="$server_control_port" 'substr($2, length($2) - 4) == port { found = 1 }
                                          END { exit !found }'; then
            server_control_held=1
        elif [ "$server_control_tries" -ge 50 ]; then
            echo "$1: the server did not bind UDP port $server_port" >&2
            return 1
        fi
        server_control_tries=$((server_control_tries + 1))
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
    server_control_status=0
    wait "$server_pid" 2>/dev/null || server_control_status=$?
    server_pid=''
    return "$server_control_status"
}
