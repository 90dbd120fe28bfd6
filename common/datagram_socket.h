// How both programs open their socket.
#pragma once

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// A datagram socket of the family, never on a standard descriptor: with
// standard output closed, socket() would hand out descriptor 1, and the lines
// meant for standard output would go to the socket. -1 with errno set, as
// socket() itself, when there is none.
inline int openDatagramSocket(int family)
{
    const int socketHandle = socket(family, SOCK_DGRAM, 0);
    if (socketHandle < 0 || socketHandle > STDERR_FILENO) {
        return socketHandle;
    }
    const int moved = fcntl(socketHandle, F_DUPFD, STDERR_FILENO + 1);
    // F_DUPFD says EINVAL when the descriptor limit leaves no room above the
    // standard three: the true reason is the limit.
    const int error = moved < 0 && errno == EINVAL ? EMFILE : errno;
    close(socketHandle);
    errno = error;
    return moved;
}
