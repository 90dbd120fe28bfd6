#include "failure_limiter.h"

#include "harness.h"

#include <cerrno>
#include <optional>
#include <vector>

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

// The failures after the first of a burst are taken in one count, with the
// last one's reason: once the quiet second after the report is over, not a
// nanosecond before, or at the end, due or not. Nothing is left once taken.
struct CountCase {
    const char* name;
    std::vector<int> then;  // the failures after the first, 10 ms apart
    bool atTheEnd;          // taken by takeRest at once, not by takeDue once due
};

class FailureLimiterCount : public testing::TestWithParam<CountCase> {};

TEST_P(FailureLimiterCount, CarriesTheLastReason)
{
    const CountCase& counted = GetParam();
    FailureLimiter limiter;
    EXPECT_FALSE(limiter.takeRest());
    ASSERT_TRUE(limiter.note(EACCES, START));
    Time time = START;
    for (const int error : counted.then) {
        time += milliseconds{10};
        ASSERT_FALSE(limiter.note(error, time));
    }
    std::optional<FailureLimiter::Count> count;
    if (counted.atTheEnd) {
        count = limiter.takeRest();
    } else {
        EXPECT_FALSE(limiter.takeDue(START + seconds{1} - Time{1}));
        EXPECT_EQ(limiter.untilDue(START + seconds{1} - Time{1}), Time{1});
        time = START + seconds{1};
        count = limiter.takeDue(time);
    }
    if (!count) {
        FAIL() << "no count";
    }
    EXPECT_EQ(count->failures, static_cast<long>(counted.then.size()));
    EXPECT_EQ(count->lastError, counted.then.back());
    EXPECT_FALSE(limiter.hasUnreported());
    EXPECT_FALSE(limiter.takeDue(time));
    EXPECT_FALSE(limiter.takeRest());
    EXPECT_FALSE(limiter.untilDue(time));
}

INSTANTIATE_TEST_SUITE_P(
    Taken, FailureLimiterCount,
    testing::Values(CountCase{"OnceTheQuietSecondIsOver", {EACCES, ENOBUFS}, false},
                    CountCase{"AtTheEndDueOrNot", {EPERM}, true}),
    harness::CaseName());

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

TEST(FailureLimiter, DueNowOnceOverdue)
{
    FailureLimiter limiter;
    ASSERT_TRUE(limiter.note(EACCES, START));
    ASSERT_FALSE(limiter.note(EACCES, START));
    EXPECT_EQ(limiter.untilDue(START + seconds{5}), Time::zero());
}

}  // namespace
