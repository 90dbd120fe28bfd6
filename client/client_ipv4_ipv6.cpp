// The client. Over IPv4 it sends the 20-byte probe record to the server on
// this host and prints the reply; over IPv6 it reads three words from standard
// input, sends each in a 32-byte datagram and prints each reply.
//
// Built as `client`, main runs the IPv4 exchange; built with RUN_IPV6_VARIANT,
// as `client_ipv6`, it runs the IPv6 one.
#include "client_ipv4_ipv6.h"
#include "client_usage.h"
#include "command_line.h"
#include "datagram_protocol.h"
#include "datagram_socket.h"
#include "failure_report.h"
#include "terminal_rows.h"
#include "visible_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

// Every report on standard error begins with it.
constexpr char PROGRAM[] = PROGRAM_COMMAND;

// The client talks to the server on the same host.
constexpr char SERVER_ADDRESS_IPV4[] = "127.0.0.1";
constexpr char SERVER_ADDRESS_IPV6[] = "::1";

// CLOCK_MONOTONIC is always there on Linux, and clock_gettime fails only for
// a clock that the system lacks: its result is not checked.
timespec monotonicNow()
{
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

int millisecondsSince(const timespec& start)
{
    const timespec now = monotonicNow();
    return static_cast<int>((now.tv_sec - start.tv_sec) * 1000 +
                            (now.tv_nsec - start.tv_nsec) / 1000000);
}

// Nothing that a close could lose was written through a datagram socket, and
// the client is done with it either way: a failed close changes nothing.
void closeSocket(int socketHandle)
{
    (void)close(socketHandle);
}

// A socket connected to the server, so that only the server's datagrams reach
// it; -1, said on standard error, when there is none.
template <typename ServerAddress>
int connectedSocket(const ServerAddress& server, const char* serverText)
{
    const auto* address = reinterpret_cast<const sockaddr*>(&server);
    const int socketHandle = openDatagramSocket(address->sa_family);
    if (socketHandle < 0) {
        reportFailure(PROGRAM, errno, "cannot create a UDP socket for %s", serverText);
        return -1;
    }
    if (connect(socketHandle, address, sizeof server) != 0) {
        reportFailure(PROGRAM, errno, "cannot connect to %s port %u", serverText, SERVER_PORT);
        closeSocket(socketHandle);
        return -1;
    }
    return socketHandle;
}

// One turn: sends the request and takes the first 32 bytes of the reply into
// the buffer. A datagram can be lost, so the wait is bounded; a turn that gets
// no reply says why on standard error and returns false.
bool exchangeDatagram(int socketHandle, const void* request, std::size_t requestSize,
                      char (&reply)[DATAGRAM_BUFFER_SIZE], const char* serverText)
{
    if (write(socketHandle, request, requestSize) != static_cast<ssize_t>(requestSize)) {
        reportFailure(PROGRAM, errno, "cannot send to %s port %u", serverText, SERVER_PORT);
        return false;
    }
    const timespec start = monotonicNow();
    int remaining = REPLY_TIMEOUT_MS;
    do {
        pollfd waiting{socketHandle, POLLIN, 0};
        const int ready = poll(&waiting, 1, remaining);
        if (ready > 0) {
            // Not a plain read: a datagram announced but then dropped (a bad
            // checksum) would leave it blocked past the bound.
            if (recv(socketHandle, reply, sizeof reply, MSG_DONTWAIT) >= 0) {
                return true;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                reportFailure(PROGRAM, errno, "cannot receive from %s port %u", serverText,
                              SERVER_PORT);
                return false;
            }
        } else if (ready < 0 && errno != EINTR) {
            reportFailure(PROGRAM, errno, "cannot wait for a reply from %s port %u", serverText,
                          SERVER_PORT);
            return false;
        }
        remaining = REPLY_TIMEOUT_MS - millisecondsSince(start);
    } while (remaining > 0);
    reportFailure(PROGRAM, 0, "no reply from %s port %u within %d s", serverText, SERVER_PORT,
                  REPLY_TIMEOUT_MS / 1000);
    return false;
}

// The reply's line. The reply comes from whoever holds the port, so on a
// terminal its text is made visible, the line broken into the rows the
// terminal has; a file or a pipe gets its bytes as they came.
void printReply(const char (&reply)[DATAGRAM_BUFFER_SIZE])
{
    constexpr char PREFIX[] = "client: ";
    constexpr std::size_t PREFIX_SIZE = sizeof PREFIX - 1;
    const std::size_t length = receivedTextLength(reply);
    if (isatty(STDOUT_FILENO) != 1) {
        std::printf("%s%.*s\n", PREFIX, static_cast<int>(length), reply);
        return;
    }
    char shown[visibleRowsSize(DATAGRAM_BUFFER_SIZE, PREFIX_SIZE)];
    const std::size_t size =
        VisibleText{}.fill(reply, length, terminalRows(STDOUT_FILENO, PREFIX_SIZE), shown);
    std::printf("%s%.*s\n", PREFIX, static_cast<int>(size), shown);
}

// Reads one word into the request. At most 31 bytes are kept, so the last
// byte stays zero; the rest of a longer word is skipped, so that each turn
// takes one word. At the end of input the request stays all zero. Returns 0,
// or the error number when standard input could not be read, which is not its
// end: the request then stays all zero too.
int readWord(textDatagram& request)
{
    static_assert(sizeof request.word == 32, "the conversion keeps 31 bytes and a zero");
    if (std::scanf("%31s", request.word) == 1 && std::scanf("%*[^ \t\n\v\f\r]") != EOF) {
        return 0;
    }
    if (std::ferror(stdin) == 0) {
        return 0;
    }
    const int error = errno;
    std::memset(request.word, 0, sizeof request.word);
    return error;
}

// The end of an exchange: its socket closed, if it had one, and the last line.
void endExchange(int socketHandle)
{
    if (socketHandle >= 0) {
        closeSocket(socketHandle);
    }
    std::puts("stop");
}

// The probe exchange: the exit status, 0 when the reply came.
[[maybe_unused]] int socketIPv4()
{
    sockaddr_in server{};
    server.sin_family = AF_INET;
    // The address is a constant of this file, held as text for the messages;
    // it always reads as one, so the result is not checked.
    (void)inet_pton(AF_INET, SERVER_ADDRESS_IPV4, &server.sin_addr);
    server.sin_port = htons(SERVER_PORT);
    const int socketHandle = connectedSocket(server, SERVER_ADDRESS_IPV4);

    probeRecord probe{};
    std::memset(probe.pattern, PROBE_PATTERN_BYTE, sizeof probe.pattern);
    probe.flag = PROBE_FLAG;
    probe.value = htonl(PROBE_VALUE);
    char reply[DATAGRAM_BUFFER_SIZE] = {};
    const bool answered = socketHandle >= 0 && exchangeDatagram(socketHandle, &probe, sizeof probe,
                                                                reply, SERVER_ADDRESS_IPV4);
    printReply(reply);
    endExchange(socketHandle);
    return answered ? 0 : 1;
}

// The interactive exchange, three turns of one word each: the exit status, 0
// when every turn got its reply and standard input could be read.
[[maybe_unused]] int socketIPv6()
{
    sockaddr_in6 server{};
    server.sin6_family = AF_INET6;
    server.sin6_port = htons(SERVER_PORT);
    // As for IPv4: a constant that always reads as an address.
    (void)inet_pton(AF_INET6, SERVER_ADDRESS_IPV6, &server.sin6_addr);
    const int socketHandle = connectedSocket(server, SERVER_ADDRESS_IPV6);

    bool everyTurnAnswered = socketHandle >= 0;
    bool inputFailed = false;
    std::puts("start");
    for (std::int32_t turn = 0; turn < 3; ++turn) {
        textDatagram request{};
        char reply[DATAGRAM_BUFFER_SIZE] = {};
        std::puts("Enter text: ");
        // After a read error the remaining turns send no word, as at the end
        // of input; the error is said once.
        if (!inputFailed) {
            if (const int error = readWord(request); error != 0) {
                inputFailed = true;
                reportFailure(PROGRAM, error, "cannot read standard input");
            }
        }
        if (socketHandle >= 0 &&
            !exchangeDatagram(socketHandle, &request, sizeof request, reply, SERVER_ADDRESS_IPV6)) {
            everyTurnAnswered = false;
        }
        printReply(reply);
    }
    endExchange(socketHandle);
    return everyTurnAnswered && !inputFailed ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
#ifdef RUN_IPV6_VARIANT
    constexpr char USAGE[] = CLIENT_IPV6_USAGE(PROGRAM_COMMAND, PROGRAM_MANUAL);
#else
    constexpr char USAGE[] = CLIENT_USAGE(PROGRAM_COMMAND, PROGRAM_MANUAL);
#endif
    if (const auto status =
            answerCommandLine(argc, argv, {PROGRAM_COMMAND, PROGRAM_VERSION, USAGE})) {
        return *status;
    }
#ifdef RUN_IPV6_VARIANT
    int status = socketIPv6();
#else
    int status = socketIPv4();
#endif
    // The lines are what the client is run for: when they could not be
    // written, it has failed, whatever the exchange did.
    const bool outputFailed = std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0 || outputFailed) {
        status = reportFailure(PROGRAM, errno, "cannot write standard output");
    }
    return status;
}
