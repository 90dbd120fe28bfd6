# shellcheck shell=sh
# What the scripts of the project share, by sh and bash alike. Sourced.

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
