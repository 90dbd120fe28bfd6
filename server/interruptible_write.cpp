#include "interruptible_write.h"

#include "failure_report.h"

#include <cerrno>
#include <cstdarg>

#include <poll.h>
#include <unistd.h>

namespace {

// Whether the output takes bytes now, without a wait. A pipe that says so
// takes a write of a page, more than any one write here.
bool takesBytesNow(int descriptor)
{
    pollfd room{descriptor, POLLOUT, 0};
    return poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0;
}

}  // namespace

int writeAll(int descriptor, const char* bytes, std::size_t length, EndingSignals& signals,
             std::size_t* written)
{
    std::size_t done = 0;
    const auto stopped = [&](int error) {
        if (written != nullptr) {
            *written = done;
        }
        return error;
    };
    while (done < length) {
        sigset_t workMask;
        (void)sigprocmask(SIG_SETMASK, &signals.waitMask(), &workMask);
        // The end asked for again waits for nothing: what the output cannot
        // take now is lost.
        if (EndingSignals::askedAgain() && !takesBytesNow(descriptor)) {
            signals.endByNotedSignal();
        }
        const ssize_t count = write(descriptor, bytes + done, length - done);
        const int error = errno;
        (void)sigprocmask(SIG_SETMASK, &workMask, nullptr);
        if (count >= 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            return stopped(error);
        }
        pollfd room{descriptor, POLLOUT, 0};
        const int ready = ppoll(&room, 1, nullptr, &signals.waitMask());
        const int pollError = errno;
        if (ready < 0 && pollError != EINTR) {
            return stopped(pollError);
        }
        // A terminal whose other side has closed says so here for ever, while
        // its write says EAGAIN: waiting on would spin.
        if (ready > 0 && (room.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return stopped(EIO);
        }
    }
    return stopped(0);
}

bool ignoreWriteSignals()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    return sigaction(SIGPIPE, &ignore, nullptr) == 0 && sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

void reportError(EndingSignals& signals, const char* program, int error, const char* format, ...)
{
    char line[LONGEST_REPORT];
    va_list arguments;
    va_start(arguments, format);
    const std::size_t length = fillReport(line, program, error, format, arguments);
    va_end(arguments);
    (void)writeAll(STDERR_FILENO, line, length, signals);
}
