// The least the probe exchange needs: send the 20-byte record, read the reply,
// print it. No checks but the socket's: the baseline the client is measured
// against. The port and the record are literals of its own, as the plainest
// code would write them, not the programs' constants: a change of the port is
// made here too.
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        return 1;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = inet_addr("127.0.0.1");
    server.sin_port = htons(1234);
    connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server);
    // Twelve line feeds, 0x01, three zero bytes and 0x11223344 in network order.
    const char record[] = "\n\n\n\n\n\n\n\n\n\n\n\n\x01\0\0\0\x11\x22\x33\x44";
    write(s, record, sizeof record - 1);
    char reply[32] = {};
    read(s, reply, sizeof reply);
    printf("client: %.32s\n", reply);
    close(s);
    puts("stop");
    return 0;
}
