#include "ending_signals.h"

#include "harness/assertions.h"
#include "harness/process.h"

#include <csignal>

#include <gtest/gtest.h>
#include <poll.h>

namespace {

using harness::endedBySignal;
using harness::exitedWith;
using harness::inChild;

bool blocked(int signal)
{
    sigset_t current;
    (void)sigprocmask(SIG_SETMASK, nullptr, &current);
    return sigismember(&current, signal) == 1;
}

// Delivers the pending signals as the server's waits do: under the wait mask.
void letThroughPending(const EndingSignals& signals)
{
    const timespec none{};
    (void)ppoll(nullptr, 0, &none, &signals.waitMask());
}

TEST(EndingSignals, HeldAreNotedNotDelivered)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_TRUE(exitedWith(inChild([signal] {
                                   EndingSignals signals;
                                   if (!signals.hold()) {
                                       return 1;
                                   }
                                   if (!blocked(signal) ||
                                       sigismember(&signals.waitMask(), signal) == 1) {
                                       return 2;
                                   }
                                   (void)raise(signal);  // pending, not delivered
                                   if (EndingSignals::noted() != 0) {
                                       return 3;
                                   }
                                   letThroughPending(signals);
                                   return EndingSignals::noted() == signal ? 0 : 4;
                               }),
                               0));
    }
}

TEST(EndingSignals, TheWaitMaskKeepsWhatElseWasBlocked)
{
    EXPECT_TRUE(exitedWith(inChild([] {
                               sigset_t usr;
                               (void)sigemptyset(&usr);
                               (void)sigaddset(&usr, SIGUSR1);
                               (void)sigaddset(&usr, SIGTERM);
                               (void)sigprocmask(SIG_BLOCK, &usr, nullptr);
                               EndingSignals signals;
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
TEST(EndingSignals, AnInheritedIgnoreStays)
{
    EXPECT_TRUE(exitedWith(inChild([] {
                               (void)signal(SIGHUP, SIG_IGN);
                               EndingSignals signals;
                               if (!signals.hold()) {
                                   return 1;
                               }
                               (void)raise(SIGHUP);
                               letThroughPending(signals);
                               if (EndingSignals::noted() != 0) {
                                   return 2;
                               }
                               signals.release();
                               (void)raise(SIGHUP);
                               return 0;  // still alive
                           }),
                           0));
}

// Once released, a signal ends the process by its default action; release
// twice is release once.
TEST(EndingSignals, ReleasedEndByDefault)
{
    const int status = inChild([] {
        EndingSignals signals;
        if (!signals.hold()) {
            return 1;
        }
        signals.release();
        signals.release();
        if (blocked(SIGINT)) {
            return 2;
        }
        (void)raise(SIGINT);
        return 3;
    });
    EXPECT_TRUE(endedBySignal(status, SIGINT));
}

TEST(EndingSignals, EndByTheNotedSignal)
{
    const int status = inChild([] {
        EndingSignals signals;
        if (!signals.hold()) {
            return 1;
        }
        (void)raise(SIGHUP);
        letThroughPending(signals);
        signals.endByNotedSignal();
        return 2;
    });
    EXPECT_TRUE(endedBySignal(status, SIGHUP));
}

TEST(EndingSignals, NoEndWithoutASignal)
{
    EXPECT_TRUE(exitedWith(inChild([] {
                               EndingSignals signals;
                               if (!signals.hold()) {
                                   return 1;
                               }
                               signals.endByNotedSignal();
                               return 0;
                           }),
                           0));
}

}  // namespace
