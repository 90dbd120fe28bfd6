#include "ending_signals.h"

#include <cerrno>

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The program's one global: a signal handler reaches nothing else.
volatile std::sig_atomic_t notedSignal = 0;

void noteSignal(int signal)
{
    notedSignal = signal;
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
    note.sa_handler = noteSignal;
    note.sa_mask = held;
    for (int index = 0; index < 3; ++index) {
        const int signal = SIGNALS[index];
        (void)sigdelset(&waitMask_, signal);
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) != 0) {
            return false;
        }
        if (inherited.sa_handler == SIG_IGN) {
            continue;
        }
        if (sigaction(signal, &note, nullptr) != 0) {
            return false;
        }
        handled_[index] = true;
    }
    return true;
}

int EndingSignals::noted()
{
    return notedSignal;
}

void EndingSignals::release()
{
    if (released_) {
        return;
    }
    released_ = true;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigset_t releasedSet;
    (void)sigemptyset(&releasedSet);
    for (int index = 0; index < 3; ++index) {
        // Setting the default back cannot fail for these signals.
        if (handled_[index]) {
            (void)sigaction(SIGNALS[index], &byDefault, nullptr);
        }
        (void)sigaddset(&releasedSet, SIGNALS[index]);
    }
    (void)sigprocmask(SIG_UNBLOCK, &releasedSet, nullptr);
}

void EndingSignals::endByNotedSignal()
{
    release();
    if (const int signal = noted(); signal != 0) {
        (void)std::raise(signal);
    }
}
