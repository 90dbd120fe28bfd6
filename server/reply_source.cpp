#include "reply_source.h"

#include <cstddef>
#include <cstring>

namespace {

template <typename Source>
socklen_t fillControl(ReplyControl& reply, int level, int type, const Source& source)
{
    reply.header.cmsg_level = level;
    reply.header.cmsg_type = type;
    reply.header.cmsg_len = CMSG_LEN(sizeof source);
    std::memcpy(CMSG_DATA(&reply.header), &source, sizeof source);
    // CMSG_LEN where the interface promises CMSG_SPACE: Linux takes the
    // shorter length too, and with it, as measured on Linux, the IPv6 one
    // fits the buffer the kernel keeps on its stack instead of one it
    // allocates for every reply. A kernel that allocated anyway would cost
    // speed only.
    return CMSG_LEN(sizeof source);
}

// Whether the part holds `size` bytes of data, all inside the received control
// buffer. The system's parts always do; checked so that no part, whatever its
// header says, has the reading go past the buffer.
bool holdsData(const msghdr& received, const cmsghdr* part, std::size_t size)
{
    const auto* start = static_cast<const unsigned char*>(received.msg_control);
    const auto offset = static_cast<std::size_t>(CMSG_DATA(part) - start);
    return part->cmsg_len >= CMSG_LEN(size) && offset + size <= received.msg_controllen;
}

}  // namespace

bool askForDestinations(int socketHandle, int family)
{
    const int on = 1;
    if (setsockopt(socketHandle, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        return false;
    }
    return family == AF_INET ||
           setsockopt(socketHandle, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0;
}

// IP_PKTINFO's ipi_spec_dst is the local address the system matched, which
// for a broadcast is the interface's own; ipi_addr, the header's destination,
// could not be a source. IPV6_PKTINFO gives the destination itself: a
// multicast group cannot be a source, so for one the system chooses. The
// route to the sender stays the system's choice too, but for a link-local
// source, which only means something on the link the datagram came in on.
socklen_t fillReplySource(msghdr& received, ReplyControl& reply)
{
    socklen_t length = 0;
    for (cmsghdr* part = CMSG_FIRSTHDR(&received); part != nullptr;
         part = CMSG_NXTHDR(&received, part)) {
        // An IPv4 datagram on the IPv6 socket comes with both kinds; its reply
        // needs the IPv4 one.
        if (part->cmsg_level == IPPROTO_IP && part->cmsg_type == IP_PKTINFO &&
            holdsData(received, part, sizeof(in_pktinfo))) {
            in_pktinfo destination{};
            std::memcpy(&destination, CMSG_DATA(part), sizeof destination);
            in_pktinfo source{};
            source.ipi_spec_dst = destination.ipi_spec_dst;
            return fillControl(reply, IPPROTO_IP, IP_PKTINFO, source);
        }
        if (part->cmsg_level == IPPROTO_IPV6 && part->cmsg_type == IPV6_PKTINFO &&
            holdsData(received, part, sizeof(in6_pktinfo))) {
            in6_pktinfo destination{};
            std::memcpy(&destination, CMSG_DATA(part), sizeof destination);
            if (!IN6_IS_ADDR_MULTICAST(&destination.ipi6_addr)) {
                in6_pktinfo source{};
                source.ipi6_addr = destination.ipi6_addr;
                if (IN6_IS_ADDR_LINKLOCAL(&destination.ipi6_addr)) {
                    source.ipi6_ifindex = destination.ipi6_ifindex;
                }
                length = fillControl(reply, IPPROTO_IPV6, IPV6_PKTINFO, source);
            }
        }
    }
    return length;
}
