// The bytes the tests expect, written out here once, independently of the
// programs' own definitions.
#pragma once

#include <cstdint>
#include <string_view>

namespace expected {

// The server's port, 0x04 0xD2 on the wire.
constexpr std::uint16_t SERVER_PORT = 1234;

// The server's answer: the 12 bytes of the text, no terminating zero.
constexpr std::string_view REPLY = "Good service";

// The IPv4 client's request: twelve line feeds, 0x01, three zero bytes, then
// 0x11223344 in network byte order.
constexpr std::string_view PROBE{"\n\n\n\n\n\n\n\n\n\n\n\n\x01\0\0\0\x11\x22\x33\x44", 20};

// What the server prints for the probe.
constexpr std::string_view PROBE_LINE = "server: \n\n\n\n\n\n\n\n\n\n\n\n\x01\n";

// The client's whole output when its reply came, and when none did.
constexpr std::string_view PROBE_ANSWERED = "client: Good service\nstop\n";
constexpr std::string_view PROBE_UNANSWERED = "client: \nstop\n";

// The IPv6 client's whole output for three turns, every one answered, and
// none answered.
constexpr std::string_view THREE_TURNS_ANSWERED = "start\n"
                                                  "Enter text: \nclient: Good service\n"
                                                  "Enter text: \nclient: Good service\n"
                                                  "Enter text: \nclient: Good service\n"
                                                  "stop\n";
constexpr std::string_view THREE_TURNS_UNANSWERED = "start\n"
                                                    "Enter text: \nclient: \n"
                                                    "Enter text: \nclient: \n"
                                                    "Enter text: \nclient: \n"
                                                    "stop\n";

static_assert(REPLY.size() == 12);
static_assert(PROBE.size() == 20);

}  // namespace expected
