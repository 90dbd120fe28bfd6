// The test's side of the network: a private network where the server's port
// is the test's alone, UDP sockets with bounded waits, and datagrams from
// any source the test names.
#pragma once

#include "harness/expected.h"
#include "harness/files.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace harness {

// Moves the calling process, and every program it starts from then on, into a
// network namespace of its own with loopback up. Must run before any thread
// starts. Returns false where namespaces are refused; the host's loopback is
// used then.
bool enterPrivateNetwork();

// Whether this process has a network namespace of its own.
bool inPrivateNetwork();

// One datagram as a socket received it.
struct Datagram {
    std::string bytes;
    std::string sourceAddress;  // numeric text, e.g. "127.0.0.1" or "::ffff:127.0.0.1"
    std::uint16_t sourcePort = 0;
};

// A UDP socket of the test's own, bound to the address and port given (port 0:
// one the system picks).
class UdpSocket {
public:
    UdpSocket(int family, const char* address, std::uint16_t port = 0);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // The socket's descriptor, for options and polling.
    int descriptor() const { return descriptor_; }
    // Sends one datagram; returns false when the system refuses it.
    bool sendTo(std::string_view bytes, const char* address, std::uint16_t port) const;
    // Fixes the peer, as nc and the client do: from then on only datagrams
    // from that address and port reach the socket.
    void connectTo(const char* address, std::uint16_t port) const;
    // Sends one datagram to the peer that connectTo fixed.
    bool send(std::string_view bytes) const;
    // The next datagram, or none within the timeout.
    std::optional<Datagram> receive(Milliseconds timeout) const;

private:
    int descriptor_ = -1;
};

// One IPv4 UDP datagram with whatever source the test says, even an address
// that is not the host's or a port that another socket holds.
struct ForgedDatagram {
    const char* sourceAddress = nullptr;  // none: the system's choice
    std::uint16_t sourcePort = 0;
    std::string_view payload{};
    const char* destination = "127.0.0.1";
    std::uint16_t destinationPort = expected::SERVER_PORT;
};

// Sends it through a raw socket; throws when the system refuses.
void sendForged(const ForgedDatagram& datagram);

// Waits until some socket in this network holds the server's UDP port in the
// family (AF_INET or AF_INET6).
bool waitForServerPort(int family, Milliseconds timeout);

// Waits until an IPv6 address just added to this network with `ip` takes
// datagrams: the system makes it local a moment after `ip` returns, and a
// datagram sent before then is lost. `interface` names the link of a
// link-local address.
bool waitUntilAddressIsLocal(const char* address, const char* interface = nullptr,
                             Milliseconds timeout = std::chrono::seconds{5});

}  // namespace harness
