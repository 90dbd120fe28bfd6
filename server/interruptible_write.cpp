#include "interruptible_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr char PREFIX[] = "server: ";

// Room for the longest report: a sender's address, a count, a reason. A
// longer one is cut, and still ends its line.
constexpr std::size_t LONGEST_REPORT = 256;

[[gnu::format(printf, 3, 0)]] void writeReport(EndingSignals& signals, int error,
                                               const char* format, va_list arguments)
{
    char line[LONGEST_REPORT];
    const std::size_t room = sizeof line - 1;  // the line feed's byte stays free
    std::size_t length = sizeof PREFIX - 1;
    std::memcpy(line, PREFIX, length);
    const auto appended = [&](int count) {
        if (count > 0) {
            length += std::min(static_cast<std::size_t>(count), room - length - 1);
        }
    };
    appended(std::vsnprintf(line + length, room - length, format, arguments));
    if (error != 0) {
        appended(std::snprintf(line + length, room - length, ": %s", std::strerror(error)));
    }
    line[length++] = '\n';
    (void)writeAll(STDERR_FILENO, line, length, signals);
}

// Whether the output takes bytes now, without a wait. A pipe that says so
// takes a write of a page, more than any one write here.
bool takesBytesNow(int descriptor)
{
    pollfd room{descriptor, POLLOUT, 0};
    return poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0;
}

}  // namespace

int writeAll(int descriptor, const char* bytes, std::size_t length, EndingSignals& signals)
{
    std::size_t written = 0;
    while (written < length) {
        sigset_t workMask;
        (void)sigprocmask(SIG_SETMASK, &signals.waitMask(), &workMask);
        // The end asked for again waits for nothing: what the output cannot
        // take now is lost.
        if (EndingSignals::askedAgain() && !takesBytesNow(descriptor)) {
            signals.endByNotedSignal();
        }
        const ssize_t count = write(descriptor, bytes + written, length - written);
        const int error = errno;
        (void)sigprocmask(SIG_SETMASK, &workMask, nullptr);
        if (count >= 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            return error;
        }
        pollfd room{descriptor, POLLOUT, 0};
        const int ready = ppoll(&room, 1, nullptr, &signals.waitMask());
        const int pollError = errno;
        if (ready < 0 && pollError != EINTR) {
            return pollError;
        }
        // A terminal whose other side has closed says so here for ever, while
        // its write says EAGAIN: waiting on would spin.
        if (ready > 0 && (room.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return EIO;
        }
    }
    return 0;
}

bool ignoreWriteSignals()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    return sigaction(SIGPIPE, &ignore, nullptr) == 0 && sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

void reportLine(EndingSignals& signals, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    writeReport(signals, 0, format, arguments);
    va_end(arguments);
}

void reportError(EndingSignals& signals, int error, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    writeReport(signals, error, format, arguments);
    va_end(arguments);
}
