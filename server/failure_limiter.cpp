/*
 * Sorts failures into those reported at once and those counted, using the end of the quiet second,
 * which note and takeDue push forward when they report, and the count still unreported.
 */
#include "failure_limiter.h"

bool FailureLimiter::note(int error, Time now)
{
    lastError_ = error;
    // Even after the quiet second, a failure is counted while earlier ones wait, so that takeDue
    // reports them together.
    if (unreported_ == 0 && now >= quietUntil_) {
        quietUntil_ = now + QUIET;
        return true;
    }
    ++unreported_;
    return false;
}

std::optional<FailureLimiter::Count> FailureLimiter::takeDue(Time now)
{
    if (unreported_ == 0 || now < quietUntil_) {
        return std::nullopt;
    }
    quietUntil_ = now + QUIET;
    return takeRest();
}

std::optional<FailureLimiter::Count> FailureLimiter::takeRest()
{
    if (unreported_ == 0) {
        return std::nullopt;
    }
    const Count count{unreported_, lastError_};
    unreported_ = 0;
    return count;
}

std::optional<FailureLimiter::Time> FailureLimiter::untilDue(Time now) const
{
    if (unreported_ == 0) {
        return std::nullopt;
    }
    return now < quietUntil_ ? quietUntil_ - now : Time::zero();
}
