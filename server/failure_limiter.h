// Failures that anyone can cause at will, such as replies to forged
// datagrams, reported in a few lines however many there are: the first of a
// burst in full and at once, the rest counted and reported in one line at
// most once a second. Pure logic: the time is passed in.
#pragma once

#include <chrono>
#include <optional>

class FailureLimiter {
public:
    using Time = std::chrono::nanoseconds;  // on a monotonic clock
    static constexpr Time QUIET = std::chrono::seconds{1};

    struct Count {
        long failures;
        int lastError;
    };

    // Notes a failure at `now`; true when it is the first of a burst, to be
    // reported in full now, false when it is counted instead.
    bool note(int error, Time now);

    // The failures counted and not yet reported, once QUIET has passed since
    // the last report; none before then. What it returns counts as reported.
    std::optional<Count> takeDue(Time now);

    // Everything counted and not yet reported, due or not: for the end.
    std::optional<Count> takeRest();

    // Whether some failures are counted and not yet reported.
    bool hasUnreported() const { return unreported_ > 0; }

    // How long, from `now`, until the unreported failures fall due: none
    // while there are none, zero once they are due.
    std::optional<Time> untilDue(Time now) const;

private:
    long unreported_ = 0;
    int lastError_ = 0;
    Time quietUntil_ = Time::min();  // no report before this moment
};
