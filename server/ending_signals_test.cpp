/*
 * Runs the ending signals through hold(), the handler and endByNotedSignal() and checks what is
 * noted and how the process ends. The cases go through inChild because hold() changes the mask and
 * handlers of the whole process, and the handler notes into one global. A case that sends a signal
 * does so after hold(), so it stays pending until letThroughPending lets the handler run; only
 * then is the noted state looked at. The lambda's return value names the step that failed, with 0
 * for success; where the signal should end the process, reaching the last return is itself a
 * failure.
 */
#include "ending_signals.h"

#include "harness/assertions.h"
#include "harness/process.h"

#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using harness::endedBySignal;
using harness::exitedWith;
using harness::inChild;

bool blocked(int signal)
{
    // Given no new set, sigprocmask ignores its first argument and changes nothing; it only
    // reports the mask in force.
    sigset_t current;
    (void)sigprocmask(SIG_SETMASK, nullptr, &current);
    return sigismember(&current, signal) == 1;
}

// Delivers the pending signals as the server's waits do: under the wait mask.
void letThroughPending(const EndingSignals& signals)
{
    // The zero timeout makes ppoll return at once even when nothing is pending, while its
    // temporary mask still lets a pending signal reach the handler. The held mask is back in force
    // when it returns.
    const timespec none{};
    (void)ppoll(nullptr, 0, &none, &signals.waitMask());
}

TEST(EndingSignals, HeldAreNotedNotDelivered)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_TRUE(exitedWith(inChild([signal] {
                                   // A signal noted in one turn must not be seen by the next: with
                                   // SIGTERM already noted, SIGINT would merely join it and
                                   // noted() would give the wrong signal.
                                   EndingSignals signals;
                                   if (!signals.hold()) {
                                       return 1;
                                   }
                                   if (!blocked(signal) ||
                                       sigismember(&signals.waitMask(), signal) == 1) {
                                       return 2;
                                   }
                                   (void)raise(signal);  // pending, not delivered
                                   // A value other than 0 here would mean that the handler ran
                                   // while the signal was meant to be held.
                                   if (signals.noted() != 0) {
                                       return 3;
                                   }
                                   letThroughPending(signals);
                                   return signals.noted() == signal ? 0 : 4;
                               }),
                               0));
    }
}

TEST(EndingSignals, TheWaitMaskKeepsWhatElseWasBlocked)
{
    EXPECT_TRUE(exitedWith(inChild([] {
                               // SIGTERM is blocked beforehand too, so hold() finds it in the mask
                               // it saves and has to take it out, while SIGUSR1 has to stay in.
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
                               // Two turns, as a handler set by mistake would note the first and
                               // take the second as the end asked again.
                               for (int turn = 0; turn < 2; ++turn) {
                                   (void)raise(SIGHUP);
                                   letThroughPending(signals);
                               }
                               if (signals.noted() != 0) {
                                   return 2;
                               }
                               signals.endByNotedSignal();
                               return 0;  // still alive
                           }),
                           0));
}

// The signal taken first, come again, asks for the end now; another does not.
TEST(EndingSignals, TheSameSignalAgainIsAskedAgain)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // Chosen so that it always differs from the signal under test: SIGHUP beside SIGTERM,
        // SIGTERM beside the two others.
        const int other = signal == SIGTERM ? SIGHUP : SIGTERM;
        EXPECT_TRUE(exitedWith(inChild([signal, other] {
                                   EndingSignals signals;
                                   if (!signals.hold()) {
                                       return 1;
                                   }
                                   (void)raise(signal);
                                   letThroughPending(signals);
                                   (void)raise(other);
                                   letThroughPending(signals);
                                   // The other signal matches neither the noted value nor its
                                   // negative, so the handler leaves the value positive.
                                   if (signals.askedAgain()) {
                                       return 2;
                                   }
                                   (void)raise(signal);
                                   letThroughPending(signals);
                                   // The repeat stores the negative: for SIGTERM, 15 becomes -15,
                                   // so askedAgain() is true and noted() still gives 15. No write
                                   // is under way, so the handler does not end the process.
                                   return signals.askedAgain() && signals.noted() == signal ? 0 : 3;
                               }),
                               0));
    }
}

// Queues the signal to this process as any sender may: claiming, by its
// si_code, to be a timer's expiry.
void raiseClaimingATimer(int signal)
{
    // The system call is made directly because raise and sigqueue fill in si_code themselves and
    // leave no way to choose it.
    siginfo_t info{};
    info.si_signo = signal;
    info.si_code = SI_TIMER;
    (void)syscall(SYS_rt_sigqueueinfo, getpid(), signal, &info);
}

// A signal's si_code is the sender's to claim: one that claims to be a
// timer's expiry is an ending signal like any, first the request to end, then
// that request again.
TEST(EndingSignals, OneClaimingToBeATimerIsAnEndingSignal)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_TRUE(exitedWith(inChild([signal] {
                                   EndingSignals signals;
                                   if (!signals.hold()) {
                                       return 1;
                                   }
                                   // Nothing is noted yet, so the handler's timer branch, which
                                   // needs the noted value to be -signal, is passed over and the
                                   // signal is noted as the first.
                                   raiseClaimingATimer(signal);
                                   letThroughPending(signals);
                                   if (signals.noted() != signal || signals.askedAgain()) {
                                       return 2;
                                   }
                                   // The noted value is still positive, so the timer branch is
                                   // passed over once more and this one counts as the repeat. A
                                   // third would be taken for an expiry.
                                   raiseClaimingATimer(signal);
                                   letThroughPending(signals);
                                   return signals.askedAgain() && signals.noted() == signal ? 0 : 3;
                               }),
                               0));
    }
}

// Another ending signal joins the request under way: the first taken stays
// the one noted, and the process ends by it, even with another pending then.
TEST(EndingSignals, TheFirstTakenIsTheOneItEndsBy)
{
    struct Order {
        int first;
        int then;
    };
    // Each of the three comes first once, so that the result cannot hang on the order in which the
    // signals are listed or numbered.
    for (const auto order :
         {Order{SIGTERM, SIGHUP}, Order{SIGHUP, SIGTERM}, Order{SIGINT, SIGTERM}}) {
        SCOPED_TRACE(std::string(strsignal(order.first)) + ", then " + strsignal(order.then));
        const int status = inChild([order] {
            EndingSignals signals;
            if (!signals.hold()) {
                return 1;
            }
            (void)raise(order.first);
            letThroughPending(signals);
            (void)raise(order.then);
            letThroughPending(signals);
            if (signals.noted() != order.first) {
                return 2;
            }
            // Pending as the process ends, it changes nothing.
            (void)raise(order.then);
            // Only the noted signal is unblocked on the way out, so the other, pending since the
            // raise above, cannot end the process in its place.
            signals.endByNotedSignal();
            return 3;
        });
        EXPECT_TRUE(endedBySignal(status, order.first));
    }
}

// Noting a signal does not end the process: the handler returns, and the end comes only from the
// explicit call, which restores the default action, raises the signal again and unblocks it.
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
                               // With 0 noted the call has no signal to end by and returns, so the
                               // child gets to its own exit.
                               signals.endByNotedSignal();
                               return 0;
                           }),
                           0));
}

}  // namespace
