// The responder: prints every datagram it receives as one line, "server: "
// and the datagram's text, and answers its sender with the service's reply,
// from the address and port the datagram was sent to.
//
// Built as `server`, main runs the IPv4 responder; built with RUN_IPV6_VARIANT,
// as `server_ipv6`, the IPv6 one.
#include "server_ipv4_ipv6.h"
#include "command_line.h"
#include "datagram_protocol.h"
#include "datagram_socket.h"
#include "failure_limiter.h"
#include "failure_report.h"
#include "line_output.h"
#include "reply_source.h"
#include "server_usage.h"
#include "signals_and_writes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>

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

static_assert(LineOutput::LONGEST_TEXT == DATAGRAM_BUFFER_SIZE);

// A port that belongs to a service, or to a responder like ours, never gets an
// answer: one forged datagram from it would start an exchange without end.
// Clients send from the ephemeral port the system gives them.
constexpr bool isAnswerablePort(std::uint16_t hostOrderPort)
{
    return hostOrderPort >= LOWEST_ANSWERED_PORT && hostOrderPort != SERVER_PORT;
}

// A datagram that holds exactly our reply is a reply, not a request: an echo
// service, or any peer that sends our reply back, would otherwise keep an
// exchange going for ever.
bool isServiceReply(const char (&buffer)[DATAGRAM_BUFFER_SIZE], ssize_t received)
{
    return received == static_cast<ssize_t>(SERVICE_REPLY_SIZE) &&
           std::memcmp(buffer, serviceReply, SERVICE_REPLY_SIZE) == 0;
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

void fillAddressText(const sockaddr_in& sender, AddressText& text)
{
    (void)inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
}

void fillAddressText(const sockaddr_in6& sender, AddressText& text)
{
    (void)inet_ntop(AF_INET6, &sender.sin6_addr, text, sizeof text);
}

FailureLimiter::Time now()
{
    timespec time{};
    (void)clock_gettime(CLOCK_MONOTONIC, &time);
    return std::chrono::seconds{time.tv_sec} + std::chrono::nanoseconds{time.tv_nsec};
}

// Failures counted between their reports: the limiter, and what failed, as
// its count's line names it ("N more WHAT: reason").
struct CountedFailures {
    FailureLimiter limiter;
    const char* what;
};

// The entries of Serving::counted, in the order their counts are reported.
enum Counted : std::size_t { FAILED_REPLIES, FAILED_RECEIVES };

// What the serve loop keeps from one datagram to the next.
struct Serving {
    int socketHandle;
    SignalsAndWrites& signals;
    LineOutput& output;
    CountedFailures counted[2] = {{{}, "replies could not be sent"},
                                  {{}, "datagrams could not be received"}};

    // How the server's reports are written while it serves, by reportError:
    // every line held first, so that the lines of the datagrams answered
    // before a failure go out before its report, which a stopped reader may
    // hold up, and come before it in one file.
    int writeAll(int descriptor, const char* bytes, std::size_t length)
    {
        output.flush();
        return signals.writeAll(descriptor, bytes, length);
    }
};

void reportCount(Serving& serving, const CountedFailures& failures,
                 const std::optional<FailureLimiter::Count>& count)
{
    if (count) {
        reportError(serving, PROGRAM, count->lastError, "%ld more %s", count->failures,
                    failures.what);
    }
}

// Reports the counts that are due.
void reportDue(Serving& serving)
{
    const FailureLimiter::Time time = now();
    for (CountedFailures& failures : serving.counted) {
        reportCount(serving, failures, failures.limiter.takeDue(time));
    }
}

// Reports every count, due or not: for the end.
void reportAll(Serving& serving)
{
    for (CountedFailures& failures : serving.counted) {
        reportCount(serving, failures, failures.limiter.takeRest());
    }
}

// Whether some failures are counted and not yet reported.
bool hasUnreported(const Serving& serving)
{
    return std::any_of(
        std::begin(serving.counted), std::end(serving.counted),
        [](const CountedFailures& failures) { return failures.limiter.hasUnreported(); });
}

// How long until the first count falls due; none while nothing is counted.
std::optional<FailureLimiter::Time> untilDue(const Serving& serving)
{
    const FailureLimiter::Time time = now();
    std::optional<FailureLimiter::Time> first;
    for (const CountedFailures& failures : serving.counted) {
        if (const auto due = failures.limiter.untilDue(time)) {
            first = first ? std::min(*first, *due) : due;
        }
    }
    return first;
}

template <typename SenderAddress>
void noteSendFailure(Serving& serving, const SenderAddress& sender, int error)
{
    if (serving.counted[FAILED_REPLIES].limiter.note(error, now())) {
        AddressText address = {};
        fillAddressText(sender, address);
        reportError(serving, PROGRAM, error, "cannot send the reply to %s port %u", address,
                    senderPort(sender));
    }
}

// Sends the reply without waiting: a reply that the system cannot queue at
// once (a neighbour that never answers holds the send buffer) is a failed
// reply, so that no stranger's reply holds up the next client.
template <typename SenderAddress>
void sendReply(Serving& serving, SenderAddress& sender, msghdr& received)
{
    ReplyControl control{};
    iovec reply{const_cast<char*>(serviceReply), SERVICE_REPLY_SIZE};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = received.msg_namelen;
    message.msg_iov = &reply;
    message.msg_iovlen = 1;
    message.msg_controllen = fillReplySource(received, control);
    message.msg_control = message.msg_controllen > 0 ? control.bytes : nullptr;
    if (sendmsg(serving.socketHandle, &message, MSG_DONTWAIT) < 0) {
        noteSendFailure(serving, sender, errno);
    }
}

// Waits until a datagram is queued, an ending signal comes or counted
// failures fall due, with every line written first so that none waits with
// the server. False, reported, when it cannot wait.
bool waitForDatagram(Serving& serving)
{
    serving.output.flush();
    reportDue(serving);
    // A signal let through by those writes ends the server now, not after
    // the next datagram.
    if (serving.signals.noted() != 0) {
        return true;
    }
    const auto limit = untilDue(serving);
    timespec timeout{};
    if (limit) {
        timeout.tv_sec = static_cast<time_t>(limit->count() / 1000000000);
        timeout.tv_nsec = static_cast<long>(limit->count() % 1000000000);
    }
    pollfd incoming{serving.socketHandle, POLLIN, 0};
    const int ready = ppoll(&incoming, 1, limit ? &timeout : nullptr, &serving.signals.waitMask());
    if (ready < 0 && errno != EINTR) {
        reportError(serving, PROGRAM, errno, "cannot wait for a datagram on UDP port %u",
                    SERVER_PORT);
        return false;
    }
    // A signal that came with the datagram ends the server before it is
    // received.
    if (ready > 0) {
        serving.signals.takePending();
    }
    return true;
}

// A receive that fails for want of memory may work the next time: it is
// counted, and the server pauses briefly, the ending signals let through,
// rather than spin on it. The pause is a wait, and the lines held and the
// counts due are written first: the shortage may last, and end by SIGKILL.
void noteReceiveShortage(Serving& serving, int error)
{
    serving.output.flush();
    if (serving.counted[FAILED_RECEIVES].limiter.note(error, now())) {
        reportError(serving, PROGRAM, error, "cannot receive a datagram on UDP port %u",
                    SERVER_PORT);
    }
    reportDue(serving);
    const timespec pause{
        0, static_cast<long>(std::chrono::nanoseconds{RECEIVE_SHORTAGE_PAUSE}.count())};
    (void)ppoll(nullptr, 0, &pause, &serving.signals.waitMask());
}

// The one way out: writes every line held, reports what is counted, then ends
// by the ending signal that came, if one did; returns the exit status given.
int finish(Serving& serving, int status)
{
    serving.output.flush();
    reportAll(serving);
    serving.signals.endByNotedSignal();
    return status;
}

// A datagram as it is received: its sender, its first bytes and, in the
// control given, what the system says of it, in the message that receives it.
// (The control cannot be a member: its header ends in an array of no fixed
// size.)
template <typename SenderAddress>
struct Incoming {
    explicit Incoming(ReceivedControl& control)
    {
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
    }
    Incoming(const Incoming&) = delete;
    Incoming& operator=(const Incoming&) = delete;

    SenderAddress sender{};
    char buffer[DATAGRAM_BUFFER_SIZE] = {};
    iovec data{buffer, sizeof buffer};
    msghdr message{};
    ssize_t size = 0;
};

// What one receive came to.
enum class Receipt {
    Datagram,  // one to print and answer
    None,      // nothing queued: time to wait
    Retry,     // interrupted, or short of memory and counted
    Broken,    // the socket has stopped working, reported
};

// Takes the next datagram, if one is queued, and says what came of it.
template <typename SenderAddress>
Receipt receiveDatagram(Serving& serving, Incoming<SenderAddress>& incoming)
{
    // Never a blocking receive: the server waits in ppoll, where the ending
    // signals reach it.
    incoming.size = recvmsg(serving.socketHandle, &incoming.message, MSG_DONTWAIT);
    if (incoming.size >= 0) {
        return Receipt::Datagram;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
        return Receipt::None;
    }
    if (error == EINTR) {
        return Receipt::Retry;
    }
    if (error == ENOMEM || error == ENOBUFS) {
        noteReceiveShortage(serving, error);
        return Receipt::Retry;
    }
    // Any other error would come back at every receive.
    reportError(serving, PROGRAM, error, "cannot receive a datagram on UDP port %u", SERVER_PORT);
    return Receipt::Broken;
}

// Prints the datagram's line and answers its sender, if that is one to answer.
template <typename SenderAddress>
void serveDatagram(Serving& serving, Incoming<SenderAddress>& incoming)
{
    serving.output.hold(incoming.buffer, receivedTextLength(incoming.buffer));
    // A signal let through while the line was written ends the server
    // before it answers anything more.
    if (serving.signals.noted() != 0) {
        return;
    }
    if (isAnswerablePort(senderPort(incoming.sender)) &&
        !isServiceReply(incoming.buffer, incoming.size)) {
        sendReply(serving, incoming.sender, incoming.message);
    }
}

// Receives, prints and answers one datagram at a time, until an ending signal
// comes or the socket stops working; returns the exit status.
template <typename SenderAddress>
int serveDatagrams(int socketHandle)
{
    SignalsAndWrites signals;
    if (!signals.hold()) {
        return reportFailure(PROGRAM, errno, "cannot set up the ending signals");
    }
    if (!ignoreWriteSignals()) {
        return reportFailure(PROGRAM, errno, "cannot set up standard output");
    }
    LineOutput output(STDOUT_FILENO, signals, PROGRAM);
    Serving serving{socketHandle, signals, output};
    for (;;) {
        if (const int signal = serving.signals.noted(); signal != 0) {
            return finish(serving, 128 + signal);
        }
        ReceivedControl control{};
        Incoming<SenderAddress> incoming(control);
        switch (receiveDatagram(serving, incoming)) {
        case Receipt::Datagram:
            serveDatagram(serving, incoming);
            break;
        case Receipt::None:
            if (!waitForDatagram(serving)) {
                return finish(serving, 1);
            }
            continue;  // the wait has reported what was due
        case Receipt::Retry:
            break;
        case Receipt::Broken:
            return finish(serving, 1);
        }
        // Counted failures are due within a second even under a flood; the
        // clock is read only while there are some.
        if (hasUnreported(serving)) {
            reportDue(serving);
        }
    }
}

// How the server's failures name its socket: "cannot create SOCKET",
// "cannot bind PORT NUMBER".
struct SocketNames {
    const char* socket;
    const char* port;
};

// Opens a socket of the family, bound to the local address, and serves on
// it; returns only when it cannot serve, with the exit status.
template <typename LocalAddress>
int serveOn(int family, const LocalAddress& local, const SocketNames& names)
{
    const int socketHandle = openDatagramSocket(family);
    if (socketHandle < 0) {
        return reportFailure(PROGRAM, errno, "cannot create %s", names.socket);
    }
    // Asked before the bind, so that no datagram comes without its
    // destination.
    if (!askForDestinations(socketHandle, family)) {
        return reportFailure(PROGRAM, errno, "cannot ask for the destination of datagrams");
    }
    if (bind(socketHandle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return reportFailure(PROGRAM, errno, "cannot bind %s %u", names.port, SERVER_PORT);
    }
    return serveDatagrams<LocalAddress>(socketHandle);
}

// Serves on the server's UDP port of every local IPv4 address; returns only
// when it cannot serve, with the exit status.
[[maybe_unused]] int socketIPv4()
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(SERVER_PORT);
    return serveOn(AF_INET, local, {"a UDP socket", "UDP port"});
}

// Serves on the server's UDP port of every local IPv6 address and, under the
// system's default, of every IPv4 address too, whose senders it sees as
// IPv4-mapped addresses; returns only when it cannot serve.
[[maybe_unused]] int socketIPv6()
{
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    local.sin6_port = htons(SERVER_PORT);
    return serveOn(AF_INET6, local, {"an IPv6 UDP socket", "IPv6 UDP port"});
}

}  // namespace

int main(int argc, char* argv[])
{
#ifdef RUN_IPV6_VARIANT
    constexpr char USAGE[] = SERVER_IPV6_USAGE(PROGRAM_COMMAND, PROGRAM_MANUAL);
#else
    constexpr char USAGE[] = SERVER_USAGE(PROGRAM_COMMAND, PROGRAM_MANUAL);
#endif
    if (const auto status =
            answerCommandLine(argc, argv, {PROGRAM_COMMAND, PROGRAM_VERSION, USAGE})) {
        return *status;
    }
#ifdef RUN_IPV6_VARIANT
    return socketIPv6();
#else
    return socketIPv4();
#endif
}
