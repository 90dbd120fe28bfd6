/*
 * Moves the test process into its own network namespace and gives it ways to exchange UDP
 * datagrams there and to wait until a port or an address is ready. enterPrivateNetwork records its
 * outcome in one process-wide flag that inPrivateNetwork reads, so it has to run first. UdpSocket
 * and sendForged both turn address text into socket addresses through fillAddress, while
 * waitUntilAddressIsLocal builds its own because it also needs a scope. Malformed address text
 * throws; expired waits return false or an empty optional.
 */
#include "harness/network.h"

#include "harness/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace harness {

namespace {

// The text goes out in a single write because the kernel takes an id map in one piece; a short
// write counts as failure.
bool writeProcFile(const char* path, const std::string& text)
{
    const int file = open(path, O_WRONLY);
    if (file < 0) {
        return false;
    }
    const bool written = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(file);
    return written;
}

// Returns the size of the family's own structure, the length that bind, connect and sendto expect,
// not that of sockaddr_storage. Any family but AF_INET is treated as IPv6. Only numeric text is
// accepted; no name is looked up.
socklen_t fillAddress(int family, const char* text, std::uint16_t port, sockaddr_storage& address)
{
    // Clearing everything also leaves the IPv6 scope at zero.
    address = {};
    if (family == AF_INET) {
        auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        if (inet_pton(AF_INET, text, &ipv4.sin_addr) != 1) {
            throw std::invalid_argument(std::string("not an IPv4 address: ") + text);
        }
        return sizeof ipv4;
    }
    auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(port);
    if (inet_pton(AF_INET6, text, &ipv6.sin6_addr) != 1) {
        throw std::invalid_argument(std::string("not an IPv6 address: ") + text);
    }
    return sizeof ipv6;
}

// Set once, by enterPrivateNetwork, before any test runs.
bool& privateNetwork()
{
    static bool entered = false;
    return entered;
}

int familyOf(const char* address)
{
    return std::strchr(address, ':') != nullptr ? AF_INET6 : AF_INET;
}

}  // namespace

bool enterPrivateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0) {
        // Without the right to make a network namespace, a user namespace of
        // our own, where we are root, gives it.
        const uid_t user = getuid();
        // Both ids are read before the unshare: in a new user namespace with no map yet, they
        // would read as the overflow id, and the maps below need the outer ones.
        const gid_t group = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return false;
        }
        // Must come before gid_map: the kernel refuses a group map from an unprivileged process
        // until setgroups is denied.
        writeProcFile("/proc/self/setgroups", "deny");
        // A map line is the inner id, the outer id and a count: user 1000 writes "0 1000 1" and
        // becomes root inside.
        if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(user) + " 1") ||
            !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(group) + " 1")) {
            return false;
        }
    }
    // A new namespace starts with loopback down. The socket carries no traffic; it is only a
    // handle for the ioctl calls.
    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", sizeof loopback.ifr_name - 1);
    // SIOCSIFFLAGS replaces the whole set of flags, so the current ones are read first and IFF_UP
    // is added to them.
    const bool up = ioctl(control, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags |= IFF_UP, ioctl(control, SIOCSIFFLAGS, &loopback) == 0);
    close(control);
    privateNetwork() = up;
    return up;
}

bool inPrivateNetwork()
{
    return privateNetwork();
}

UdpSocket::UdpSocket(int family, const char* address, std::uint16_t port)
{
    descriptor_ = socket(family, SOCK_DGRAM, 0);
    if (descriptor_ < 0) {
        throwSystemError("test socket");
    }
    sockaddr_storage local{};
    const socklen_t length = fillAddress(family, address, port, local);
    if (bind(descriptor_, reinterpret_cast<sockaddr*>(&local), length) != 0) {
        // The destructor does not run for a constructor that throws, so the descriptor is closed
        // here, and bind's errno is kept across close, which may change it.
        const int error = errno;
        close(descriptor_);
        errno = error;
        throwSystemError(std::string("test socket bind to ") + address + " port " +
                         std::to_string(port));
    }
}

UdpSocket::~UdpSocket()
{
    close(descriptor_);
}

void UdpSocket::connectTo(const char* address, std::uint16_t port) const
{
    sockaddr_storage peer{};
    const socklen_t length = fillAddress(familyOf(address), address, port, peer);
    if (connect(descriptor_, reinterpret_cast<sockaddr*>(&peer), length) != 0) {
        throwSystemError(std::string("test socket connect to ") + address + " port " +
                         std::to_string(port));
    }
}

