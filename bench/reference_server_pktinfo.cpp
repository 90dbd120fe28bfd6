// The reference responder's loop, answering from the address asked as the
// server does: the destination comes with the datagram (IP_PKTINFO), and the
// reply names it as its source. No flush and no checks but the socket's: the
// baseline for the cost of being right on a host with several addresses. The
// port and the reply are literals of its own, as the plainest code would write
// them, not the programs' constants: a change of the port is made here too.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

int main()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        return 1;
    }
    int on = 1;
    setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(1234);
    bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    char reply[] = "Good service";
    for (;;) {
        char buffer[32] = {};
        sockaddr_in sender{};
        union {
            cmsghdr header;
            unsigned char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
        } control{};
        iovec data{buffer, sizeof buffer};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
        recvmsg(s, &message, 0);
        printf("server: %.32s\n", buffer);

        in_pktinfo destination{};
        memcpy(&destination, CMSG_DATA(&control.header), sizeof destination);
        in_pktinfo source{};
        source.ipi_spec_dst = destination.ipi_spec_dst;
        control.header.cmsg_level = IPPROTO_IP;
        control.header.cmsg_type = IP_PKTINFO;
        control.header.cmsg_len = CMSG_LEN(sizeof source);
        memcpy(CMSG_DATA(&control.header), &source, sizeof source);
        iovec answer{reply, 12};
        message.msg_iov = &answer;
        message.msg_controllen = CMSG_LEN(sizeof source);
        sendmsg(s, &message, 0);
    }
}
