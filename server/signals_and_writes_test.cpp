#include "signals_and_writes.h"

#include "harness/assertions.h"
#include "harness/process.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using harness::endedBySignal;
using harness::exitedWith;
using harness::inChild;
using harness::letThroughPending;
using harness::sendClaimingATimer;

constexpr int ENDING[] = {SIGTERM, SIGINT, SIGHUP};

bool blocked(int signal)
{
    sigset_t current;
    (void)sigprocmask(SIG_SETMASK, nullptr, &current);
    return sigismember(&current, signal) == 1;
}

// Runs the steps in a child process whose ending signals are held, as the
// server holds them, and returns its wait status: the steps' result is the
// child's exit code, 1 when they could not be held.
int withSignalsHeld(const std::function<int(SignalsAndWrites&)>& steps)
{
    return inChild([&steps] {
        SignalsAndWrites signals;
        return signals.hold() ? steps(signals) : 1;
    });
}

// Sends the signal to this process and takes it, as in one of the server's
// waits.
void take(const SignalsAndWrites& signals, int signal)
{
    (void)raise(signal);
    letThroughPending(signals.waitMask());
}

TEST(SignalsAndWrites, HeldAreNotedNotDelivered)
{
    for (const int signal : ENDING) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_TRUE(exitedWith(withSignalsHeld([signal](SignalsAndWrites& signals) {
                                   if (!blocked(signal) ||
                                       sigismember(&signals.waitMask(), signal) == 1) {
                                       return 2;
                                   }
                                   (void)raise(signal);  // pending, not delivered
                                   if (signals.noted() != 0) {
                                       return 3;
                                   }
                                   letThroughPending(signals.waitMask());
                                   return signals.noted() == signal ? 0 : 4;
                               }),
                               0));
    }
}

// What a wait left pending is noted, and another signal held stays pending.
TEST(SignalsAndWrites, TakePendingNotesAnEndingSignalLeftPending)
{
    for (const int signal : ENDING) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_TRUE(exitedWith(withSignalsHeld([signal](SignalsAndWrites& signals) {
                                   signals.takePending();
                                   if (signals.noted() != 0) {
                                       return 2;
                                   }
                                   sigset_t other;
                                   (void)sigemptyset(&other);
                                   (void)sigaddset(&other, SIGUSR1);
                                   (void)sigprocmask(SIG_BLOCK, &other, nullptr);
                                   (void)raise(SIGUSR1);
                                   (void)raise(signal);
                                   signals.takePending();
                                   sigset_t pending;
                                   (void)sigpending(&pending);
                                   if (sigismember(&pending, SIGUSR1) != 1) {
                                       return 3;
                                   }
                                   return signals.noted() == signal && !signals.askedAgain() ? 0
                                                                                             : 4;
                               }),
                               0));
    }
}

TEST(SignalsAndWrites, TheWaitMaskKeepsWhatElseWasBlocked)
{
    EXPECT_TRUE(exitedWith(inChild([] {
                               sigset_t usr;
                               (void)sigemptyset(&usr);
                               (void)sigaddset(&usr, SIGUSR1);
                               (void)sigaddset(&usr, SIGTERM);
                               (void)sigprocmask(SIG_BLOCK, &usr, nullptr);
                               SignalsAndWrites signals;
                               if (!signals.hold()) {
                                   return 1;
                               }
                               return sigismember(&signals.waitMask(), SIGUSR1) == 1 &&
                                              sigismember(&signals.waitMask(), SIGTERM) == 0
                                          ? 0
                                          : 2;
                           }),
                           0));
}

// A signal the process was started with ignored stays ignored, as under nohup.
TEST(SignalsAndWrites, AnInheritedIgnoreStays)
{
    EXPECT_TRUE(exitedWith(inChild([] {
                               (void)signal(SIGHUP, SIG_IGN);
                               SignalsAndWrites signals;
                               if (!signals.hold()) {
                                   return 1;
                               }
                               take(signals, SIGHUP);
                               take(signals, SIGHUP);
                               if (signals.noted() != 0) {
                                   return 2;
                               }
                               signals.endByNotedSignal();
                               return 0;  // still alive
                           }),
                           0));
}

// The signal taken first, come again, asks for the end now; another does not.
TEST(SignalsAndWrites, TheSameSignalAgainIsAskedAgain)
{
    for (const int signal : ENDING) {
        SCOPED_TRACE(strsignal(signal));
        const int other = signal == SIGTERM ? SIGHUP : SIGTERM;
        EXPECT_TRUE(exitedWith(withSignalsHeld([signal, other](SignalsAndWrites& signals) {
                                   take(signals, signal);
                                   take(signals, other);
                                   if (signals.askedAgain()) {
                                       return 2;
                                   }
                                   take(signals, signal);
                                   return signals.askedAgain() && signals.noted() == signal ? 0 : 3;
                               }),
                               0));
    }
}

// A signal's si_code is the sender's to claim: one that claims to be a
// timer's expiry is an ending signal like any, first the request to end, then
// that request again.
TEST(SignalsAndWrites, OneClaimingToBeATimerIsAnEndingSignal)
{
    for (const int signal : ENDING) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_TRUE(exitedWith(withSignalsHeld([signal](SignalsAndWrites& signals) {
                                   (void)sendClaimingATimer(getpid(), signal);
                                   letThroughPending(signals.waitMask());
                                   if (signals.noted() != signal || signals.askedAgain()) {
                                       return 2;
                                   }
                                   (void)sendClaimingATimer(getpid(), signal);
                                   letThroughPending(signals.waitMask());
                                   return signals.askedAgain() && signals.noted() == signal ? 0 : 3;
                               }),
                               0));
    }
}

// Another ending signal joins the request under way: the first taken stays
// the one noted, and the process ends by it, even with another pending then.
TEST(SignalsAndWrites, TheFirstTakenIsTheOneItEndsBy)
{
    struct Order {
        int first;
        int then;
    };
    for (const auto order :
         {Order{SIGTERM, SIGHUP}, Order{SIGHUP, SIGTERM}, Order{SIGINT, SIGTERM}}) {
        SCOPED_TRACE(std::string(strsignal(order.first)) + ", then " + strsignal(order.then));
        const int status = withSignalsHeld([order](SignalsAndWrites& signals) {
            take(signals, order.first);
            take(signals, order.then);
            if (signals.noted() != order.first) {
                return 2;
            }
            // Pending as the process ends, it changes nothing.
            (void)raise(order.then);
            signals.endByNotedSignal();
            return 3;
        });
        EXPECT_TRUE(endedBySignal(status, order.first));
    }
}

TEST(SignalsAndWrites, EndByTheNotedSignal)
{
    const int status = withSignalsHeld([](SignalsAndWrites& signals) {
        take(signals, SIGHUP);
        signals.endByNotedSignal();
        return 2;
    });
    EXPECT_TRUE(endedBySignal(status, SIGHUP));
}

TEST(SignalsAndWrites, NoEndWithoutASignal)
{
    EXPECT_TRUE(exitedWith(withSignalsHeld([](SignalsAndWrites& signals) {
                               signals.endByNotedSignal();
                               return 0;
                           }),
                           0));
}

}  // namespace
