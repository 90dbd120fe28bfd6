// What the reading of a received datagram's control messages keeps for any
// control bytes, checked on bytes that libFuzzer makes: it reads nothing past
// the control buffer (the address sanitizer sees to that, the buffer being
// exactly as long as the bytes), and the length it returns fits the reply's
// control buffer and is the one control message it filled.
#include "reply_source.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "reply source: %s\n", why);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The system hands over at most the room the server gives it.
    size = std::min(size, sizeof(ReceivedControl::bytes));
    // No longer than the bytes; the allocator aligns it as a control buffer
    // must be.
    std::vector<unsigned char> control(data, data + size);
    msghdr received{};
    received.msg_control = control.data();
    received.msg_controllen = size;
    ReplyControl reply{};
    const socklen_t length = fillReplySource(received, reply);
    if (length > sizeof reply.bytes) {
        fail("longer than the reply's control buffer");
    }
    if (length > 0 &&
        (reply.header.cmsg_len != length ||
         !((reply.header.cmsg_level == IPPROTO_IP && reply.header.cmsg_type == IP_PKTINFO) ||
           (reply.header.cmsg_level == IPPROTO_IPV6 && reply.header.cmsg_type == IPV6_PKTINFO)))) {
        fail("a length that is not the message filled");
    }
    return 0;
}
