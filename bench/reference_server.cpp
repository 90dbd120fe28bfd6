// The least a responder must do: receive, print the line, answer. No flush and
// no checks but the socket's: the baseline the server is measured against. The
// port and the reply are literals of its own, as the plainest code would write
// them, not the programs' constants: a change of the port is made here too.
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

int main()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        return 1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(1234);
    bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    for (;;) {
        char buffer[32] = {};
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        printf("server: %.32s\n", buffer);
        sendto(s, "Good service", 12, 0, reinterpret_cast<sockaddr*>(&sender), length);
    }
}
