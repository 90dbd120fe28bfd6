// The wire format that the server and the client agree on: the port, the
// buffer size, the three datagrams and how received bytes are read as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The server's port, the same for both families; sent in network byte order.
// Named here alone: the programs' texts take its digits from here, and the
// build and the scripts read this line for the manual pages, the unit and
// the exchanges they run.
#define SERVER_PORT_NUMBER 1234
constexpr std::uint16_t SERVER_PORT = SERVER_PORT_NUMBER;
// The port's digits as a string literal, for the texts that name it: a
// macro's value quoted takes a macro of its own to be expanded first.
#define PROTOCOL_QUOTED(digits) #digits
#define PROTOCOL_DIGITS(number) PROTOCOL_QUOTED(number)
#define SERVER_PORT_TEXT PROTOCOL_DIGITS(SERVER_PORT_NUMBER)

// The most either program takes from one datagram, the size of every receive
// buffer, and the size of every text request.
constexpr std::size_t DATAGRAM_BUFFER_SIZE = 32;

// The answer to every datagram: the 12 bytes of the text, without its
// terminating zero. Named here alone, as the port is; SERVICE_REPLY_TEXT is
// the string literal, for texts that quote it.
#define SERVICE_REPLY_TEXT "Good service"
constexpr char serviceReply[] = SERVICE_REPLY_TEXT;
constexpr std::size_t SERVICE_REPLY_SIZE = sizeof serviceReply - 1;
static_assert(SERVICE_REPLY_SIZE == 12);
static_assert(SERVICE_REPLY_SIZE < DATAGRAM_BUFFER_SIZE);

// The IPv4 client's one request. Read as text it is twelve line feeds and the
// byte 0x01: the first zero byte, in `reserved`, ends it.
struct probeRecord {
    unsigned char pattern[12];
    unsigned char flag;
    unsigned char reserved[3];
    std::uint32_t value;  // network byte order
};
static_assert(sizeof(probeRecord) == 20);
static_assert(offsetof(probeRecord, pattern) == 0);
static_assert(offsetof(probeRecord, flag) == 12);
static_assert(offsetof(probeRecord, reserved) == 13);
static_assert(offsetof(probeRecord, value) == 16);

constexpr unsigned char PROBE_PATTERN_BYTE = 0x0A;
constexpr unsigned char PROBE_FLAG = 0x01;
constexpr std::uint32_t PROBE_VALUE = 0x11223344;

// The IPv6 client's request: one word of at most 31 bytes, zero-filled to the
// end. All 32 bytes are sent whatever the word's length.
struct textDatagram {
    char word[DATAGRAM_BUFFER_SIZE];
};
static_assert(sizeof(textDatagram) == DATAGRAM_BUFFER_SIZE);

// The text of a received datagram is its bytes up to the first zero byte. A
// buffer with no zero byte is all text; nothing past the buffer is read.
inline std::size_t receivedTextLength(const char (&buffer)[DATAGRAM_BUFFER_SIZE])
{
    const void* zero = std::memchr(buffer, 0, sizeof buffer);
    return zero == nullptr ? sizeof buffer
                           : static_cast<std::size_t>(static_cast<const char*>(zero) - buffer);
}
