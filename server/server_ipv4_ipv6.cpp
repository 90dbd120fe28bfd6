// The responder: prints every datagram it receives as one line, "server: "
// and the datagram's text, and answers its sender with "Good service", from
// the address and port the datagram was sent to.
//
// Built as `server`, main runs the IPv4 responder; built with RUN_IPV6_VARIANT,
// as `server_ipv6`, the IPv6 one.
#include "datagram_protocol.h"
#include "datagram_socket.h"
#include "failure_report.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr char PROGRAM[] = "server";

// A port that belongs to a service, or to a responder like ours, never gets an
// answer: one forged datagram from it would start an exchange without end.
// Clients send from the ephemeral port the system gives them.
constexpr bool isAnswerablePort(std::uint16_t hostOrderPort)
{
    return hostOrderPort >= 1024 && hostOrderPort != SERVER_PORT;
}

// A datagram that holds exactly our reply is a reply, not a request: an echo
// service, or any peer that sends our reply back, would otherwise keep an
// exchange going for ever.
bool isServiceReply(const char (&buffer)[DATAGRAM_BUFFER_SIZE], ssize_t received)
{
    return received == static_cast<ssize_t>(SERVICE_REPLY_SIZE) &&
           std::memcmp(buffer, serviceReply, SERVICE_REPLY_SIZE) == 0;
}

// The signal that ends the server, once SIGTERM, SIGINT or SIGHUP has come;
// 0 until then. The program's one global: a signal handler reaches nothing
// else.
volatile std::sig_atomic_t endingSignal = 0;

void noteEndingSignal(int signal)
{
    endingSignal = signal;
}

constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The ending signals are held while the server works, so that no receive or
// send is ever cut short, and let through only where it may wait: in ppoll for
// a datagram, and in a write that its reader holds up. Their handler only
// notes the signal; the loop then writes what it holds and ends by that
// signal, so that no printed line is lost. A signal that
// the server was started with ignored (nohup, a background job) stays ignored.
// A reader that has gone away gives a write error instead of SIGPIPE. Fills
// `waitMask` with the mask to wait under.
bool holdEndingSignals(sigset_t& waitMask)
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : ENDING_SIGNALS) {
        sigaddset(&held, signal);
    }
    if (sigprocmask(SIG_BLOCK, &held, &waitMask) != 0) {
        return false;
    }
    struct sigaction note {};
    note.sa_handler = noteEndingSignal;
    note.sa_mask = held;
    for (const int signal : ENDING_SIGNALS) {
        sigdelset(&waitMask, signal);
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) != 0 ||
            (inherited.sa_handler != SIG_IGN && sigaction(signal, &note, nullptr) != 0)) {
            return false;
        }
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

// From here on an ending signal ends the server at once, by its default
// action: a second one while the server writes out what it holds, and the one
// it raises once that is done.
void releaseEndingSignals()
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigset_t released;
    sigemptyset(&released);
    for (const int signal : ENDING_SIGNALS) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == noteEndingSignal) {
            sigaction(signal, &byDefault, nullptr);
        }
        sigaddset(&released, signal);
    }
    sigprocmask(SIG_UNBLOCK, &released, nullptr);
}

constexpr char LINE_PREFIX[] = "server: ";
constexpr std::size_t LONGEST_LINE = sizeof LINE_PREFIX - 1 + DATAGRAM_BUFFER_SIZE + 1;

// Standard output, in blocks. The server holds its lines itself rather than in
// the C library's stream: a stream that fails to write (a non-blocking pipe
// that is full, a write cut short) drops what it holds, and cannot tell what
// was written.
struct LineOutput {
    char bytes[4096];
    std::size_t length;
    bool eachLineAtOnce;  // a terminal: each line shows as it is printed
    bool failureReported;
};
static_assert(sizeof(LineOutput::bytes) >= LONGEST_LINE);

