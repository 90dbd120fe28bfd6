/*
 * Reads descriptors with bounded waits and holds both ends of a pipe until they are closed.
 * readWhileComing() does the waiting for Pipe::readNow(), and fillPipe() leaves a write end
 * without room. A failed setup throws, while a failed wait or read just ends the text.
 */
#include "harness/streams.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace harness {

std::string readWhileComing(int descriptor, Milliseconds quiet, Milliseconds timeout,
                            std::size_t lines)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < lines) {
        // Taken anew on each pass, so that a steady trickle, which keeps restarting the quiet
        // time, cannot carry the read past the timeout.
        const auto left =
            std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{descriptor, POLLIN, 0};
        if (left.count() <= 0 ||
            poll(&waiting, 1, static_cast<int>(std::min(left, quiet).count())) != 1 ||
            (waiting.revents & POLLIN) == 0) {
            break;
        }
        char buffer[4096];
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

Pipe::Pipe()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throwSystemError("pipe");
    }
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
}

Pipe::~Pipe()
{
    closeWriteEnd();
    closeReadEnd();
}

void Pipe::closeWriteEnd()
{
    closeDescriptor(writeEnd_);
}

void Pipe::closeReadEnd()
{
    closeDescriptor(readEnd_);
}

std::string Pipe::readNow() const
{
    return readWhileComing(readEnd_, Milliseconds{100}, std::chrono::seconds{30});
}

std::size_t fillPipe(int writeEnd, bool leaveNonBlocking)
{
    const int flags = fcntl(writeEnd, F_GETFL);
    if (flags < 0 || fcntl(writeEnd, F_SETPIPE_SZ, 4096) < 4096 ||
        fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK) != 0) {
        throwSystemError("pipe settings");
    }
    std::size_t filled = 0;
    // A write of 4096 bytes fails once less than that is free, so single bytes then fill what is
    // left.
    for (const std::size_t chunk : {std::size_t{4096}, std::size_t{1}}) {
        const std::string bytes(chunk, 'p');
        while (filled < (1U << 20) && write(writeEnd, bytes.data(), chunk) > 0) {
            filled += chunk;
        }
    }
    // O_NONBLOCK belongs to the open file description, so a program given this end would have it
    // too.
    if (!leaveNonBlocking && fcntl(writeEnd, F_SETFL, flags) != 0) {
        throwSystemError("pipe settings");
    }
    return filled;
}

}  // namespace harness
