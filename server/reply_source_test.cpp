#include "reply_source.h"

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// A received message's control data, built by hand as the system lays it out.
class ReceivedMessage {
public:
    void addIPv4(const char* matchedLocal, const char* headerDestination, int interface)
    {
        in_pktinfo info{};
        info.ipi_ifindex = interface;
        (void)inet_pton(AF_INET, matchedLocal, &info.ipi_spec_dst);
        (void)inet_pton(AF_INET, headerDestination, &info.ipi_addr);
        add(IPPROTO_IP, IP_PKTINFO, info);
    }
    void addIPv6(const char* destination, unsigned interface)
    {
        in6_pktinfo info{};
        info.ipi6_ifindex = interface;
        (void)inet_pton(AF_INET6, destination, &info.ipi6_addr);
        add(IPPROTO_IPV6, IPV6_PKTINFO, info);
    }
    msghdr& message()
    {
        message_.msg_control = used_ > 0 ? control_ : nullptr;
        message_.msg_controllen = used_;
        return message_;
    }

private:
    template <typename Info>
    void add(int level, int type, const Info& info)
    {
        auto* header = reinterpret_cast<cmsghdr*>(control_ + used_);
        header->cmsg_level = level;
        header->cmsg_type = type;
        header->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
        used_ += CMSG_SPACE(sizeof info);
    }
    alignas(cmsghdr) unsigned char control_[sizeof(ReceivedControl)] = {};
    std::size_t used_ = 0;
    msghdr message_{};
};

std::string ipv4SourceOf(const ReplyControl& reply)
{
    in_pktinfo info{};
    std::memcpy(&info, CMSG_DATA(&reply.header), sizeof info);
    EXPECT_EQ(info.ipi_ifindex, 0) << "the route is the system's choice";
    EXPECT_EQ(info.ipi_addr.s_addr, 0U);
    char text[INET_ADDRSTRLEN] = {};
    (void)inet_ntop(AF_INET, &info.ipi_spec_dst, text, sizeof text);
    return text;
}

in6_pktinfo ipv6SourceOf(const ReplyControl& reply)
{
    in6_pktinfo info{};
    std::memcpy(&info, CMSG_DATA(&reply.header), sizeof info);
    return info;
}

std::string text(const in6_addr& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    (void)inet_ntop(AF_INET6, &address, text, sizeof text);
    return text;
}

// A request to a broadcast address: the reply leaves from the interface's own
// address, which the system matched, not from the header's destination.
TEST(ReplySource, IPv4FromTheMatchedLocalAddress)
{
    ReceivedMessage received;
    received.addIPv4("10.66.0.1", "10.66.0.255", 3);
    ReplyControl reply{};
    ASSERT_EQ(fillReplySource(received.message(), reply), CMSG_LEN(sizeof(in_pktinfo)));
    EXPECT_EQ(reply.header.cmsg_level, IPPROTO_IP);
    EXPECT_EQ(reply.header.cmsg_type, IP_PKTINFO);
    EXPECT_EQ(reply.header.cmsg_len, CMSG_LEN(sizeof(in_pktinfo)));
    EXPECT_EQ(ipv4SourceOf(reply), "10.66.0.1");
}

// An IPv4 datagram on the IPv6 socket comes with both kinds, in either order;
// its reply needs the IPv4 one.
TEST(ReplySource, IPv4DatagramOnTheIPv6Socket)
{
    for (const bool ipv6First : {true, false}) {
        SCOPED_TRACE(ipv6First ? "IPv6 first" : "IPv4 first");
        ReceivedMessage received;
        if (ipv6First) {
            received.addIPv6("::ffff:127.0.0.6", 1);
        }
        received.addIPv4("127.0.0.6", "127.0.0.6", 1);
        if (!ipv6First) {
            received.addIPv6("::ffff:127.0.0.6", 1);
        }
        ReplyControl reply{};
        ASSERT_EQ(fillReplySource(received.message(), reply), CMSG_LEN(sizeof(in_pktinfo)));
        EXPECT_EQ(reply.header.cmsg_level, IPPROTO_IP);
        EXPECT_EQ(reply.header.cmsg_type, IP_PKTINFO);
        EXPECT_EQ(ipv4SourceOf(reply), "127.0.0.6");
    }
}

// The IPv6 control message is sized CMSG_LEN, so that the system copies it
// on its stack.
TEST(ReplySource, IPv6UnicastFromTheDestination)
{
    ReceivedMessage received;
    received.addIPv6("fd00::5", 4);
    ReplyControl reply{};
    ASSERT_EQ(fillReplySource(received.message(), reply), CMSG_LEN(sizeof(in6_pktinfo)));
    EXPECT_EQ(reply.header.cmsg_level, IPPROTO_IPV6);
    EXPECT_EQ(reply.header.cmsg_type, IPV6_PKTINFO);
    const in6_pktinfo source = ipv6SourceOf(reply);
    EXPECT_EQ(text(source.ipi6_addr), "fd00::5");
    EXPECT_EQ(source.ipi6_ifindex, 0U) << "the route is the system's choice";
}

// A link-local address means something only on its link: the reply keeps the
// interface the datagram came in on, or the system refuses a sender with no
// scope of its own.
TEST(ReplySource, IPv6LinkLocalKeepsItsInterface)
{
    ReceivedMessage received;
    received.addIPv6("fe80::1", 7);
    ReplyControl reply{};
    ASSERT_EQ(fillReplySource(received.message(), reply), CMSG_LEN(sizeof(in6_pktinfo)));
    const in6_pktinfo source = ipv6SourceOf(reply);
    EXPECT_EQ(text(source.ipi6_addr), "fe80::1");
    EXPECT_EQ(source.ipi6_ifindex, 7U);
}

// A multicast group cannot be a source, and none is given: the system
// chooses.
TEST(ReplySource, IPv6MulticastLeftToTheSystem)
{
    for (const char* group : {"ff02::1", "ff05::1:3", "ff0e::1234"}) {
        SCOPED_TRACE(group);
        ReceivedMessage received;
        received.addIPv6(group, 2);
        ReplyControl reply{};
        EXPECT_EQ(fillReplySource(received.message(), reply), 0U);
    }
}

// A part cut short, by the end of the buffer or by its own length, is not
// read: the system's never are, but bytes that say so must not have the
// reading go past them.
TEST(ReplySource, NoneFromAPartCutShort)
{
    for (const bool ipv4 : {true, false}) {
        for (const bool byItsLength : {true, false}) {
            SCOPED_TRACE(std::string(ipv4 ? "IPv4" : "IPv6") +
                         (byItsLength ? ", by its length" : ", by the buffer's end"));
            ReceivedMessage received;
            if (ipv4) {
                received.addIPv4("10.66.0.1", "10.66.0.1", 3);
            } else {
                received.addIPv6("fd00::5", 4);
            }
            msghdr& message = received.message();
            cmsghdr* part = CMSG_FIRSTHDR(&message);
            ASSERT_NE(part, nullptr);
            if (byItsLength) {
                part->cmsg_len -= 1;
            } else {
                message.msg_controllen = part->cmsg_len - 1;
            }
            ReplyControl reply{};
            EXPECT_EQ(fillReplySource(message, reply), 0U);
        }
    }
}

TEST(ReplySource, NoneWithoutADestination)
{
    ReceivedMessage received;
    ReplyControl reply{};
    EXPECT_EQ(fillReplySource(received.message(), reply), 0U);
}

}  // namespace