// Writes every line held. A write may wait for the reader, so the ending
// signals are let through while it runs; a non-blocking output that is full is
// waited for in ppoll. Output that cannot be written is said once; its lines
// are dropped, and the server goes on answering.
void writeHeld(LineOutput& output, const sigset_t& waitMask)
{
    // Once a signal has come, a second one ends the server at once, should
    // the reader hold up the rest. The signal is only ever noted here or in
    // the wait for a datagram, after which the loop releases it.
    bool released = endingSignal != 0;
    std::size_t written = 0;
    while (written < output.length) {
        sigset_t workMask;
        sigprocmask(SIG_SETMASK, &waitMask, &workMask);
        const ssize_t count = write(STDOUT_FILENO, output.bytes + written, output.length - written);
        const int error = errno;
        sigprocmask(SIG_SETMASK, &workMask, nullptr);
        if (count >= 0) {
            written += static_cast<std::size_t>(count);
        } else if (error == EAGAIN || error == EWOULDBLOCK) {
            pollfd room{STDOUT_FILENO, POLLOUT, 0};
            ppoll(&room, 1, nullptr, &waitMask);
        } else if (error != EINTR) {
            if (!output.failureReported) {
                output.failureReported = true;
                reportFailure(PROGRAM, error, "cannot write standard output");
            }
            break;
        }
        if (!released && endingSignal != 0) {
            releaseEndingSignals();
            released = true;
        }
    }
    output.length = 0;
}

void printLine(LineOutput& output, const char (&buffer)[DATAGRAM_BUFFER_SIZE],
               const sigset_t& waitMask)
{
    const std::size_t textLength = receivedTextLength(buffer);
    if (output.length + LONGEST_LINE > sizeof output.bytes) {
        writeHeld(output, waitMask);
    }
    char* line = output.bytes + output.length;
    std::memcpy(line, LINE_PREFIX, sizeof LINE_PREFIX - 1);
    std::memcpy(line + sizeof LINE_PREFIX - 1, buffer, textLength);
    line[sizeof LINE_PREFIX - 1 + textLength] = '\n';
    output.length += sizeof LINE_PREFIX - 1 + textLength + 1;
    if (output.eachLineAtOnce) {
        writeHeld(output, waitMask);
    }
}

std::uint16_t senderPort(const sockaddr_in& sender)
{
    return ntohs(sender.sin_port);
}

std::uint16_t senderPort(const sockaddr_in6& sender)
{
    return ntohs(sender.sin6_port);
}

using AddressText = char[INET6_ADDRSTRLEN];

void senderAddress(const sockaddr_in& sender, AddressText& text)
{
    inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
}

void senderAddress(const sockaddr_in6& sender, AddressText& text)
{
    inet_ntop(AF_INET6, &sender.sin6_addr, text, sizeof text);
}

// Replies that could not be sent. Anyone can forge datagrams whose reply
// fails, so only the first of a burst is said at once; the rest are counted
// and said in one line at most once a second.
struct SendFailures {
    long uncounted;  // failures not yet said
    int lastError;
    long long quietUntil;  // no line about them before this moment
};

constexpr long long NANOSECONDS_PER_SECOND = 1000000000;

// Now, on the monotonic clock, in nanoseconds.
long long now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return time.tv_sec * NANOSECONDS_PER_SECOND + time.tv_nsec;
}

// Says the failures counted so far, once the quiet second has passed, or
// whenever `atEnd`.
void sayCountedFailures(SendFailures& failures, bool atEnd)
{
    if (failures.uncounted == 0) {
        return;
    }
    const long long time = now();
    if (!atEnd && time < failures.quietUntil) {
        return;
    }
    std::fprintf(stderr, "%s: %ld more replies could not be sent: %s\n", PROGRAM,
                 failures.uncounted, std::strerror(failures.lastError));
    failures.uncounted = 0;
    failures.quietUntil = time + NANOSECONDS_PER_SECOND;
}

template <typename SenderAddress>
void noteSendFailure(SendFailures& failures, const SenderAddress& sender, int error)
{
    failures.lastError = error;
    const long long time = now();
    if (failures.uncounted == 0 && time >= failures.quietUntil) {
        AddressText address = {};
        senderAddress(sender, address);
        reportFailure(PROGRAM, error, "cannot send the reply to %s port %u", address,
                      senderPort(sender));
        failures.quietUntil = time + NANOSECONDS_PER_SECOND;
        return;
    }
    ++failures.uncounted;
    sayCountedFailures(failures, false);
}

