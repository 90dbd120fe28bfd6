// What `--help` prints for the client and its IPv6 variant, written once for
// the program and its tests: macros that make a string literal of the names
// they are given, as the program's name is known only when it is built.
#pragma once

#include "datagram_protocol.h"

// The usage of the IPv4 client run as COMMAND, whose manual page is MANUAL.
#define CLIENT_USAGE(COMMAND, MANUAL)                                                              \
    "Usage: " COMMAND " [--help | --version]\n"                                                    \
    "Sends the 20-byte probe record to the server at 127.0.0.1 UDP port " SERVER_PORT_TEXT ",\n"   \
    "prints its reply as a line \"client: TEXT\", then \"stop\", and exits 0 when\n"               \
    "the reply came. It takes no other arguments.\n"                                               \
    "The manual: man " MANUAL "\n"

// The usage of the IPv6 client run as COMMAND, whose IPv4 form's manual page
// is MANUAL.
#define CLIENT_IPV6_USAGE(COMMAND, MANUAL)                                                         \
    "Usage: " COMMAND " [--help | --version]\n"                                                    \
    "Reads three words from standard input, sends each to the server at ::1\n"                     \
    "UDP port " SERVER_PORT_TEXT                                                                   \
    " and prints each reply as a line \"client: TEXT\", then \"stop\";\n"                          \
    "exits 0 when every word got its reply. It takes no other arguments.\n"                        \
    "The manual of " MANUAL ", its IPv4 form: man " MANUAL "\n"
