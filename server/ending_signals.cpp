#include "ending_signals.h"

#include <cerrno>

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The program's one global, as a signal handler reaches nothing else: 0, the
// signal noted, or less the signal noted once it has come again.
volatile std::sig_atomic_t notedSignal = 0;

// The whole rule of the three: the first taken is noted, and the same one
// again is noted as asked again; another joins the end under way. The three
// are blocked while this runs.
void noteSignal(int signal)
{
    if (notedSignal == 0) {
        notedSignal = signal;
    } else if (notedSignal == signal) {
        notedSignal = -signal;
    }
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
    for (const int signal : SIGNALS) {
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
    }
    return true;
}

int EndingSignals::noted()
{
    return notedSignal < 0 ? -notedSignal : notedSignal;
}

bool EndingSignals::askedAgain()
{
    return notedSignal < 0;
}

void EndingSignals::endByNotedSignal()
{
    const int signal = noted();
    if (signal == 0) {
        return;
    }
    // The others pending now only meet the handler, which ignores them once
    // a signal is noted. Neither call can fail for these signals.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    (void)sigaction(signal, &byDefault, nullptr);
    (void)raise(signal);
    sigset_t ending;
    (void)sigemptyset(&ending);
    for (const int other : SIGNALS) {
        (void)sigaddset(&ending, other);
    }
    (void)sigprocmask(SIG_UNBLOCK, &ending, nullptr);
}