// How long the server may wait for a datagram: for ever, unless failures are
// counted, which are said once the quiet second is over.
const timespec* waitLimit(const SendFailures& failures, timespec& limit)
{
    if (failures.uncounted == 0) {
        return nullptr;
    }
    const long long left = failures.quietUntil - now();
    limit = left > 0 ? timespec{static_cast<time_t>(left / NANOSECONDS_PER_SECOND),
                                static_cast<long>(left % NANOSECONDS_PER_SECOND)}
                     : timespec{};
    return &limit;
}

// Room for what the system says of a received datagram's destination: an IPv4
// datagram on the IPv6 socket comes with both kinds.
union ReceivedControl {
    cmsghdr header;
    unsigned char bytes[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
};

union ReplyControl {
    cmsghdr header;
    unsigned char bytes[CMSG_SPACE(sizeof(in6_pktinfo))];
};

template <typename Source>
socklen_t setReplySource(ReplyControl& control, int level, int type, const Source& source)
{
    control.header.cmsg_level = level;
    control.header.cmsg_type = type;
    control.header.cmsg_len = CMSG_LEN(sizeof source);
    std::memcpy(CMSG_DATA(&control.header), &source, sizeof source);
    // Not CMSG_SPACE: without the padding of the last message the IPv6 one
    // still fits the buffer that the system keeps on its stack, instead of
    // one it allocates for every reply.
    return CMSG_LEN(sizeof source);
}

// The control message that makes the reply leave from the local address that
// the datagram was sent to: without it the system picks a source of its own,
// which a client that sent to another of the host's addresses drops. The route
// to the sender stays the system's choice. IP_PKTINFO gives the local address
// that the system matched, which for a broadcast is the interface's own;
// IPV6_PKTINFO gives the destination itself, and a multicast group cannot be a
// source, so for one the system chooses. Returns the control's length, 0 for
// none.
socklen_t replySource(msghdr& received, ReplyControl& control)
{
    socklen_t length = 0;
    for (cmsghdr* part = CMSG_FIRSTHDR(&received); part != nullptr;
         part = CMSG_NXTHDR(&received, part)) {
        if (part->cmsg_level == IPPROTO_IP && part->cmsg_type == IP_PKTINFO) {
            in_pktinfo destination{};
            std::memcpy(&destination, CMSG_DATA(part), sizeof destination);
            in_pktinfo source{};
            source.ipi_spec_dst = destination.ipi_spec_dst;
            return setReplySource(control, IPPROTO_IP, IP_PKTINFO, source);
        }
        if (part->cmsg_level == IPPROTO_IPV6 && part->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo destination{};
            std::memcpy(&destination, CMSG_DATA(part), sizeof destination);
            if (!IN6_IS_ADDR_MULTICAST(&destination.ipi6_addr)) {
                in6_pktinfo source{};
                source.ipi6_addr = destination.ipi6_addr;
                length = setReplySource(control, IPPROTO_IPV6, IPV6_PKTINFO, source);
            }
        }
    }
    return length;
}

template <typename SenderAddress>
void sendReply(int socketHandle, SenderAddress& sender, msghdr& received, SendFailures& failures)
{
    ReplyControl control{};
    iovec reply{const_cast<char*>(serviceReply), SERVICE_REPLY_SIZE};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = received.msg_namelen;
    message.msg_iov = &reply;
    message.msg_iovlen = 1;
    message.msg_controllen = replySource(received, control);
    message.msg_control = message.msg_controllen > 0 ? control.bytes : nullptr;
    while (sendmsg(socketHandle, &message, 0) < 0) {
        if (errno != EINTR) {
            noteSendFailure(failures, sender, errno);
            return;
        }
    }
}

// Writes what is held and ends the server by the signal that came.
int endServing(LineOutput& output, SendFailures& failures, const sigset_t& waitMask)
{
    releaseEndingSignals();
    writeHeld(output, waitMask);
    sayCountedFailures(failures, true);
    const int signal = endingSignal;
    std::raise(signal);
    return 128 + signal;
}

// Receives, prints and answers one datagram at a time, until an ending signal
// comes or the socket stops working; returns the exit status.
template <typename SenderAddress>
int serveDatagrams(int socketHandle)
{
    sigset_t waitMask;
    if (!holdEndingSignals(waitMask)) {
        return reportFailure(PROGRAM, errno, "cannot set up the ending signals");
    }
    // Under load the lines go out in blocks; whenever the server is about to
    // wait, it writes every line it holds first, so that none waits with it.
    LineOutput output{};
    output.eachLineAtOnce = isatty(STDOUT_FILENO) == 1;
    SendFailures failures{};
    for (;;) {
        if (endingSignal != 0) {
            return endServing(output, failures, waitMask);
        }
        SenderAddress sender{};
        char buffer[DATAGRAM_BUFFER_SIZE] = {};
        ReceivedControl control{};
        iovec data{buffer, sizeof buffer};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
        // Never a blocking receive: the server waits in ppoll, where the
        // ending signals reach it.
        const ssize_t received = recvmsg(socketHandle, &message, MSG_DONTWAIT);
        if (received < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                writeHeld(output, waitMask);
                // A signal that came during the write ends the server now,
                // not after the next datagram.
                if (endingSignal != 0) {
                    continue;
                }
                sayCountedFailures(failures, false);
                timespec limit{};
                pollfd incoming{socketHandle, POLLIN, 0};
                ppoll(&incoming, 1, waitLimit(failures, limit), &waitMask);
                continue;
            }
            if (error == EINTR) {
                continue;
            }
            // A shortage of memory passes; any other error would come back at
            // every receive, and a server that spun on it would serve no one.
            reportFailure(PROGRAM, error, "cannot receive a datagram on UDP port %u", SERVER_PORT);
            if (error == ENOMEM || error == ENOBUFS) {
                continue;
            }
            writeHeld(output, waitMask);
            return 1;
        }

        printLine(output, buffer, waitMask);
        if (isAnswerablePort(senderPort(sender)) && !isServiceReply(buffer, received)) {
            sendReply(socketHandle, sender, message, failures);
        }
    }
}

