#include "failure_limiter.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

using Time = FailureLimiter::Time;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr Time START = seconds{100};

TEST(FailureLimiter, ReportsTheFirstOfABurstAndCountsTheRest)
{
    FailureLimiter limiter;
    EXPECT_FALSE(limiter.hasUnreported());
    EXPECT_FALSE(limiter.untilDue(START));
    EXPECT_TRUE(limiter.note(EACCES, START));
    EXPECT_FALSE(limiter.hasUnreported());
    EXPECT_FALSE(limiter.note(EACCES, START + milliseconds{1}));
    EXPECT_FALSE(limiter.note(ENETUNREACH, START + milliseconds{2}));
    EXPECT_TRUE(limiter.hasUnreported());
    EXPECT_EQ(limiter.untilDue(START + milliseconds{2}), milliseconds{998});
}

// The count falls due exactly one second after the last report, not a
// nanosecond before, and carries the last failure's reason.
TEST(FailureLimiter, ReportsTheCountOnceTheQuietSecondIsOver)
{
    FailureLimiter limiter;
    ASSERT_TRUE(limiter.note(EACCES, START));
    ASSERT_FALSE(limiter.note(EACCES, START + milliseconds{10}));
    ASSERT_FALSE(limiter.note(ENOBUFS, START + milliseconds{20}));
    EXPECT_FALSE(limiter.takeDue(START + seconds{1} - Time{1}));
    EXPECT_EQ(limiter.untilDue(START + seconds{1} - Time{1}), Time{1});
    const auto count = limiter.takeDue(START + seconds{1});
    ASSERT_TRUE(count);
    EXPECT_EQ(count->failures, 2);
    EXPECT_EQ(count->lastError, ENOBUFS);
    EXPECT_FALSE(limiter.hasUnreported());
    EXPECT_FALSE(limiter.takeDue(START + seconds{1}));
}

// After a count line, failures within the next second are counted again: at
// most one line a second, however long the burst lasts.
TEST(FailureLimiter, AtMostOneLineASecondThroughALongBurst)
{
    FailureLimiter limiter;
    int lines = 0;
    long reported = 0;
    const Time end = START + seconds{10};
    for (Time time = START; time < end; time += milliseconds{1}) {
        if (limiter.note(EACCES, time)) {
            ++lines;
            ++reported;
        }
        if (const auto count = limiter.takeDue(time)) {
            ++lines;
            reported += count->failures;
        }
    }
    if (const auto rest = limiter.takeRest()) {
        ++lines;
        reported += rest->failures;
    }
    EXPECT_EQ(reported, 10000);
    EXPECT_EQ(lines, 11);  // the first, one a second for nine seconds, the rest
}

// Once a quiet second has passed without failures, the next is the first of
// a new burst; within it, a failure is counted even when none is unreported.
TEST(FailureLimiter, ANewBurstAfterAQuietSecond)
{
    FailureLimiter limiter;
    ASSERT_TRUE(limiter.note(EACCES, START));
    EXPECT_FALSE(limiter.note(EACCES, START + seconds{1} - Time{1}));
    ASSERT_TRUE(limiter.takeDue(START + seconds{1}));
    EXPECT_FALSE(limiter.note(EACCES, START + seconds{1} + milliseconds{500}));
    ASSERT_TRUE(limiter.takeDue(START + seconds{2}));
    EXPECT_TRUE(limiter.note(EPERM, START + seconds{3}));
}

TEST(FailureLimiter, TheRestIsTakenAtTheEndDueOrNot)
{
    FailureLimiter limiter;
    EXPECT_FALSE(limiter.takeRest());
    ASSERT_TRUE(limiter.note(EACCES, START));
    ASSERT_FALSE(limiter.note(EPERM, START + milliseconds{1}));
    const auto rest = limiter.takeRest();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->failures, 1);
    EXPECT_EQ(rest->lastError, EPERM);
    EXPECT_FALSE(limiter.takeRest());
    EXPECT_FALSE(limiter.untilDue(START + milliseconds{2}));
}

TEST(FailureLimiter, DueNowOnceOverdue)
{
    FailureLimiter limiter;
    ASSERT_TRUE(limiter.note(EACCES, START));
    ASSERT_FALSE(limiter.note(EACCES, START));
    EXPECT_EQ(limiter.untilDue(START + seconds{5}), Time::zero());
}

}  // namespace
