#include "signals_and_writes.h"

#include <cerrno>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The program's one global, as a signal handler reaches nothing else: what
// the handler shares with the code it interrupts.
struct Shared {
    // 0, the signal noted, or less the signal noted once it has come again.
    volatile std::sig_atomic_t noted;
    // Whether writeAll, the signals let through, writes or waits on an
    // output that a reader may hold up: anything but a file.
    volatile std::sig_atomic_t mayWait;
} shared{0, 0};

// Ends the process by the signal, from the handler or from the code: blocked
// there, the signal is taken as soon as it alone is let through.
void endBy(int signal)
{
    struct sigaction byDefault{};
    byDefault.sa_handler = SIG_DFL;
    (void)sigaction(signal, &byDefault, nullptr);
    (void)raise(signal);
    sigset_t only;
    (void)sigemptyset(&only);
    (void)sigaddset(&only, signal);
    (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// The whole rule of the three: the first taken is noted, and the same one
// again is noted as asked again; another joins the end under way. A repeat
// that finds a write or a wait under way that a reader may hold up ends the
// server here: the call may not have begun, and nothing after this could
// interrupt it. The three are blocked while this runs.
void noteSignal(int signal)
{
    if (shared.noted == 0) {
        shared.noted = signal;
    } else if (shared.noted == signal || shared.noted == -signal) {
        shared.noted = -signal;
        if (shared.mayWait != 0) {
            endBy(signal);
        }
    }
}

}  // namespace

bool SignalsAndWrites::hold()
{
    for (int descriptor = STDOUT_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        struct stat status{};
        standardIsFile_[descriptor] = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    }
    sigset_t held;
    (void)sigemptyset(&held);
    for (const int signal : SIGNALS) {
        (void)sigaddset(&held, signal);
    }
    if (sigprocmask(SIG_BLOCK, &held, &waitMask_) != 0) {
        return false;
    }
    struct sigaction note{};
    note.sa_handler = noteSignal;
    note.sa_mask = held;
    for (const int signal : SIGNALS) {
        (void)sigdelset(&waitMask_, signal);
        struct sigaction inherited{};
        if (sigaction(signal, nullptr, &inherited) != 0) {
            return false;
        }
        if (inherited.sa_handler != SIG_IGN && sigaction(signal, &note, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

int SignalsAndWrites::noted() const
{
    return shared.noted < 0 ? -shared.noted : shared.noted;
}

bool SignalsAndWrites::askedAgain() const
{
    return shared.noted < 0;
}

int SignalsAndWrites::writeAll(int descriptor, const char* bytes, std::size_t length,
                               std::size_t* written)
{
    const bool mayWait = !isFile(descriptor);
    // Before each call that lets the signals through: a repeat already taken,
    // with the signals held or in an earlier call, ends the server here; one
    // taken during the call, in the handler.
    const auto beginCall = [&] {
        if (mayWait && askedAgain()) {
            endByNotedSignal();
        }
        shared.mayWait = mayWait ? 1 : 0;
    };
    std::size_t done = 0;
    int error = 0;
    while (done < length && (error == 0 || error == EINTR)) {
        beginCall();
        sigset_t workMask;
        (void)sigprocmask(SIG_SETMASK, &waitMask_, &workMask);
        const ssize_t count = write(descriptor, bytes + done, length - done);
        error = count < 0 ? errno : 0;
        (void)sigprocmask(SIG_SETMASK, &workMask, nullptr);
        shared.mayWait = 0;
        if (count > 0) {
            done += static_cast<std::size_t>(count);
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            pollfd room{descriptor, POLLOUT, 0};
            beginCall();
            const int ready = ppoll(&room, 1, nullptr, &waitMask_);
            error = ready < 0 ? errno : 0;
            shared.mayWait = 0;
            // A terminal whose other side has closed says so here for ever,
            // while its write says EAGAIN: waiting on would spin.
            if (ready > 0 && (room.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                error = EIO;
            }
        }
    }
    if (written != nullptr) {
        *written = done;
    }
    return error;
}

void SignalsAndWrites::takePending() const
{
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return;
    }
    sigset_t ending;
    (void)sigemptyset(&ending);
    bool any = false;
    for (const int signal : SIGNALS) {
        if (sigismember(&pending, signal) == 1) {
            (void)sigaddset(&ending, signal);
            any = true;
        }
    }
    if (any) {
        sigset_t workMask;
        (void)sigprocmask(SIG_UNBLOCK, &ending, &workMask);
        (void)sigprocmask(SIG_SETMASK, &workMask, nullptr);
    }
}

void SignalsAndWrites::endByNotedSignal()
{
    // Another signal pending stays so: the noted one alone is let through.
    if (const int signal = noted(); signal != 0) {
        endBy(signal);
    }
}

bool SignalsAndWrites::isFile(int descriptor) const
{
    return (descriptor == STDOUT_FILENO || descriptor == STDERR_FILENO) &&
           standardIsFile_[descriptor];
}

bool ignoreWriteSignals()
{
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    return sigaction(SIGPIPE, &ignore, nullptr) == 0 && sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}