// Asks the system to tell, with each datagram, the local address it was sent
// to, so that the reply can leave from it.
bool askForDestinations(int socketHandle, int family)
{
    const int on = 1;
    if (setsockopt(socketHandle, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        return false;
    }
    return family == AF_INET ||
           setsockopt(socketHandle, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0;
}

// Serves on UDP port 1234 of every local IPv4 address; returns only when it
// cannot serve, with the exit status.
[[maybe_unused]] int socketIPv4()
{
    const int socketHandle = openDatagramSocket(AF_INET);
    if (socketHandle < 0) {
        return reportFailure(PROGRAM, errno, "cannot create a UDP socket");
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(SERVER_PORT);
    if (bind(socketHandle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return reportFailure(PROGRAM, errno, "cannot bind UDP port %u", SERVER_PORT);
    }
    if (!askForDestinations(socketHandle, AF_INET)) {
        return reportFailure(PROGRAM, errno, "cannot ask for the destination of datagrams");
    }
    return serveDatagrams<sockaddr_in>(socketHandle);
}

// Serves on UDP port 1234 of every local IPv6 address and, under the system's
// default, of every IPv4 address too, whose senders it sees as IPv4-mapped
// addresses; returns only when it cannot serve.
[[maybe_unused]] int socketIPv6()
{
    const int socketHandle = openDatagramSocket(AF_INET6);
    if (socketHandle < 0) {
        return reportFailure(PROGRAM, errno, "cannot create an IPv6 UDP socket");
    }
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    local.sin6_port = htons(SERVER_PORT);
    if (bind(socketHandle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return reportFailure(PROGRAM, errno, "cannot bind IPv6 UDP port %u", SERVER_PORT);
    }
    if (!askForDestinations(socketHandle, AF_INET6)) {
        return reportFailure(PROGRAM, errno, "cannot ask for the destination of datagrams");
    }
    return serveDatagrams<sockaddr_in6>(socketHandle);
}

}  // namespace

int main()
{
#ifdef RUN_IPV6_VARIANT
    return socketIPv6();
#else
    return socketIPv4();
#endif
}
