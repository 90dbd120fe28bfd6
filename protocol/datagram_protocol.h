// What the server and the client agree on: the port, the addresses, the buffer
// size and the layout of every datagram they exchange; and the two habits they
// share, how a socket is opened and how a failure is said.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// Port 1234, the same for both families; sent in network byte order (0x04 0xD2).
constexpr std::uint16_t SERVER_PORT = 1234;

// The most either program takes from one datagram, the size of every receive
// buffer, and the size of every text request.
constexpr std::size_t DATAGRAM_BUFFER_SIZE = 32;

// The client talks to the server on the same host.
constexpr char SERVER_ADDRESS_IPV4[] = "127.0.0.1";
constexpr char SERVER_ADDRESS_IPV6[] = "::1";

// How long the client waits for each reply: a datagram can be lost, and a
// client that waited for ever would hang with it.
constexpr int REPLY_TIMEOUT_MS = 3000;

// The answer to every datagram: the 12 bytes of the text, without its
// terminating zero.
constexpr char serviceReply[] = "Good service";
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

// A port that belongs to a service, or to a responder like ours, never gets an
// answer: one forged datagram from it would start an exchange without end.
// Clients send from the ephemeral port the system gives them.
constexpr bool isAnswerablePort(std::uint16_t hostOrderPort)
{
    return hostOrderPort >= 1024 && hostOrderPort != SERVER_PORT;
}

// The text of a received datagram is its bytes up to the first zero byte. A
// buffer with no zero byte is all text; nothing past the buffer is read.
inline int receivedTextLength(const char (&buffer)[DATAGRAM_BUFFER_SIZE])
{
    const void* zero = std::memchr(buffer, 0, sizeof buffer);
    return static_cast<int>(zero == nullptr ? sizeof buffer
                                            : static_cast<const char*>(zero) - buffer);
}

// A datagram socket of the family, never on a standard descriptor: with
// standard output closed, socket() would hand out descriptor 1, and the lines
// meant for standard output would go to the socket.
inline int openDatagramSocket(int family)
{
    const int socketHandle = socket(family, SOCK_DGRAM, 0);
    if (socketHandle < 0 || socketHandle > STDERR_FILENO) {
        return socketHandle;
    }
    const int moved = fcntl(socketHandle, F_DUPFD, STDERR_FILENO + 1);
    const int error = errno;
    close(socketHandle);
    errno = error;
    return moved;
}

// Both programs say what they could not do in one line on standard error,
// "program: what was tried: the system's reason", and return the exit status 1.
[[gnu::format(printf, 2, 3)]] inline int reportFailure(const char* program, const char* format, ...)
{
    const int error = errno;
    char what[160];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(what, sizeof what, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "%s: %s: %s\n", program, what, std::strerror(error));
    return 1;
}
