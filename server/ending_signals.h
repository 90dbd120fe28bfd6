// SIGTERM, SIGINT and SIGHUP: the signals that end the server, taken so that
// it ends only between two pieces of work, with every line written, and the
// writes to its standard output and standard error, the one place where it
// waits for someone else with work under way.
//
// The rule, kept here alone: the first of them taken is the request to end,
// and the server ends by it. That signal again (Ctrl-C twice, kill twice)
// asks for the end now: from then on nothing waits for a reader. Another of
// them joins the request under way (a service manager's SIGTERM followed at
// once by SIGHUP).
//
// The signals are let through only inside writeAll and the waits that take
// waitMask(). Wherever the repeat lands, one of three things ends the server:
// its handler, when it finds writeAll under way on an output that would make
// it wait; writeAll itself, which looks again with the signals held before
// every write and every wait; and a timer that the repeat starts, for the
// outputs whose poll promises less than the whole write (a terminal, a pipe
// that another writer fills).
#pragma once

#include <csignal>
#include <cstddef>

class EndingSignals {
public:
    // Blocks the three and has their handler note them, except one that the
    // server was started with ignored (nohup, a background job), which stays
    // ignored. False, with errno set, when the system refuses.
    bool hold();

    // The mask to wait under: the one the server started with, less the three.
    const sigset_t& waitMask() const { return waitMask_; }

    // The first signal taken since hold(), 0 while none has come.
    int noted() const;

    // Whether the signal noted has come again.
    bool askedAgain() const;

    // Writes all `length` bytes, at most 4096, the signals let through while
    // a write may wait. A full non-blocking output is waited for. Once the
    // end is asked again nothing waits: a write that would wait, or that
    // still waits REPEAT_BOUND after it began, ends the server by the signal
    // noted. Returns 0, or the error that stopped the write: EIO for an
    // output that has hung up; `written`, when given, is then the count of
    // bytes that went before it.
    int writeAll(int descriptor, const char* bytes, std::size_t length,
                 std::size_t* written = nullptr);

    // Ends the process by the signal noted, whatever else is pending then;
    // returns only when none was noted.
    void endByNotedSignal();

    // How long a write may take once the end is asked again, in nanoseconds:
    // a tenth of a second.
    static constexpr long REPEAT_BOUND = 100000000;

    // The most that writeAll writes at once: a page, which a pipe with room
    // takes whole.
    static constexpr std::size_t LONGEST_WRITE = 4096;

private:
    sigset_t waitMask_{};
};

// Makes a write to a reader that has gone, or past a file-size limit, fail
// with an error (EPIPE, EFBIG) instead of ending the server by SIGPIPE or
// SIGXFSZ. False, with errno set, when the system refuses.
bool ignoreWriteSignals();
