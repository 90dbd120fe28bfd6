#include "ending_signals.h"

#include <cerrno>
#include <ctime>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t COUNT = sizeof SIGNALS / sizeof SIGNALS[0];
constexpr std::sig_atomic_t NOTHING = -1;

// The program's one global, as a signal handler reaches nothing else: what
// the handler shares with the code it interrupts.
struct Shared {
    // 0, the signal noted, or less the signal noted once it has come again.
    volatile std::sig_atomic_t noted;
    // The descriptor that writeAll writes or waits on while the signals get
    // through; NOTHING at every other moment.
    volatile std::sig_atomic_t writing;
    // Per ending signal, the timer whose expiry is that signal from the
    // clock; made before the handler is set, and never changed after.
    timer_t timers[COUNT];
} shared{0, NOTHING, {}};

std::size_t indexOf(int signal)
{
    std::size_t index = 0;
    while (index + 1 < COUNT && SIGNALS[index] != signal) {
        ++index;
    }
    return index;
}

// Whether a write to the descriptor would wait now. A pipe that says it has
// room takes a write of a page, more than any one write here; a file always
// takes it; a write that would fail fails at once.
bool wouldWait(int descriptor)
{
    pollfd room{descriptor, POLLOUT, 0};
    return poll(&room, 1, 0) != 1;
}

// Bounds the write under way, or the next one, for outputs whose poll
// promises less than the whole write.
void startBound(int signal)
{
    itimerspec once{};
    once.it_value.tv_nsec = EndingSignals::REPEAT_BOUND;
    (void)timer_settime(shared.timers[indexOf(signal)], 0, &once, nullptr);
}

// Whether the bound set last still runs: an expiry that comes after it was
// set again is an old one's, taken late.
bool boundRuns(int signal)
{
    itimerspec left{};
    return timer_gettime(shared.timers[indexOf(signal)], &left) == 0 &&
           (left.it_value.tv_sec != 0 || left.it_value.tv_nsec != 0);
}

// Ends the process by the signal, from the handler or from the code: blocked
// there, the signal is taken as soon as it alone is let through.
void endBy(int signal)
{
    struct sigaction byDefault {};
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
// that finds a write under way that would wait ends the server here: the
// write may not have begun, and nothing after this could interrupt it. The
// three are blocked while this runs. The bound's expiry is told by its
// si_code, which any sender may claim too: before the end is asked again by
// that signal no bound runs, and such a signal is an ending signal like any.
void noteSignal(int signal, siginfo_t* info, void* /*context*/)
{
    const int savedErrno = errno;
    if (info != nullptr && info->si_code == SI_TIMER && shared.noted == -signal) {
        if (shared.writing != NOTHING && !boundRuns(signal)) {
            endBy(signal);
        }
    } else if (shared.noted == 0) {
        shared.noted = signal;
    } else if (shared.noted == signal || shared.noted == -signal) {
        shared.noted = -signal;
        if (shared.writing != NOTHING) {
            if (wouldWait(shared.writing)) {
                endBy(signal);
            }
            startBound(signal);
        }
    }
    errno = savedErrno;
}

}  // namespace

bool EndingSignals::hold()
{
    sigset_t held;
    (void)sigemptyset(&held);
    for (const int signal : SIGNALS) {
        (void)sigaddset(&held, signal);
    }
    if (sigprocmask(SIG_BLOCK, &held, &waitMask_) != 0) {
        return false;
    }
    struct sigaction note {};
    note.sa_sigaction = noteSignal;
    note.sa_flags = SA_SIGINFO;
    note.sa_mask = held;
    for (std::size_t index = 0; index < COUNT; ++index) {
        const int signal = SIGNALS[index];
        (void)sigdelset(&waitMask_, signal);
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) != 0) {
            return false;
        }
        if (inherited.sa_handler == SIG_IGN) {
            continue;
        }
        sigevent expiry{};
        expiry.sigev_notify = SIGEV_SIGNAL;
        expiry.sigev_signo = signal;
        if (timer_create(CLOCK_MONOTONIC, &expiry, &shared.timers[index]) != 0 ||
            sigaction(signal, &note, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

int EndingSignals::noted() const
{
    return shared.noted < 0 ? -shared.noted : shared.noted;
}

bool EndingSignals::askedAgain() const
{
    return shared.noted < 0;
}

int EndingSignals::writeAll(int descriptor, const char* bytes, std::size_t length,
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
        // A repeat taken with the signals held, or in an earlier wait, is
        // judged here, before anything waits again.
        if (askedAgain()) {
            if (wouldWait(descriptor)) {
                endByNotedSignal();
            }
            startBound(noted());
        }
        sigset_t workMask;
        shared.writing = descriptor;
        (void)sigprocmask(SIG_SETMASK, &waitMask_, &workMask);
        const ssize_t count = write(descriptor, bytes + done, length - done);
        const int error = errno;
        (void)sigprocmask(SIG_SETMASK, &workMask, nullptr);
        shared.writing = NOTHING;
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
        // A repeat taken as the write said it would wait.
        if (askedAgain()) {
            endByNotedSignal();
        }
        pollfd room{descriptor, POLLOUT, 0};
        shared.writing = descriptor;
        const int ready = ppoll(&room, 1, nullptr, &waitMask_);
        const int pollError = errno;
        shared.writing = NOTHING;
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

void EndingSignals::endByNotedSignal()
{
    // Another signal pending stays so: the noted one alone is let through.
    if (const int signal = noted(); signal != 0) {
        endBy(signal);
    }
}

bool ignoreWriteSignals()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    return sigaction(SIGPIPE, &ignore, nullptr) == 0 && sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}
