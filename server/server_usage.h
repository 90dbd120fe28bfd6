// What `--help` prints for the server and its IPv6 variant, written once for
// the program and its tests: macros that make a string literal of the names
// they are given, as the program's name is known only when it is built.
#pragma once

#include "datagram_protocol.h"

// The usage of the IPv4 server run as COMMAND, whose manual page is MANUAL.
#define SERVER_USAGE(COMMAND, MANUAL)                                                              \
    "Usage: " COMMAND " [--help | --version]\n"                                                    \
    "Serves UDP port " SERVER_PORT_TEXT " on every local IPv4 address: prints each datagram it\n"  \
    "receives as a line \"server: TEXT\" and answers its sender \"" SERVICE_REPLY_TEXT "\",\n"     \
    "until a signal ends it. It takes no other arguments.\n"                                       \
    "The manual: man " MANUAL "\n"

// The usage of the IPv6 server run as COMMAND, whose IPv4 form's manual page
// is MANUAL.
#define SERVER_IPV6_USAGE(COMMAND, MANUAL)                                                         \
    "Usage: " COMMAND " [--help | --version]\n"                                                    \
    "Serves UDP port " SERVER_PORT_TEXT " on every local IPv6 address (and IPv4 ones, as the\n"    \
    "system allows): prints each datagram it receives as a line \"server: TEXT\"\n"                \
    "and answers its sender \"" SERVICE_REPLY_TEXT "\", until a signal ends it.\n"                 \
    "It takes no other arguments.\n"                                                               \
    "The manual of " MANUAL ", its IPv4 form: man " MANUAL "\n"
