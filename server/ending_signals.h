// SIGTERM, SIGINT and SIGHUP: the signals that end the server, taken so that
// it ends only between two pieces of work, with every line written.
//
// The rule, kept here alone: the first of them taken is the request to end,
// and the server ends by it. That signal again (Ctrl-C twice, kill twice)
// asks for the end now: from then on nothing waits for it. Another of them
// joins the request under way (a service manager's SIGTERM followed at once
// by SIGHUP).
#pragma once

#include <csignal>

class EndingSignals {
public:
    // Blocks the three and has their handler note them, except one that the
    // server was started with ignored (nohup, a background job), which stays
    // ignored. False, with errno set, when the system refuses.
    bool hold();

    // The mask to wait under: the one the server started with, less the three.
    const sigset_t& waitMask() const { return waitMask_; }

    // The first signal taken since hold(), 0 while none has come.
    static int noted();

    // Whether the signal noted has come again.
    static bool askedAgain();

    // Ends the process by the signal noted, whatever else is pending then;
    // returns only when none was noted.
    void endByNotedSignal();

private:
    sigset_t waitMask_{};
};