bool UdpSocket::send(std::string_view bytes) const
{
    // An empty datagram is valid: 0 bytes sent equals size 0, so the result is true.
    return ::send(descriptor_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

bool UdpSocket::sendTo(std::string_view bytes, const char* address, std::uint16_t port) const
{
    sockaddr_storage destination{};
    const socklen_t length = fillAddress(familyOf(address), address, port, destination);
    return sendto(descriptor_, bytes.data(), bytes.size(), 0,
                  reinterpret_cast<sockaddr*>(&destination),
                  length) == static_cast<ssize_t>(bytes.size());
}

std::optional<Datagram> UdpSocket::receive(Milliseconds timeout) const
{
    pollfd waiting{descriptor_, POLLIN, 0};
    // A timeout gives 0 and a signal that interrupts the wait gives -1; both end as no datagram.
    if (poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) {
        return std::nullopt;
    }
    // Larger than any UDP payload, so nothing is cut off; thread_local keeps it off the stack and
    // separate for each thread.
    static thread_local char buffer[65536];
    sockaddr_storage source{};
    socklen_t length = sizeof source;
    // poll can report a datagram that the kernel then drops for a bad checksum; without
    // MSG_DONTWAIT the call could block past the timeout.
    const ssize_t received = recvfrom(descriptor_, buffer, sizeof buffer, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&source), &length);
    // Zero is not an end here but an empty datagram, which is returned with empty bytes.
    if (received < 0) {
        return std::nullopt;
    }
    Datagram datagram;
    datagram.bytes.assign(buffer, static_cast<std::size_t>(received));
    char text[INET6_ADDRSTRLEN] = {};
    if (source.ss_family == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<sockaddr_in6&>(source);
        inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
        datagram.sourcePort = ntohs(ipv6.sin6_port);
    } else {
        const auto& ipv4 = reinterpret_cast<sockaddr_in&>(source);
        inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
        datagram.sourcePort = ntohs(ipv4.sin_port);
    }
    datagram.sourceAddress = text;
    return datagram;
}

void sendForged(const ForgedDatagram& datagram)
{
    // The test writes the IP header itself, so that any source address will
    // do; the system fills in the length, the identification, the checksum
    // and a source left zero.
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
    const int on = 1;
    if (raw < 0 || setsockopt(raw, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) != 0) {
        throwSystemError("raw socket");
    }
    iphdr ip{};
    ip.version = 4;
    // Counted in 32-bit words: 20 bytes / 4 = 5, a header without options.
    ip.ihl = sizeof ip / 4;
    ip.ttl = 64;
    ip.protocol = IPPROTO_UDP;
    sockaddr_storage destination{};
    // The port stays 0 because the real one travels in the UDP header below.
    fillAddress(AF_INET, datagram.destination, 0, destination);
    ip.daddr = reinterpret_cast<sockaddr_in&>(destination).sin_addr.s_addr;
    if (datagram.sourceAddress != nullptr) {
        sockaddr_storage source{};
        fillAddress(AF_INET, datagram.sourceAddress, 0, source);
        ip.saddr = reinterpret_cast<sockaddr_in&>(source).sin_addr.s_addr;
    }
    udphdr udp{};
    udp.source = htons(datagram.sourcePort);
    udp.dest = htons(datagram.destinationPort);
    // The length includes the 8-byte UDP header: a payload of 5 bytes gives 13.
    udp.len = htons(static_cast<std::uint16_t>(sizeof udp + datagram.payload.size()));
    udp.check = 0;  // IPv4 allows a datagram without a checksum
    // Room for both headers, 20 + 8 = 28 bytes; the payload is appended after them.
    std::string packet(sizeof ip + sizeof udp, '\0');
    std::memcpy(packet.data(), &ip, sizeof ip);
    std::memcpy(packet.data() + sizeof ip, &udp, sizeof udp);
    packet += datagram.payload;
    const ssize_t sent = sendto(raw, packet.data(), packet.size(), 0,
                                reinterpret_cast<sockaddr*>(&destination), sizeof(sockaddr_in));
    const int error = errno;
    close(raw);
    errno = error;
    if (sent != static_cast<ssize_t>(packet.size())) {
        throwSystemError("forged datagram");
    }
}

// Proves the address by use: a probe socket bound to it sends datagrams to itself until one
// arrives.
bool waitUntilAddressIsLocal(const char* address, const char* interface, Milliseconds timeout)
{
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, address, &local.sin6_addr) != 1) {
        throw std::invalid_argument(std::string("not an IPv6 address: ") + address);
    }
    // A link-local address is ambiguous without its link; 0 means no scope.
    local.sin6_scope_id = interface != nullptr ? if_nametoindex(interface) : 0;
    const int probe = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof local;
    // The bind asks for port 0, so getsockname writes the port the system picked back into local,
    // which the loop then uses as its destination.
    const bool bound = probe >= 0 &&
                       bind(probe, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    bool arrived = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bound && !arrived && std::chrono::steady_clock::now() < deadline) {
        (void)sendto(probe, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        pollfd waiting{probe, POLLIN, 0};
        // Waits at most 20 ms before the next round sends again, since earlier probes may have
        // been lost.
        arrived = poll(&waiting, 1, 20) == 1;
    }
    if (probe >= 0) {
        close(probe);
    }
    return arrived;
}

bool waitForServerPort(int family, Milliseconds timeout)
{
    // The tables show a local address as hex digits, a colon and the port as
    // four capital hex digits.
    char port[8];
    // Port 8080, for example, would give ":1F90".
    std::snprintf(port, sizeof port, ":%04X", static_cast<unsigned>(expected::SERVER_PORT));
    const std::string_view ending = port;
    const char* table = family == AF_INET6 ? "/proc/net/udp6" : "/proc/net/udp";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The table is read at least once, even with a zero timeout.
    do {
        std::istringstream lines(readFile(table));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            // Only the second field is compared, so a remote port cannot match, nor can the
            // table's heading line.
            if (std::string_view(local).ends_with(ending)) {
                return true;
            }
        }
        std::this_thread::sleep_for(Milliseconds{2});
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace harness
