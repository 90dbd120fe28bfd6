// The responder: prints every datagram it receives as one line, "server: "
// and the datagram's text, and answers its sender with "Good service".
//
// Built as `server`, main runs the IPv4 responder; built with RUN_IPV6_VARIANT,
// as `server_ipv6`, it runs the IPv6 one, which also answers IPv4 senders
// through IPv4-mapped addresses.
#include "datagram_protocol.h"

#include <cerrno>
#include <cstdio>

#include <stdio_ext.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace {

constexpr char PROGRAM[] = "server";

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

// Output that cannot be written is said once; the server goes on answering.
void checkOutput(bool written, bool& failureReported)
{
    if (!written && !failureReported) {
        failureReported = true;
        reportFailure(PROGRAM, "cannot write standard output");
    }
}

// Receives, prints and answers one datagram at a time, for as long as the
// socket works; returns the exit status when it no longer does.
template <typename SenderAddress>
int serveDatagrams(int socketHandle)
{
    // Standard output stays buffered, so that under load lines go out in
    // blocks; it is flushed whenever the server is about to wait, because the
    // server only ever ends from outside and would lose what it holds back.
    bool linesHeldBack = false;
    bool outputFailureReported = false;
    for (;;) {
        SenderAddress sender{};
        socklen_t senderLength = sizeof sender;
        char buffer[DATAGRAM_BUFFER_SIZE] = {};
        const ssize_t received =
            recvfrom(socketHandle, buffer, sizeof buffer, linesHeldBack ? MSG_DONTWAIT : 0,
                     reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                if (linesHeldBack) {
                    checkOutput(std::fflush(stdout) == 0, outputFailureReported);
                }
                linesHeldBack = false;
                continue;
            }
            if (error == EINTR) {
                continue;
            }
            // A shortage of memory passes; any other error would come back at
            // every receive, and a server that spun on it would serve no one.
            reportFailure(PROGRAM, "cannot receive a datagram on UDP port %u", SERVER_PORT);
            if (error == ENOMEM || error == ENOBUFS) {
                continue;
            }
            return 1;
        }

        checkOutput(std::printf("server: %.*s\n", receivedTextLength(buffer), buffer) >= 0,
                    outputFailureReported);
        // On a terminal the line is already out, and so is a block that just
        // filled the buffer: only lines still held back need the look for a
        // queued datagram.
        linesHeldBack = __fpending(stdout) > 0;

        if (!isAnswerablePort(senderPort(sender))) {
            continue;
        }
        while (sendto(socketHandle, serviceReply, SERVICE_REPLY_SIZE, 0,
                      reinterpret_cast<const sockaddr*>(&sender), senderLength) < 0) {
            if (errno != EINTR) {
                const int error = errno;
                AddressText text = {};
                senderAddress(sender, text);
                errno = error;
                reportFailure(PROGRAM, "cannot send the reply to %s port %u", text,
                              senderPort(sender));
                break;
            }
        }
    }
}

// Serves on UDP port 1234 of every local IPv4 address; returns only when it
// cannot serve, with the exit status.
[[maybe_unused]] int socketIPv4()
{
    const int socketHandle = openDatagramSocket(AF_INET);
    if (socketHandle < 0) {
        return reportFailure(PROGRAM, "cannot create a UDP socket");
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(SERVER_PORT);
    if (bind(socketHandle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return reportFailure(PROGRAM, "cannot bind UDP port %u", SERVER_PORT);
    }
    return serveDatagrams<sockaddr_in>(socketHandle);
}

// Serves on UDP port 1234 of every local IPv6 address and, under the system's
// default, of every IPv4 address too; returns only when it cannot serve.
[[maybe_unused]] int socketIPv6()
{
    const int socketHandle = openDatagramSocket(AF_INET6);
    if (socketHandle < 0) {
        return reportFailure(PROGRAM, "cannot create an IPv6 UDP socket");
    }
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    local.sin6_port = htons(SERVER_PORT);
    if (bind(socketHandle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return reportFailure(PROGRAM, "cannot bind IPv6 UDP port %u", SERVER_PORT);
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
