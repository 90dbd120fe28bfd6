// Where a reply leaves from: the local address that its datagram was sent
// to. Without it the system picks a source of its own, which a client that
// sent to another of the host's addresses, on a connected socket, drops.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

// Room for what the system says of a received datagram's destination: an
// IPv4 datagram on the IPv6 socket comes with both kinds.
union ReceivedControl {
    cmsghdr header;
    unsigned char bytes[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
};

// Room for the reply's one control message.
union ReplyControl {
    cmsghdr header;
    unsigned char bytes[CMSG_SPACE(sizeof(in6_pktinfo))];
};

// Asks the system to tell, with each datagram on the socket of the family, the
// local address it was sent to. False, with errno set, when refused.
bool askForDestinations(int socketHandle, int family);

// Fills `reply` with the control message that makes the reply to the received
// message leave from the address that it was sent to, and returns its length;
// 0 when the system is to choose (no destination told, a multicast group).
socklen_t fillReplySource(msghdr& received, ReplyControl& reply);
